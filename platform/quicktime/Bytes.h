// Big-endian byte reading and writing for the box layer: a bounded reader whose overruns set one
// sticky failure instead of reading past its range, and an appending writer that patches box sizes
// after the fact. platform/quicktime, byte layer (internal header).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/quicktime/FourCC.h"

namespace korvane::quicktime {

// Reads inside [data, data + size). Any read past the end returns zeros and marks the reader
// failed; callers check ok() once after a group of reads.
class BoundedReader {
public:
    BoundedReader() = default;
    BoundedReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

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
    BoundedReader sub(std::size_t count) {
        if (!has(count)) {
            return BoundedReader(m_data + m_position, 0);
        }
        BoundedReader inner(m_data + m_position, count);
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
    void endBox(std::size_t start) {
        auto size = static_cast<std::uint32_t>(m_out.size() - start);
        for (int i = 0; i < 4; ++i) {
            m_out[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        }
    }

private:
    std::vector<std::uint8_t>& m_out;
};

}  // namespace korvane::quicktime
