// The track header (tkhd) and the edit list (elst): a track's identity, times, layer, volume,
// matrix and presentation size, and the segments of its media it shows.
// platform/quicktime, box units.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

class TrackHeaderBody final : public BoxBody {
public:
    FullBoxHeader header;  // flags: 0x1 enabled, 0x2 in movie; version 1: 64-bit times
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint32_t trackId = 0;
    std::uint32_t reserved1 = 0;
    std::uint64_t duration = 0;  // movie timescale
    std::array<std::uint8_t, 8> reserved2{};
    std::int16_t layer = 0;
    std::int16_t alternateGroup = 0;
    std::int16_t volume = 0;  // 8.8
    std::uint16_t reserved3 = 0;
    StoredMatrix matrix;
    std::uint32_t width = 0;  // 16.16
    std::uint32_t height = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

struct StoredEdit {
    std::uint64_t segmentDuration = 0;  // movie timescale
    std::int64_t mediaTime = 0;         // media timescale; -1 is an empty edit
    std::int32_t mediaRate = 0x10000;   // 16.16
};

class EditListBody final : public BoxBody {
public:
    FullBoxHeader header;  // version 1: 64-bit durations and times
    std::vector<StoredEdit> entries;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
