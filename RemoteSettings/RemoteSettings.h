// Remote settings: fetches and activates the remote configuration once per launch, prints what
// it received, and reads typed settings with local defaults from the active values. Remote
// settings module (its own namespace), over the platform's remote-configuration client.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

#include "RemoteSettings/ScenarioParameter.h"
#include "platform/services/Installations.h"
#include "platform/services/RemoteConfig.h"

namespace korvane::remotesettings {

class RemoteSettings {
public:
    // The process's object over the client's default instances; made on first use (thread-safe).
    static RemoteSettings& shared();

    // Over given clients, which must outlive the object.
    RemoteSettings(RemoteConfig& client, Installations& installations);

    // The remote-configuration client read by every typed value.
    RemoteConfig& remoteConfig;

    // Fetches (answering from values younger than an hour when there are any), activates and
    // prints the outcome. The completion runs exactly once, on the client's callback queue, when
    // everything has ended, success or not. Any thread.
    void fetch(std::function<void()> completion);

    // The parameter's value from the active configuration, or its default when there is no usable
    // value. Never fails; any thread.
    template <typename T>
    T valueFor(const ScenarioParameter<T>& parameter) const;

    // Prints every active key with its value, or nothing when there is none. Any thread.
    void printRemoteConfigs() const;

    // Diagnostic: asks for a fresh installation token and prints it (shortened: tokens are
    // secrets) or the error. Returns at once.
    void logInstallationAuthToken() const;

    static constexpr std::chrono::seconds kExpirationDuration{3600};

private:
    std::string remoteString(const std::string& key) const;

    Installations& m_installations;
};

template <typename T>
T RemoteSettings::valueFor(const ScenarioParameter<T>& parameter) const {
    const std::string text = remoteString(parameter.key);
    if (text.empty()) {
        return parameter.defaultValue;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return text;
    } else if constexpr (std::is_same_v<T, bool>) {
        return booleanFromRemoteString(text).value_or(parameter.defaultValue);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return integerFromRemoteString(text).value_or(parameter.defaultValue);
    } else {
        return parameter.defaultValue;
    }
}

}  // namespace korvane::remotesettings
