// The remote-configuration client: fetches a JSON object of key -> string from the configured
// HTTPS endpoint, keeps what it fetched apart from the active values until they are activated, and
// keeps both, with the time of the last fetch, in a cache that outlives the process. A fetch
// younger than the caller's expiration is answered from that cache without the network.
// platform/services.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/HttpClient.h"
#include "platform/services/ServicesConfiguration.h"

namespace korvane {

inline constexpr const char* kRemoteConfigErrorDomain = "korvane.remoteconfig";
enum class RemoteConfigErrorCode : int {
    notConfigured = 1,  // no endpoint to fetch from
    invalidAnswer = 2,  // the answer is not a JSON object of strings
    reconfigured = 3,   // the configuration changed while a fetch was under way
};

enum class RemoteConfigFetchStatus { noFetchYet, success, failure, throttled };

// The endpoint's answer: one JSON object whose every value is a string. Anything else is an Error
// naming what is wrong. Any thread.
Result<std::map<std::string, std::string>> parseRemoteConfigAnswer(std::string_view body);

// "noFetchYet", "success", "failure", "throttled".
std::string describe(RemoteConfigFetchStatus status);

// One value of the configuration; its string form is empty when the key has no value.
class RemoteConfigValue {
public:
    explicit RemoteConfigValue(std::optional<std::string> value) : m_value(std::move(value)) {}
    std::string stringValue() const { return m_value.value_or(std::string()); }
    bool hasValue() const { return m_value.has_value(); }

private:
    std::optional<std::string> m_value;
};

class RemoteConfig {
public:
    // Error (when set) explains a failure; throttled comes without one (the service asked us to wait).
    using FetchCompletion = std::function<void(RemoteConfigFetchStatus, std::optional<Error>)>;
    // changed: the active values differ from before.
    using ActivateCompletion = std::function<void(bool changed, std::optional<Error>)>;

    // The process's instance, made on first use (thread-safe); offline until configured.
    static RemoteConfig& remoteConfig();

    // Offline: fetches fail politely, reads answer empty values.
    RemoteConfig();
    ~RemoteConfig();
    RemoteConfig(const RemoteConfig&) = delete;
    RemoteConfig& operator=(const RemoteConfig&) = delete;

    // Takes the endpoint, limits and cache place; loads the cached values kept there (the active
    // values become what an earlier launch activated). A fetch still running is then ignored. Any thread.
    void configure(const ServicesConfiguration& configuration);

    // Fetches unless the last successful fetch is younger than `expiration`. Returns at once; the
    // completion runs exactly once on the client's callback queue. Any thread.
    void fetch(std::chrono::seconds expiration, FetchCompletion completion);
    // Makes the fetched values the active ones and saves them. If they cannot be saved nothing
    // changes and the completion gets the error. Returns at once; completion on the callback queue.
    void activate(ActivateCompletion completion);

    // Reads of the active values. Any thread.
    RemoteConfigValue configValue(const std::string& key) const;
    std::set<std::string> allKeys(const std::string& prefix) const;
    RemoteConfigFetchStatus lastFetchStatus() const;

    // Largest answer accepted from the endpoint.
    static constexpr std::size_t kMaximumAnswerBytes = 256 * 1024;

private:
    struct Snapshot {
        std::uint64_t generation = 0;
        std::string endpoint;
        HttpLimits limits;
    };

    void performFetch(std::chrono::seconds expiration, const FetchCompletion& completion);
    // Either a snapshot to fetch with, or the answer given without the network.
    struct FetchStart {
        std::optional<Snapshot> snapshot;
        RemoteConfigFetchStatus status;
        std::optional<Error> error;
    };
    FetchStart beginFetch(std::chrono::seconds expiration);
    std::pair<RemoteConfigFetchStatus, std::optional<Error>> finishFetch(
        const Snapshot& snapshot, Result<std::map<std::string, std::string>> values);
    void performActivate(const ActivateCompletion& completion);
    Result<bool> activateFetched();
    void loadCache();
    Status saveCache(const std::map<std::string, std::string>& active) const;

    mutable std::mutex m_mutex;
    std::uint64_t m_generation = 0;
    std::string m_endpoint;
    HttpLimits m_limits;
    Url m_cacheFile;
    std::map<std::string, std::string> m_active;
    std::optional<std::map<std::string, std::string>> m_fetched;
    std::optional<std::int64_t> m_lastFetchTime;  // seconds since the epoch of the last successful fetch
    RemoteConfigFetchStatus m_lastStatus = RemoteConfigFetchStatus::noFetchYet;
    DispatchQueuePtr m_queue;
};

}  // namespace korvane
