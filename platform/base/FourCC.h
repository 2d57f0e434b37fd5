// Four-character codes (box, handler and codec types) as the big-endian u32 they are stored as.
// platform/base: shared by the container, media and image layers.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

using FourCC = std::uint32_t;

constexpr FourCC fourCC(const char (&text)[5]) {
    return (static_cast<FourCC>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<FourCC>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<FourCC>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<FourCC>(static_cast<unsigned char>(text[3]));
}

// The four characters, with bytes outside printable ASCII shown as "\xNN" escapes so that a
// numeric code (an ilst item index, a mebx local id) still prints readably.
std::string fourCCString(FourCC code);

// The code of a four-byte text; nothing useful for other lengths (returns 0).
FourCC fourCCFromString(const std::string& text);

}  // namespace korvane
