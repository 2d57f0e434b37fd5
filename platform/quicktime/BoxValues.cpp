/*
 * Moves shared header fields and matrices between their stored big-endian form and plain structs,
 * and renders them as text for descriptions. Each read() has a write() that handles the same
 * fields in the same order and widths, so a change to one needs the same change in the other. The
 * describe() methods pass times through movieTimeText, which falls back to a plain count when no
 * date can be given.
 */
#include "platform/quicktime/BoxValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace korvane::quicktime {

FullBoxHeader FullBoxHeader::read(ByteReader& r) {
    FullBoxHeader header;
    header.version = r.u8();
    header.flags = r.u24();
    return header;
}

void FullBoxHeader::write(ByteWriter& w) const {
    w.u8(version);
    w.u24(flags);
}

void FullBoxHeader::describe(BoxFields& fields) const {
    addField(fields, "version", version);
    addField(fields, "flags", flags);
}

HeaderTimes HeaderTimes::read(ByteReader& r, std::uint8_t version) {
    // Any version other than 1 gets the 4-byte layout. The header then takes 16 bytes, against 28
    // in version 1, as the timescale stays at 4 bytes in both.
    const int width = version == 1 ? 8 : 4;
    HeaderTimes times;
    times.creationTime = r.uint(width);
    times.modificationTime = r.uint(width);
    times.timescale = r.u32();
    times.duration = r.uint(width);
    return times;
}

void HeaderTimes::write(ByteWriter& w, std::uint8_t version) const {
    // The version must suit the values: at width 4, uint() stores only the low 32 bits of each.
    const int width = version == 1 ? 8 : 4;
    w.uint(creationTime, width);
    w.uint(modificationTime, width);
    w.u32(timescale);
    w.uint(duration, width);
}

void HeaderTimes::describe(BoxFields& fields) const {
    addTextField(fields, "creation_time", movieTimeText(creationTime));
    addTextField(fields, "modification_time", movieTimeText(modificationTime));
    addField(fields, "timescale", timescale);
    addField(fields, "duration", duration);
}

StoredMatrix StoredMatrix::read(ByteReader& r) {
    StoredMatrix matrix;
    for (auto& value : matrix.values) {
        value = r.s32();
    }
    return matrix;
}

StoredMatrix StoredMatrix::from(const AffineTransform& t) {
    // 16.16 fixed point: 1.0 becomes 65536 and 0.5 becomes 32768. Values must lie between about
    // -32768 and 32768 to fit the 32 bits.
    auto fixed = [](double v) { return static_cast<std::int32_t>(std::llround(v * 65536.0)); };
    StoredMatrix matrix;
    matrix.values = {fixed(t.a), fixed(t.b),  0,           fixed(t.c), fixed(t.d),
                     0,          fixed(t.tx), fixed(t.ty), 0x40000000};
    return matrix;
}

// Skips indices 2, 5 and 8 (u, v, w), which an AffineTransform has no place for; passing the
// result to from() sets them to 0, 0 and 1.
AffineTransform StoredMatrix::transform() const {
    auto fixed = [this](int i) { return static_cast<double>(values[static_cast<std::size_t>(i)]) / 65536.0; };
    AffineTransform t;
    t.a = fixed(0);
    t.b = fixed(1);
    t.c = fixed(3);
    t.d = fixed(4);
    t.tx = fixed(6);
    t.ty = fixed(7);
    return t;
}

void StoredMatrix::write(ByteWriter& w) const {
    for (std::int32_t value : values) {
        w.s32(value);
    }
}

std::string StoredMatrix::text() const {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The third column is divided by 2^30 and the others by 2^16, so the default matrix reads
        // "1 0 0 | 0 1 0 | 0 0 1".
        const bool wideFraction = i % 3 == 2;  // u, v, w
        char number[32];
        std::snprintf(number, sizeof number, "%g", values[i] / (wideFraction ? 1073741824.0 : 65536.0));
        out += (i == 0 ? "" : i % 3 == 0 ? " | " : " ") + std::string(number);
    }
    return out;
}

std::string movieTimeText(std::uint64_t seconds) {
    constexpr std::uint64_t kMovieEpochOffset = 2082844800ull;  // 1904-01-01 to 1970-01-01
    if (seconds == 0) {
        return "0 (not set)";
    }
    // Times before 1970 stay a count, since the unsigned subtraction below would wrap; 2082844800
    // itself gives "1970-01-01 00:00:00".
    if (seconds < kMovieEpochOffset) {
        return std::to_string(seconds) + " s after 1904-01-01";
    }
    const auto unixSeconds = static_cast<std::time_t>(seconds - kMovieEpochOffset);
    std::tm utc{};
    char text[32];
    // gmtime_r returns null when the year does not fit its int, and strftime returns 0 when the
    // text does not fit the buffer; both cases show the raw number.
    if (!gmtime_r(&unixSeconds, &utc) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) == 0) {
        return std::to_string(seconds);
    }
    return text;
}

namespace {

// Whether the bytes are UTF-8 without control characters: text a description may show as it is.
bool isPrintableUtf8(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        // Leads 0x80 to 0xC1 get length 0: they are continuation bytes or could only start
        // overlong forms. Leads from 0xF5 up get 3 here, so the next test has to name them
        // separately.
        const std::size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                                   : lead >= 0xE0                ? 3
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                                                 : 0;
        // The length test also keeps the reads of the following bytes inside the vector.
        if (length == 0 || lead >= 0xF5 || i + length > bytes.size()) {
            return false;
        }
        // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
        const std::uint8_t second = bytes[i + 1];
        const std::uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

std::string bytesText(const std::vector<std::uint8_t>& bytes) {
    if (isPrintableUtf8(bytes)) {
        return std::string(bytes.begin(), bytes.end());
    }
    static const char* kHex = "0123456789abcdef";
    std::string out;
    // At most 32 bytes are spelled out: 40 unprintable bytes give 64 hex digits, then "… (40
    // bytes)".
    for (std::size_t i = 0; i < bytes.size() && i < 32; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    if (bytes.size() > 32) {
        out += "… (" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

}  // namespace korvane::quicktime
