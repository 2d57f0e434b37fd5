/*
 * Turns text into its percent-encoded form in two passes: the whole text is first checked as
 * UTF-8, then walked again byte by byte, each byte either copied or escaped. No output is built
 * until the check passes, so a caller never gets a partial result.
 */
#include "platform/base/PercentEncoding.h"

#include <cctype>
#include <string_view>

namespace korvane {

namespace {

bool isQueryAllowed(unsigned char c) {
    static constexpr std::string_view kPunctuation = "!$&'()*+,-./:;=?@_~";
    return std::isalnum(c) != 0 || kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

// The top bits of a lead byte give the number of continuation bytes; 4 marks a byte that cannot
// start a character, such as a stray 0x80.
bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t continuation = lead < 0x80           ? 0
                                   : (lead >> 5) == 0x6  ? 1
                                   : (lead >> 4) == 0xE  ? 2
                                   : (lead >> 3) == 0x1E ? 3
                                                         : 4;
        // The remaining length counts the lead byte too: 0xE2 followed by one byte leaves 2, not
        // more than its 2 continuations, so the loop below never reads past the end.
        if (continuation == 4 || text.size() - i <= continuation) {
            return false;
        }
        for (std::size_t k = 1; k <= continuation; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += continuation + 1;
    }
    return true;
}

bool isAllowed(unsigned char c, UrlCharacterSet set) {
    switch (set) {
        case UrlCharacterSet::QueryAllowed:
            return isQueryAllowed(c);
    }
    return false;
}

}  // namespace

std::optional<std::string> addingPercentEncoding(const std::string& text, UrlCharacterSet allowed) {
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char character : text) {
        const auto c = static_cast<unsigned char>(character);
        // '%' is outside the set, so text that is already encoded is encoded again: "%20" becomes
        // "%2520".
        if (isAllowed(c, allowed)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace korvane
