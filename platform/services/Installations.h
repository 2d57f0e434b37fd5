// The installations client: a random identifier made once per installation and kept in the data
// directory, and an authentication token for it from the configured endpoint. platform/services.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/HttpClient.h"
#include "platform/services/ServicesConfiguration.h"

namespace korvane {

inline constexpr const char* kInstallationsErrorDomain = "korvane.installations";
enum class InstallationsErrorCode : int {
    notConfigured = 1,  // no endpoint to ask
    noToken = 2,        // the endpoint answered without a token
};

class Installations {
public:
    // Exactly one of token and error is set, unless the endpoint answered with neither.
    using TokenCompletion = std::function<void(std::optional<std::string> token, std::optional<Error> error)>;

    // The process's instance, made on first use (thread-safe); offline until configured.
    static Installations& installations();

    Installations();
    ~Installations();
    Installations(const Installations&) = delete;
    Installations& operator=(const Installations&) = delete;

    // Takes the endpoint, limits and the place of the identifier. Any thread.
    void configure(const ServicesConfiguration& configuration);

    // The installation's identifier (a UUID string), made and saved at the first call. When it
    // cannot be saved it still serves for this process. Any thread.
    std::string installationID();

    // The token for this installation: the one held while it is valid, else a new one from the
    // endpoint (always new when forcingRefresh). Returns at once; the completion runs exactly once
    // on the client's queue. Tokens are secrets: print them only through redactedSecret().
    void authToken(bool forcingRefresh, TokenCompletion completion);

private:
    void performAuthToken(bool forcingRefresh, const TokenCompletion& completion);

    std::mutex m_mutex;
    std::string m_endpoint;
    HttpLimits m_limits;
    Url m_idFile;
    std::string m_appVersion;
    std::optional<std::string> m_installationID;
    std::optional<std::string> m_token;
    std::chrono::steady_clock::time_point m_tokenExpiry;
    DispatchQueuePtr m_queue;
};

}  // namespace korvane
