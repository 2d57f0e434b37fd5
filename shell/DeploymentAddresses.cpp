/*
 * Turns four stored preferences into addresses the shell can use. read() builds the defaults
 * first, then passes each key to valueOrDefault() with the check for its kind, so one bad setting
 * costs only itself and the other addresses keep their stored values. Nothing is written back: a
 * refused value stays in the store and is reported again at the next read.
 */
#include "shell/DeploymentAddresses.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "platform/base/Console.h"

namespace korvane {

namespace {

// One address, no display name, nothing that could carry further mail headers into a mailto: link.
bool isPlainEmailAddress(const std::string& text) {
    const auto at = text.find('@');
    // Needs one @ with text on both sides: "a@" fails because at + 1 equals the size, "a@b@c" at
    // the second find.
    if (at == std::string::npos || at == 0 || at + 1 >= text.size() ||
        text.find('@', at + 1) != std::string::npos) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '@' || c == '.' || c == '-' || c == '_' || c == '+';
    });
}

bool isAddressWithScheme(const std::string& text, const std::string& scheme) {
    return text.size() > scheme.size() && text.compare(0, scheme.size(), scheme) == 0 &&
           std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
}

bool isSecureWebAddress(const std::string& text) {
    return isAddressWithScheme(text, "https://");
}

// The maker's page of apps: on the web, or in the phone's store application.
bool isAppsPageAddress(const std::string& text) {
    return isSecureWebAddress(text) || isAddressWithScheme(text, "itms-apps://");
}

std::string valueOrDefault(Preferences& store, const char* key, const std::string& fallback,
                           const std::function<bool(const std::string&)>& valid) {
    const auto stored = store.stringForKey(key);
    // An absent key is the normal case and stays silent; only a stored but invalid value is
    // logged.
    if (!stored) {
        return fallback;
    }
    if (!valid(*stored)) {
        consoleLog(std::string("Ignoring the setting ") + key + ": \"" + *stored +
                   "\" is not a valid address");
        return fallback;
    }
    return *stored;
}

}  // namespace

// The values are matched to the members by position, here and in read(). All are strings, so a
// swapped pair would still compile.
DeploymentAddresses DeploymentAddresses::defaults() {
    // The example domain is reserved for documentation: a deployment sets its own addresses.
    return {"support@korvane.example", "https://korvane.example/privacy", "https://korvane.example",
            "https://korvane.example/apps"};
}

DeploymentAddresses DeploymentAddresses::read(Preferences& store) {
    const DeploymentAddresses fallback = defaults();
    return {valueOrDefault(store, kSupportEmailKey, fallback.supportEmail, isPlainEmailAddress),
            valueOrDefault(store, kPrivacyPolicyKey, fallback.privacyPolicyURL, isSecureWebAddress),
            valueOrDefault(store, kWebsiteKey, fallback.websiteURL, isSecureWebAddress),
            valueOrDefault(store, kDeveloperPageKey, fallback.developerPageURL, isAppsPageAddress)};
}

}  // namespace korvane
