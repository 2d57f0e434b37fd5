/*
 * Answers which system version the application should act as. current goes through its sources in
 * a fixed order, an override set in the process, an environment variable, a stored preference and
 * last a built-in default, and takes the first usable one. The result is not cached here, so a
 * changed override or preference counts from the next call.
 */
#include "platform/base/SystemVersion.h"

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/base/Console.h"
#include "platform/base/Preferences.h"

namespace korvane {

namespace {

std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<OperatingSystemVersion>& overrideValue() {
    static std::optional<OperatingSystemVersion> value;
    return value;
}

// A component is 1 to 4 decimal digits: no sign, no blanks, nothing that could overflow.
std::optional<int> component(const std::string& text) {
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Text that does not parse is logged and yields nothing, so current moves on to its next source
// instead of failing.
std::optional<OperatingSystemVersion> fromSetting(const std::string& text, const std::string& origin) {
    auto version = OperatingSystemVersion::parse(text);
    if (!version) {
        consoleLog("Ignoring " + origin + " \"" + text + "\": not a system version such as 17.0");
    }
    return version;
}

}  // namespace

std::optional<OperatingSystemVersion> OperatingSystemVersion::parse(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, '.')) {
        parts.push_back(part);
    }
    // getline yields no empty last part, so without the check of the last character "17." would
    // pass as "17". In "17..1" the empty middle part reaches component and is refused there.
    if (parts.empty() || parts.size() > 3 || (!text.empty() && text.back() == '.')) {
        return std::nullopt;
    }
    OperatingSystemVersion version;
    int* fields[] = {&version.majorVersion, &version.minorVersion, &version.patchVersion};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto value = component(parts[i]);
        if (!value) {
            return std::nullopt;
        }
        *fields[i] = *value;
    }
    return version;
}

// A patch of 0 is left out: 17.0.0 gives "17.0", 17.4.1 gives "17.4.1".
std::string OperatingSystemVersion::text() const {
    std::string result = std::to_string(majorVersion) + "." + std::to_string(minorVersion);
    if (patchVersion != 0) {
        result += "." + std::to_string(patchVersion);
    }
    return result;
}

namespace SystemVersion {

OperatingSystemVersion current() {
    {
        // The inner block releases the lock before the preferences are read, so this mutex is not
        // held while the store takes its own.
        std::lock_guard lock(overrideMutex());
        if (overrideValue()) {
            return *overrideValue();
        }
    }
    if (const char* environment = std::getenv(kEnvironmentVariable); environment && *environment) {
        if (auto version = fromSetting(environment, kEnvironmentVariable)) {
            return *version;
        }
    }
    if (auto stored = Preferences::standard().stringForKey(kPreferenceKey)) {
        if (auto version = fromSetting(*stored, std::string("the preference ") + kPreferenceKey)) {
            return *version;
        }
    }
    return kDefault;
}

// Passing no value removes the override, and current goes back to its other sources.
void setOverride(std::optional<OperatingSystemVersion> version) {
    std::lock_guard lock(overrideMutex());
    overrideValue() = version;
}

bool isAtLeast(const OperatingSystemVersion& version) {
    return current() >= version;
}

}  // namespace SystemVersion

}  // namespace korvane
