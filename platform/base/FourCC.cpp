/*
 * Converts four-character codes between their 32-bit number and text, most significant byte first.
 */
#include "platform/base/FourCC.h"

#include <cstdio>

namespace korvane {

// Shifts of 24, 16, 8 and 0 take the bytes in stored order, so 0xA96E616D gives "\xA9nam".
std::string fourCCString(FourCC code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        text += escaped;
    }
    return text;
}

FourCC fourCCFromString(const std::string& text) {
    if (text.size() != 4) {
        return 0;
    }
    FourCC code = 0;
    for (char c : text) {
        code = (code << 8) | static_cast<unsigned char>(c);
    }
    return code;
}

}  // namespace korvane
