/*
 * Serves string settings from an active set, while newly fetched values wait in a second set until
 * activated. A fetch takes a snapshot of the settings under the lock, talks to the network without
 * it, then takes the lock again to store the result. Both sets and the fetch time are kept in a
 * JSON cache file, so a new launch starts with the values last activated. Fetches and activations
 * run on one serial queue, whereas configure and the readers run on the calling thread, and
 * m_mutex protects what they share.
 */
#include "platform/services/RemoteConfig.h"

#include <nlohmann/json.hpp>

#include "platform/base/Console.h"
#include "platform/base/FileManager.h"

namespace korvane {

namespace {

using Values = std::map<std::string, std::string>;

// Wall-clock time, because the value is saved and compared again in later launches, where a steady
// clock's reading would mean nothing.
std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Error remoteConfigError(RemoteConfigErrorCode code, const std::string& description) {
    return Error(kRemoteConfigErrorDomain, static_cast<int>(code), description);
}

}  // namespace

// Accepts a flat object of strings, all or nothing: {"a":"1","b":2} fails with an error naming b,
// and a is not kept. An empty object is a valid answer with no values.
Result<std::map<std::string, std::string>> parseRemoteConfigAnswer(std::string_view body) {
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) {
        return remoteConfigError(RemoteConfigErrorCode::invalidAnswer,
                                 "the remote configuration is not valid JSON");
    }
    if (!document.is_object()) {
        return remoteConfigError(RemoteConfigErrorCode::invalidAnswer,
                                 "the remote configuration is not a JSON object");
    }
    Values values;
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) {
            return remoteConfigError(RemoteConfigErrorCode::invalidAnswer,
                                     "the remote configuration value of \"" + key + "\" is not a string");
        }
        values.emplace(key, value.get<std::string>());
    }
    return values;
}

namespace {

// Applies the same rule to a part of the cache, but without a reason for the refusal, since the
// callers only need to know whether the part is usable.
std::optional<Values> valuesFrom(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    Values values;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
        values.emplace(key, value.get<std::string>());
    }
    return values;
}

}  // namespace

std::string describe(RemoteConfigFetchStatus status) {
    switch (status) {
        case RemoteConfigFetchStatus::noFetchYet:
            return "noFetchYet";
        case RemoteConfigFetchStatus::success:
            return "success";
        case RemoteConfigFetchStatus::failure:
            return "failure";
        case RemoteConfigFetchStatus::throttled:
            return "throttled";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "unknown";
}

RemoteConfig& RemoteConfig::remoteConfig() {
    // Never destroyed: see DispatchQueue.h.
    static auto* instance = new RemoteConfig;
    return *instance;
}

RemoteConfig::RemoteConfig()
    : m_queue(DispatchQueue::make("korvane.remoteconfig", DispatchQueue::Kind::Serial,
                                  QualityOfService::Utility)) {}

RemoteConfig::~RemoteConfig() {
    m_queue->sync([] {});  // no task of this object may outlive it
}

// Drops everything held under the previous settings before reading the cache of the new folder, so
// values of two configurations never mix.
void RemoteConfig::configure(const ServicesConfiguration& configuration) {
    std::lock_guard lock(m_mutex);
    // Marks fetches still under way as outdated; finishFetch compares this number with the one in
    // their snapshot.
    ++m_generation;
    m_endpoint = configuration.remoteConfigURL;
    m_limits.connectTimeout = configuration.connectTimeout;
    m_limits.totalTimeout = configuration.totalTimeout;
    m_limits.caFile = configuration.caFile;
    m_limits.maximumResponseBytes = kMaximumAnswerBytes;
    m_cacheFile = configuration.dataDirectory.isEmpty()
                      ? Url()
                      : configuration.dataDirectory.appendingPathComponent("remote-config.json");
    m_active.clear();
    m_fetched.reset();
    m_lastFetchTime.reset();
    m_lastStatus = RemoteConfigFetchStatus::noFetchYet;
    loadCache();
}

// Expects m_mutex to be held and the state to be freshly cleared, because it returns early without
// resetting anything. The last status is not restored: after a load it still says noFetchYet.
void RemoteConfig::loadCache() {
    if (m_cacheFile.isEmpty() || !FileManager::fileExistsAtPath(m_cacheFile.path())) {
        return;
    }
    auto bytes = FileManager::readContents(m_cacheFile);
    // An unreadable file becomes a JSON null, so it takes the same path as damaged content.
    const nlohmann::json cache = bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json();
    const auto active =
        cache.is_object() ? valuesFrom(cache.value("active", nlohmann::json())) : std::nullopt;
    if (!active) {
        // A damaged cache only costs a fetch; the defaults serve meanwhile.
        consoleLog("Ignoring damaged remote configuration cache " + m_cacheFile.path());
        return;
    }
    m_active = *active;
    // The fetched part is optional. When it is absent or unusable m_fetched stays empty, and the
    // time is then ignored too, as a time without values would make beginFetch skip a needed
    // fetch.
    m_fetched = valuesFrom(cache.value("fetched", nlohmann::json()));
    if (auto time = cache.find("fetch_time"); time != cache.end() && time->is_number_integer() && m_fetched) {
        m_lastFetchTime = time->get<std::int64_t>();
    }
}

// Expects m_mutex to be held. The active set is a parameter so that activateFetched can save the
// new set before adopting it. Without a cache file there is nothing to do, which counts as
// success.
Status RemoteConfig::saveCache(const Values& active) const {
    if (m_cacheFile.isEmpty()) {
        return {};
    }
    nlohmann::json cache = {{"active", active}};
    if (m_fetched) {
        cache["fetched"] = *m_fetched;
    }
    if (m_lastFetchTime) {
        cache["fetch_time"] = *m_lastFetchTime;
    }
    if (Status made = FileManager::createDirectory(m_cacheFile.deletingLastPathComponent(), true); !made) {
        return made;
    }
    return FileManager::writeAtomically(m_cacheFile, cache.dump());
}

void RemoteConfig::fetch(std::chrono::seconds expiration, FetchCompletion completion) {
    m_queue->async(
        [this, expiration, completion = std::move(completion)] { performFetch(expiration, completion); });
}

// Runs on the queue, one fetch at a time, and calls the completion once on either path. Neither
// beginFetch nor finishFetch leaves the lock held, so a slow request does not block readers.
void RemoteConfig::performFetch(std::chrono::seconds expiration, const FetchCompletion& completion) {
    FetchStart start = beginFetch(expiration);
    if (!start.snapshot) {
        // Answered without the network; the completion runs outside the lock, since it may read values.
        completion(start.status, start.error);
        return;
    }
    HttpRequest request{start.snapshot->endpoint, "GET", {}, {"Accept: application/json"}};
    auto response = performHttpRequest(request, start.snapshot->limits);
    // A transport error is carried on in the same Result type as a parse error, so finishFetch
    // handles both in one place.
    auto values = response ? parseRemoteConfigAnswer(response->body) : Result<Values>(response.error());
    auto [status, error] = finishFetch(*start.snapshot, std::move(values));
    completion(status, error);
}

// Decides whether the network is needed: a result without a snapshot is already the final answer.
RemoteConfig::FetchStart RemoteConfig::beginFetch(std::chrono::seconds expiration) {
    std::lock_guard lock(m_mutex);
    if (m_endpoint.empty()) {
        m_lastStatus = RemoteConfigFetchStatus::failure;
        return {std::nullopt, m_lastStatus,
                remoteConfigError(RemoteConfigErrorCode::notConfigured,
                                  "no remote configuration endpoint is configured")};
    }
    const std::int64_t now = secondsNow();
    // With a fetch at 1000 and an expiration of 3600, a call at 4599 is answered from what is held
    // and one at 4600 goes out. An expiration of 0 always goes out. A saved time later than now,
    // after the clock was set back, also counts as expired; otherwise the values could look fresh
    // for too long.
    if (m_fetched && m_lastFetchTime && *m_lastFetchTime <= now &&
        now - *m_lastFetchTime < expiration.count()) {
        m_lastStatus = RemoteConfigFetchStatus::success;
        return {std::nullopt, m_lastStatus, std::nullopt};
    }
    // The status here is only a filler, as performFetch ignores it when a snapshot is present.
    return {Snapshot{m_generation, m_endpoint, m_limits}, RemoteConfigFetchStatus::noFetchYet, std::nullopt};
}

std::pair<RemoteConfigFetchStatus, std::optional<Error>> RemoteConfig::finishFetch(const Snapshot& snapshot,
                                                                                   Result<Values> values) {
    std::lock_guard lock(m_mutex);
    // An answer to old settings is discarded before anything is stored. Even m_lastStatus stays as
    // it is, since it now describes the new configuration.
    if (snapshot.generation != m_generation) {
        return {RemoteConfigFetchStatus::failure,
                remoteConfigError(RemoteConfigErrorCode::reconfigured,
                                  "the remote configuration was reconfigured during the fetch")};
    }
    if (!values) {
        // The service asking us to come back later is no fault of ours: throttled, without an error.
        if (values.error().domain() == kHttpStatusErrorDomain && values.error().code() == 429) {
            m_lastStatus = RemoteConfigFetchStatus::throttled;
            return {m_lastStatus, std::nullopt};
        }
        m_lastStatus = RemoteConfigFetchStatus::failure;
        return {m_lastStatus, values.error()};
    }
    // Only the waiting set changes here; readers see the new values after an activation. The
    // failure paths above leave the earlier fetched values and their time in place.
    m_fetched = std::move(values.value());
    m_lastFetchTime = secondsNow();
    m_lastStatus = RemoteConfigFetchStatus::success;
    if (Status saved = saveCache(m_active); !saved) {
        // Only the shortcut of the next launch is lost; the fetch itself succeeded.
        consoleLog("Could not save the remote configuration cache: " + saved.error().localizedDescription());
    }
    return {m_lastStatus, std::nullopt};
}

void RemoteConfig::activate(ActivateCompletion completion) {
    m_queue->async([this, completion = std::move(completion)] { performActivate(completion); });
}

// Reports false without an error when there was nothing new, and false with an error when saving
// failed.
void RemoteConfig::performActivate(const ActivateCompletion& completion) {
    auto changed = activateFetched();
    if (!changed) {
        completion(false, changed.error());
        return;
    }
    completion(*changed, std::nullopt);
}

Result<bool> RemoteConfig::activateFetched() {
    std::lock_guard lock(m_mutex);
    // Fetched values equal to the active ones count as no change, which also spares the write.
    if (!m_fetched || *m_fetched == m_active) {
        return false;
    }
    // Saved first, so what is active now is also what the next launch starts with.
    if (Status saved = saveCache(*m_fetched); !saved) {
        return saved.error().withContext("saving the activated remote configuration");
    }
    // Copied rather than moved, so m_fetched stays available to answer fetches that have not
    // expired.
    m_active = *m_fetched;
    return true;
}

// An absent key gives a value holding nothing, which differs from a key whose string is empty.
RemoteConfigValue RemoteConfig::configValue(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_active.find(key);
    return RemoteConfigValue(it == m_active.end() ? std::nullopt : std::optional<std::string>(it->second));
}

// Keys are matched from their first character, so an empty prefix selects them all. Fetched keys
// that are not yet activated do not appear.
std::set<std::string> RemoteConfig::allKeys(const std::string& prefix) const {
    std::lock_guard lock(m_mutex);
    std::set<std::string> keys;
    for (const auto& entry : m_active) {
        if (entry.first.rfind(prefix, 0) == 0) {
            keys.insert(entry.first);
        }
    }
    return keys;
}

RemoteConfigFetchStatus RemoteConfig::lastFetchStatus() const {
    std::lock_guard lock(m_mutex);
    return m_lastStatus;
}

}  // namespace korvane
