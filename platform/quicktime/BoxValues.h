// The pieces several box units share: the version and flags of a full box, the transformation
// matrix as stored, and the helpers that put fields and tables into a description.
// platform/quicktime, box layer (internal header).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/ByteReader.h"
#include "platform/media/core/Geometry.h"
#include "platform/quicktime/Box.h"
#include "platform/quicktime/Bytes.h"

namespace korvane::quicktime {

// Reads `N` bytes into an array; the reader fails when it holds fewer.
template <std::size_t N>
std::array<std::uint8_t, N> readArray(ByteReader& r) {
    std::array<std::uint8_t, N> out{};
    const auto bytes = r.bytes(N);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

struct FullBoxHeader {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;

    static FullBoxHeader read(ByteReader& r);
    void write(ByteWriter& w) const;
    void describe(BoxFields& fields) const;
};

// The times and timescale the movie and media headers both start with: 32-bit fields in version
// 0, 64-bit creation, modification and duration in version 1.
struct HeaderTimes {
    std::uint64_t creationTime = 0;  // seconds since 1904
    std::uint64_t modificationTime = 0;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;

    static HeaderTimes read(ByteReader& r, std::uint8_t version);
    void write(ByteWriter& w, std::uint8_t version) const;
    void describe(BoxFields& fields) const;
};

// A 3 × 3 matrix as a movie stores it: a, b, u, c, d, v, tx, ty, w (u, v, w in 2.30, the rest 16.16).
struct StoredMatrix {
    std::array<std::int32_t, 9> values{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

    static StoredMatrix read(ByteReader& r);
    static StoredMatrix from(const AffineTransform& transform);  // rounded to the nearest 1/65536
    AffineTransform transform() const;
    void write(ByteWriter& w) const;
    std::string text() const;
};

inline void addField(BoxFields& fields, std::string name, std::uint64_t value) {
    fields.push_back({std::move(name), value});
}
inline void addSignedField(BoxFields& fields, std::string name, std::int64_t value) {
    fields.push_back({std::move(name), value});
}
inline void addNumberField(BoxFields& fields, std::string name, double value) {
    fields.push_back({std::move(name), value});
}
inline void addTextField(BoxFields& fields, std::string name, std::string value) {
    fields.push_back({std::move(name), std::move(value)});
}

// How many entries of a table a description lists; the rest are counted.
inline constexpr std::size_t kDescribedEntries = 8;

// Adds "entry_count" and "entries": the first kDescribedEntries entries as `show` writes them,
// then "… N more".
template <typename Entry, typename Show>
void addTable(BoxFields& fields, const std::vector<Entry>& entries, Show show) {
    addField(fields, "entry_count", entries.size());
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < entries.size() && i < kDescribedEntries; ++i) {
        shown.push_back(show(entries[i]));
    }
    if (entries.size() > kDescribedEntries) {
        shown.push_back("… " + std::to_string(entries.size() - kDescribedEntries) + " more");
    }
    fields.push_back({"entries", std::move(shown)});
}

// Seconds since 1904-01-01 as "YYYY-MM-DD hh:mm:ss" (UTC).
std::string movieTimeText(std::uint64_t seconds);
// Bytes as text when they are printable UTF-8, else as hexadecimal.
std::string bytesText(const std::vector<std::uint8_t>& bytes);

}  // namespace korvane::quicktime
