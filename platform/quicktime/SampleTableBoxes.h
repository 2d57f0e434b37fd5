// The sample table boxes as stored: decode times (stts), composition offsets (ctts), sync samples
// (stss), samples to chunks (stsc), sample sizes (stsz, stz2) and chunk offsets (stco, co64). The
// arithmetic over them lives in SampleTable.cpp. platform/quicktime, box units.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

// stts and ctts: runs of (sample count, value); ctts values are signed in version 1 and read as
// signed by every reader we know of in version 0 too.
class TimeToSampleBody final : public BoxBody {
public:
    FourCC type = 0;
    FullBoxHeader header;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (count, delta or offset as stored)

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// stss: the 1-based numbers of the sync samples.
class SyncSampleBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::vector<std::uint32_t> entries;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

struct SampleToChunkEntry {
    std::uint32_t firstChunk = 0;
    std::uint32_t samplesPerChunk = 0;
    std::uint32_t sampleDescriptionIndex = 0;
};

class SampleToChunkBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::vector<SampleToChunkEntry> entries;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// stsz (one size for all, or 32-bit sizes) and stz2 (4-, 8- or 16-bit sizes).
class SampleSizeBody final : public BoxBody {
public:
    FourCC type = 0;
    FullBoxHeader header;
    std::uint32_t constantSize = 0;  // stsz only; 0: the sizes are listed
    std::uint32_t sampleCount = 0;
    std::uint32_t stz2Reserved = 0;  // stz2: 24 reserved bits
    std::uint8_t fieldSize = 32;     // stz2: 4, 8 or 16
    std::vector<std::uint32_t> sizes;
    std::uint8_t padding = 0;  // stz2 with 4-bit fields and an odd count: the unused low nibble

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// stco (32-bit) and co64 (64-bit) chunk offsets.
class ChunkOffsetBody final : public BoxBody {
public:
    bool wide = false;  // co64
    FullBoxHeader header;
    std::vector<std::uint64_t> offsets;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
