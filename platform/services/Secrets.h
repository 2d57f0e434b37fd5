// How secrets (tokens, keys) may appear in console lines: never whole. platform/services.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// "eyJh… (212 characters)": enough to tell two tokens apart in a log, too little to use one.
// Short secrets show no characters at all.
std::string redactedSecret(std::string_view secret);

}  // namespace korvane
