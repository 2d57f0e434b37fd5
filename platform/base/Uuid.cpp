/*
 * Makes, prints and parses 16-byte UUIDs. Random bytes fill the whole array before the version and
 * variant bits are set over them. Printing and parsing share one layout, so text from uuidString
 * reads back as the same value.
 */
#include "platform/base/Uuid.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace korvane {

Uuid Uuid::random() {
    Uuid uuid;
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is filled.
    while (filled < uuid.m_bytes.size()) {
        ssize_t got = getrandom(uuid.m_bytes.data() + filled, uuid.m_bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            // Without a random source no identifier can be trusted to be unique; this only
            // happens on a broken system, so stop rather than pair files by accident.
            std::fputs("getrandom failed: no source of random bytes\n", stderr);
            std::abort();
        }
    }
    uuid.m_bytes[6] = static_cast<std::uint8_t>((uuid.m_bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or B.
    uuid.m_bytes[8] = static_cast<std::uint8_t>((uuid.m_bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string Uuid::uuidString() const {
    static const char* kDigits = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kDigits[m_bytes[i] >> 4]);
        text.push_back(kDigits[m_bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<Uuid> Uuid::fromString(const std::string& text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid uuid;
    std::size_t byte = 0;
    // The groups between hyphens have even lengths, so a pair starting at i never crosses a hyphen
    // position, and the last one reads 34 and 35. The 32 digits fill exactly 16 bytes.
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (std::isdigit(static_cast<unsigned char>(c)))
                return c - '0';
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int high = nibble(text[i]);
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "E6" gives 14 and 6, stored as 0xE6. Version and variant bits are not checked.
        uuid.m_bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return uuid;
}

}  // namespace korvane
