/*
 * Keeps one identifier per installation and fetches a token for it over HTTPS. The identifier
 * comes from memory, then from the file, then from a new random UUID. Token requests go through a
 * serial queue, so they run one after another, and a caller queued behind a successful fetch can
 * be served the token it stored. m_mutex guards the settings, identifier and token shared with
 * callers on other threads; it is released before the network call and before completions.
 */
#include "platform/services/Installations.h"

#include <nlohmann/json.hpp>

#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/base/Uuid.h"

namespace korvane {

namespace {

// Tokens are refreshed a little before the endpoint says they expire, so none is used stale.
constexpr std::chrono::seconds kExpiryMargin{60};
// Caps what a token answer may occupy in memory.
constexpr std::size_t kMaximumAnswerBytes = 64 * 1024;

Error installationsError(InstallationsErrorCode code, const std::string& description) {
    return Error(kInstallationsErrorDomain, static_cast<int>(code), description);
}

}  // namespace

Installations& Installations::installations() {
    // Never destroyed: see DispatchQueue.h.
    static auto* instance = new Installations;
    return *instance;
}

Installations::Installations()
    : m_queue(DispatchQueue::make("korvane.installations", DispatchQueue::Kind::Serial,
                                  QualityOfService::Utility)) {}

Installations::~Installations() {
    m_queue->sync([] {});  // no task of this object may outlive it
}

// Forgets the identifier and token held so far, since both may belong to another folder or
// endpoint. The identifier is read again from the new place when next asked for.
void Installations::configure(const ServicesConfiguration& configuration) {
    std::lock_guard lock(m_mutex);
    m_endpoint = configuration.installationsURL;
    m_limits = HttpLimits{configuration.connectTimeout, configuration.totalTimeout, kMaximumAnswerBytes,
                          configuration.caFile};
    m_idFile = configuration.dataDirectory.isEmpty()
                   ? Url()
                   : configuration.dataDirectory.appendingPathComponent("installation-id");
    m_appVersion = configuration.appVersion;
    m_installationID.reset();
    m_token.reset();
}

// Holds the lock through reading and saving, so two first callers cannot make different
// identifiers. The mutex is not recursive: code that already holds it must not call this.
std::string Installations::installationID() {
    std::lock_guard lock(m_mutex);
    if (m_installationID) {
        return *m_installationID;
    }
    if (!m_idFile.isEmpty()) {
        // Content that does not parse as a UUID is treated like a missing file, and a new
        // identifier is written over it.
        if (auto stored = FileManager::readContents(m_idFile); stored && Uuid::fromString(*stored)) {
            m_installationID = *stored;
            return *m_installationID;
        }
    }
    m_installationID = Uuid::random().uuidString();
    if (!m_idFile.isEmpty()) {
        Status saved = FileManager::createDirectory(m_idFile.deletingLastPathComponent(), true);
        if (saved) {
            saved = FileManager::writeAtomically(m_idFile, *m_installationID);
        }
        if (!saved) {
            consoleLog("Could not save the installation id: " + saved.error().localizedDescription());
        }
    }
    return *m_installationID;
}

void Installations::authToken(bool forcingRefresh, TokenCompletion completion) {
    m_queue->async([this, forcingRefresh, completion = std::move(completion)] {
        performAuthToken(forcingRefresh, completion);
    });
}

// Runs on the queue. It copies what it needs under the lock and works from the copies, so
// configure and installationID are not held up by a slow endpoint.
void Installations::performAuthToken(bool forcingRefresh, const TokenCompletion& completion) {
    HttpRequest request;
    HttpLimits limits;
    std::string appVersion;
    std::optional<std::string> held;
    {
        std::lock_guard lock(m_mutex);
        // The steady clock keeps a change of the system time from lengthening or shortening a
        // token's life.
        if (!forcingRefresh && m_token && std::chrono::steady_clock::now() < m_tokenExpiry) {
            held = m_token;
        }
        request.url = m_endpoint;
        limits = m_limits;
        appVersion = m_appVersion;
    }
    // Completions run outside the lock: they may ask this object for more.
    if (request.url.empty()) {
        completion(std::nullopt, installationsError(InstallationsErrorCode::notConfigured,
                                                    "no installations endpoint is configured"));
        return;
    }
    if (held) {
        completion(held, std::nullopt);
        return;
    }
    // installationID takes the lock itself, so it can only be called here, after the block above
    // has released it.
    const nlohmann::json body = {{"installation_id", installationID()}, {"app_version", appVersion}};
    request.method = "POST";
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.headers = {"Content-Type: application/json", "Accept: application/json"};
    auto response = performHttpRequest(request, limits);
    if (!response) {
        completion(std::nullopt, response.error());
        return;
    }
    // With exceptions off, invalid JSON gives a discarded value, which is not an object and so
    // ends in the noToken answer below.
    const nlohmann::json answer = nlohmann::json::parse(response->body, nullptr, false);
    const auto token = answer.is_object() ? answer.find("token") : answer.end();
    if (!answer.is_object() || token == answer.end() || !token->is_string() ||
        token->get<std::string>().empty()) {
        completion(std::nullopt, installationsError(InstallationsErrorCode::noToken,
                                                    "the installations endpoint answered without a token"));
        return;
    }
    std::int64_t expiresIn = 3600;  // an answer without a lifetime is trusted for an hour
    if (auto lifetime = answer.find("expires_in");
        lifetime != answer.end() && lifetime->is_number_integer()) {
        expiresIn = lifetime->get<std::int64_t>();
    }
    const std::string issued = token->get<std::string>();
    {
        std::lock_guard lock(m_mutex);
        m_token = issued;
        // A lifetime of 3600 seconds makes the token reusable for 3540. One of 60 or less is
        // expired at once: this caller still receives the token, but the next call asks the
        // endpoint again.
        m_tokenExpiry = std::chrono::steady_clock::now() + std::chrono::seconds(expiresIn) - kExpiryMargin;
    }
    // Passes the local copy, as m_token may be changed by configure once the lock is released.
    completion(issued, std::nullopt);
}

}  // namespace korvane
