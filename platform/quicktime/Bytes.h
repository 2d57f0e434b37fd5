// Big-endian byte writing for the box layer: an appending writer that patches box sizes after the
// fact. platform/quicktime, byte layer (internal header).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/quicktime/FourCC.h"

namespace korvane::quicktime {

// The largest value a 32-bit field holds: past it a box needs its 64-bit form, and a size or a
// delta cannot be stored at all.
inline constexpr std::uint64_t k32BitLimit = 0xFFFFFFFFull;

// Appends big-endian fields to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    std::size_t size() const { return m_out.size(); }
    void uint(std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            m_out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
        }
    }
    void u8(std::uint64_t value) { uint(value, 1); }
    void u16(std::uint64_t value) { uint(value, 2); }
    void u24(std::uint64_t value) { uint(value, 3); }
    void u32(std::uint64_t value) { uint(value, 4); }
    void u64(std::uint64_t value) { uint(value, 8); }
    void s32(std::int64_t value) { uint(static_cast<std::uint64_t>(value), 4); }
    void s64(std::int64_t value) { uint(static_cast<std::uint64_t>(value), 8); }
    void fourcc(FourCC code) { u32(code); }
    void zeros(std::size_t count) { m_out.insert(m_out.end(), count, 0); }
    void bytes(const std::uint8_t* data, std::size_t count) { m_out.insert(m_out.end(), data, data + count); }
    void bytes(const std::vector<std::uint8_t>& data) { m_out.insert(m_out.end(), data.begin(), data.end()); }
    void text(const std::string& value) { m_out.insert(m_out.end(), value.begin(), value.end()); }

    // Starts a box: reserves its size and writes its type; endBox patches the size.
    std::size_t beginBox(FourCC type) {
        std::size_t start = m_out.size();
        u32(0);
        fourcc(type);
        return start;
    }
    std::size_t beginFullBox(FourCC type, std::uint8_t version, std::uint32_t flags) {
        std::size_t start = beginBox(type);
        u8(version);
        u24(flags);
        return start;
    }
    // Overwrites `bytes` bytes at `at` with `value`, big-endian.
    void patch(std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            m_out[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
        }
    }
    void endBox(std::size_t start) { patch(start, m_out.size() - start, 4); }

private:
    std::vector<std::uint8_t>& m_out;
};

}  // namespace korvane::quicktime
