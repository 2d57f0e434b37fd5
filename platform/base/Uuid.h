// Random (version 4) UUIDs from the operating system's cryptographic source, in the canonical
// 36-character upper-case form that content identifiers use. platform/base.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

class Uuid {
public:
    // A fresh random UUID. Thread-safe.
    static Uuid random();
    // Parses the 36-character form (either case); nothing for anything else.
    static std::optional<Uuid> fromString(const std::string& text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

}  // namespace korvane
