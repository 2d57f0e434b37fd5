// The sample description (stsd) and its entries: visual entries (avc1, hvc1, ...), sound entries
// (mp4a, lpcm, ... in versions 0, 1 and 2), boxed-metadata entries (mebx), any other entry by its
// common header, and the codec configuration boxes inside them (avcC, hvcC, esds).
// platform/quicktime, box units.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

// stsd: a full box header and the count of the entries that follow as boxes (kept as read; the
// reader checks the entries are there).
class SampleDescriptionBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::uint32_t entryCount = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

// The fields every sample entry starts with.
struct SampleEntryHeader {
    std::array<std::uint8_t, 6> reserved{};
    std::uint16_t dataReferenceIndex = 1;
};

// An entry of a video track: the coded size and the rest of the visual fields, then boxes.
class VisualSampleEntryBody final : public BoxBody {
public:
    SampleEntryHeader entry;
    std::uint16_t version = 0;
    std::uint16_t revision = 0;
    FourCC vendor = 0;
    std::uint32_t temporalQuality = 0;
    std::uint32_t spatialQuality = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t horizontalResolution = 0x00480000;  // 16.16 pixels per inch
    std::uint32_t verticalResolution = 0x00480000;
    std::uint32_t dataSize = 0;
    std::uint16_t frameCount = 1;
    std::array<std::uint8_t, 32> compressorName{};  // counted string, padded
    std::uint16_t depth = 0x18;
    std::int16_t colorTableId = -1;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

// An entry of a sound track. Version 1 adds four packet fields; version 2 moves the rate and the
// channel count into fields of its own.
class SoundSampleEntryBody final : public BoxBody {
public:
    SampleEntryHeader entry;
    std::uint16_t version = 0;
    std::uint16_t revision = 0;
    FourCC vendor = 0;
    std::uint16_t channelCount = 0;
    std::uint16_t sampleSize = 16;
    std::int16_t compressionId = 0;
    std::uint16_t packetSize = 0;
    std::uint32_t sampleRate = 0;             // 16.16
    std::vector<std::uint8_t> versionFields;  // the 16 (version 1) or 36 (version 2) bytes that follow

    // The rate and channel count, from the version 2 fields when there are any.
    double rate() const;
    std::uint32_t channels() const;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

// A boxed-metadata entry (mebx): the common header, then its key table as boxes.
class MetadataSampleEntryBody final : public BoxBody {
public:
    SampleEntryHeader entry;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

// Any other entry (timecode, text, or one read before its media's handler): the common header,
// the rest kept as bytes.
class GenericSampleEntryBody final : public BoxBody {
public:
    SampleEntryHeader entry;
    std::vector<std::uint8_t> fields;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// avcC, hvcC or esds: the configuration a decoder needs, kept whole; the describing names its
// profile and level.
class CodecConfigurationBody final : public BoxBody {
public:
    FourCC type = 0;
    std::vector<std::uint8_t> bytes;  // the body, for esds after its full box header too

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// Reads a sample entry by the handler of the media it belongs to.
Result<std::unique_ptr<BoxBody>> parseSampleEntry(ByteReader& r, BoxParseContext& context);

}  // namespace korvane::quicktime
