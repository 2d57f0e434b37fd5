// A typed remote setting: the remote-configuration key and the value used whenever the service
// gives nothing usable. Remote settings module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::remotesettings {

// Supported value types: std::string, bool, std::int64_t. Any other type always reads its default.
template <typename T>
struct ScenarioParameter {
    std::string key;
    T defaultValue;
};

// The reading rules for remote strings, shared by parameters and toggles.
// "true"/"1" -> true and "false"/"0" -> false, in any letter case; anything else -> nothing.
std::optional<bool> booleanFromRemoteString(std::string_view text);
// An optional single "+" or "-" and one or more ASCII digits, within 64 bits; anything else -> nothing.
std::optional<std::int64_t> integerFromRemoteString(std::string_view text);

}  // namespace korvane::remotesettings
