/*
 * Shortens a secret to its size and, from 16 bytes up, its first four characters; one of 15 gives
 * "… (15 characters)".
 */
#include "platform/services/Secrets.h"

namespace korvane {

std::string redactedSecret(std::string_view secret) {
    constexpr std::size_t kShownCharacters = 4;
    constexpr std::size_t kShortestShown = 16;
    const std::string shown(secret.size() >= kShortestShown ? secret.substr(0, kShownCharacters)
                                                            : std::string_view());
    return shown + "\xE2\x80\xA6 (" + std::to_string(secret.size()) + " characters)";
}

}  // namespace korvane
