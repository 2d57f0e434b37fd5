/*
 * Turns the remote configuration's text values into Booleans and integers, and refreshes those
 * values in two chained asynchronous steps, fetching and then activating. Typed reads and the
 * printed list both go through remoteString(), so they see the same active text. The two parsers
 * hold no state and answer with nothing for text they can't read, which leaves the choice of
 * default to the caller.
 */
#include "RemoteSettings/RemoteSettings.h"

#include <algorithm>
#include <charconv>

#include "platform/base/Console.h"
#include "platform/services/Secrets.h"

namespace korvane::remotesettings {

std::optional<bool> booleanFromRemoteString(std::string_view text) {
    std::string lower(text);
    // Only A to Z are lowered, so the result doesn't depend on the process locale. "TRUE" reads as
    // true; " true" with a space or "yes" matches neither list below and gives nothing.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "true" || lower == "1") {
        return true;
    }
    if (lower == "false" || lower == "0") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerFromRemoteString(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    // At most one sign is taken off before the digit check, so "+-5" leaves "-5" and is refused,
    // and a lone "-" leaves no digits.
    const std::string_view digits =
        !text.empty() && (text.front() == '+' || negative) ? text.substr(1) : text;
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a minus but not a plus, so a plus is left out of what it reads.
    const std::string_view number = negative ? text : digits;
    std::int64_t value = 0;
    // The minus is parsed together with the digits because the lowest value, -9223372036854775808,
    // has no positive counterpart in 64 bits.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;  // outside the 64-bit range
    }
    return value;
}

RemoteSettings& RemoteSettings::shared() {
    // Never destroyed: see DispatchQueue.h.
    static auto* settings = new RemoteSettings(RemoteConfig::remoteConfig(), Installations::installations());
    return *settings;
}

RemoteSettings::RemoteSettings(RemoteConfig& client, Installations& installations)
    : remoteConfig(client), m_installations(installations) {}

std::string RemoteSettings::remoteString(const std::string& key) const {
    // valueFor() takes an empty string from here as no value and returns the default.
    return remoteConfig.configValue(key).stringValue();
}

void RemoteSettings::fetch(std::function<void()> completion) {
    // The callbacks keep a plain pointer to this object, so it must outlive them. Each early
    // return calls the completion first, so a failed fetch ends without activation.
    remoteConfig.fetch(kExpirationDuration, [this, completion = std::move(completion)](
                                                RemoteConfigFetchStatus status, std::optional<Error> error) {
        if (error) {
            consoleLog("Failed to fetch scenario: " + error->localizedDescription());
            completion();
            return;
        }
        if (status != RemoteConfigFetchStatus::success) {
            consoleLog("Failed to fetch scenario with status " + describe(status));
            completion();
            return;
        }
        remoteConfig.activate([this, completion](bool, std::optional<Error> activationError) {
            // Only the error decides which message is printed; the Boolean is ignored. Both
            // branches go on to the completion, which therefore runs after the values have been
            // printed.
            if (activationError) {
                consoleLog("Failed to activate remote configs: " + activationError->localizedDescription());
            } else {
                consoleLog("Activate remote configs successfuly");
                printRemoteConfigs();
            }
            completion();
        });
    });
}

void RemoteSettings::printRemoteConfigs() const {
    const auto keys = remoteConfig.allKeys("");
    if (keys.empty()) {
        return;
    }
    consoleLog("\nREMOTE CONFIGS:");
    for (const auto& key : keys) {
        // The raw text is shown, so "maybe" for a Boolean setting appears here although valueFor()
        // would return the default.
        consoleLog("    " + key + ": " + remoteString(key));
    }
    consoleLog("");
}

void RemoteSettings::logInstallationAuthToken() const {
    // The callback captures nothing, so it doesn't depend on this object's life. A token takes
    // precedence over an error.
    m_installations.authToken(true, [](std::optional<std::string> token, std::optional<Error> error) {
        if (token) {
            consoleLog("Installation auth token: " + redactedSecret(*token));
        } else if (error) {
            consoleLog("Error fetching token: " + error->localizedDescription());
        }
    });
}

}  // namespace korvane::remotesettings
