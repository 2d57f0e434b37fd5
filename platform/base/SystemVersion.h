// The operating-system version of the phone a Live Photo is made for. A desktop has no such
// version of its own, so it is a setting: 17.0 unless a preference, the environment or the
// command line says otherwise. Conversions compare it with 17.0 to pick their path and the still's
// intermediate encoding. platform/base; safe from any thread.
#pragma once

#include <compare>
#include <optional>
#include <string>

namespace korvane {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    // "17", "17.0" or "16.4.1" (one to three dot-separated decimal numbers); nothing otherwise.
    static std::optional<OperatingSystemVersion> parse(const std::string& text);
    // "17.0" or "16.4.1" (the patch only when it is not zero).
    std::string text() const;

    auto operator<=>(const OperatingSystemVersion&) const = default;
};

namespace SystemVersion {

// Where the version comes from, strongest first: the override (the CLI flag), the environment
// variable, the preference (text), then the default.
inline constexpr const char* kEnvironmentVariable = "KORVANE_SYSTEM_VERSION";
inline constexpr const char* kPreferenceKey = "TARGET_SYSTEM_VERSION";
inline constexpr OperatingSystemVersion kDefault{17, 0, 0};

// The version in force now. An environment or preference value that does not parse is skipped
// with a console line naming it.
OperatingSystemVersion current();
// Sets or clears the process-wide override.
void setOverride(std::optional<OperatingSystemVersion> version);
// current() >= version.
bool isAtLeast(const OperatingSystemVersion& version);

}  // namespace SystemVersion

}  // namespace korvane
