// Bounded big-endian reading for every parser of outside bytes (movie boxes, HEIF boxes,
// configuration records): reads stay inside one range, and an overrun sets one sticky failure
// instead of reading past it. platform/base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/FourCC.h"

namespace korvane {

// Reads inside [data, data + size), which it does not own. A read past the end returns zeros (or
// nothing) without moving and marks the reader failed for good; callers check ok() once after a
// group of reads. Reads that fit keep working after a failure, so a caller that ignores ok()
// still never leaves the range.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit ByteReader(std::string_view bytes)
        : ByteReader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}

    bool ok() const { return !m_failed; }
    std::size_t position() const { return m_position; }
    std::size_t size() const { return m_size; }
    std::size_t remaining() const { return m_size - m_position; }
    const std::uint8_t* current() const { return m_data + m_position; }
    const std::uint8_t* data() const { return m_data; }

    bool has(std::size_t count) {
        if (count > remaining()) {
            m_failed = true;
            return false;
        }
        return true;
    }
    // An unsigned big-endian field of 0 to 8 bytes.
    std::uint64_t uint(int bytes) {
        if (!has(static_cast<std::size_t>(bytes))) {
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = (value << 8) | m_data[m_position++];
        }
        return value;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
    std::uint32_t u24() { return static_cast<std::uint32_t>(uint(3)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
    std::uint64_t u64() { return uint(8); }
    std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t s32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t s64() { return static_cast<std::int64_t>(u64()); }
    FourCC fourcc() { return u32(); }
    void skip(std::size_t count) {
        if (has(count)) {
            m_position += count;
        }
    }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        if (!has(count)) {
            return {};
        }
        std::vector<std::uint8_t> out(m_data + m_position, m_data + m_position + count);
        m_position += count;
        return out;
    }
    std::string text(std::size_t count) {
        if (!has(count)) {
            return {};
        }
        std::string out(reinterpret_cast<const char*>(m_data + m_position), count);
        m_position += count;
        return out;
    }
    // A reader over the next `count` bytes, which this reader skips.
    ByteReader sub(std::size_t count) {
        if (!has(count)) {
            return ByteReader(m_data + m_position, 0);
        }
        ByteReader inner(m_data + m_position, count);
        m_position += count;
        return inner;
    }
    void fail() { m_failed = true; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_position = 0;
    bool m_failed = false;
};

}  // namespace korvane
