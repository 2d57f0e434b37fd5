/*
 * Reads, writes and describes the sample description and the entries inside it. parseSampleEntry
 * picks the entry class from the box type and the media handler. Each `parse` takes the fixed
 * fields in file order and `write` emits them in that same order, so a change to one needs the
 * matching change in the other. Visual, sound and metadata entries stop after their fixed fields
 * and leave the boxes that follow in the reader, while generic entries and codec configurations
 * take all the bytes left.
 */
#include "platform/quicktime/SampleEntryBoxes.h"

#include <bit>

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> SampleDescriptionBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<SampleDescriptionBody>();
    body->header = FullBoxHeader::read(r);
    body->entryCount = r.u32();
    // The count comes from the file, so it is put to the parse budget before the body is accepted.
    if (Status s = context.budget.reserveTable("stsd", body->entryCount, 8, sizeof(Box), r); !s) {
        return s.error();
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void SampleDescriptionBody::write(ByteWriter& w) const {
    header.write(w);
    // This is the stored count, not one taken from the child boxes, so code that adds or removes
    // entries must update `entryCount` as well.
    w.u32(entryCount);
}

void SampleDescriptionBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addField(fields, "entry_count", entryCount);
}

namespace {

SampleEntryHeader readEntryHeader(ByteReader& r) {
    SampleEntryHeader header;
    // The reserved bytes are kept so that an entry can be written back as it was read.
    header.reserved = readArray<6>(r);
    header.dataReferenceIndex = r.u16();
    return header;
}

void writeEntryHeader(ByteWriter& w, const SampleEntryHeader& header) {
    w.bytes(header.reserved.data(), header.reserved.size());
    w.u16(header.dataReferenceIndex);
}

}  // namespace

// Fields that `describe` leaves out, such as vendor and the quality values, are still stored,
// because `write` needs them to rebuild the entry.
Result<std::unique_ptr<BoxBody>> VisualSampleEntryBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<VisualSampleEntryBody>();
    body->entry = readEntryHeader(r);
    body->version = r.u16();
    body->revision = r.u16();
    body->vendor = r.fourcc();
    body->temporalQuality = r.u32();
    body->spatialQuality = r.u32();
    body->width = r.u16();
    body->height = r.u16();
    body->horizontalResolution = r.u32();
    body->verticalResolution = r.u32();
    body->dataSize = r.u32();
    body->frameCount = r.u16();
    body->compressorName = readArray<32>(r);
    body->depth = r.u16();
    body->colorTableId = r.s16();
    return std::unique_ptr<BoxBody>(std::move(body));
}

void VisualSampleEntryBody::write(ByteWriter& w) const {
    writeEntryHeader(w, entry);
    w.u16(version);
    w.u16(revision);
    w.fourcc(vendor);
    w.u32(temporalQuality);
    w.u32(spatialQuality);
    w.u16(width);
    w.u16(height);
    w.u32(horizontalResolution);
    w.u32(verticalResolution);
    w.u32(dataSize);
    w.u16(frameCount);
    w.bytes(compressorName.data(), compressorName.size());
    w.u16(depth);
    // The cast keeps the bit pattern of the signed ID: -1 is written as 0xFFFF.
    w.u16(static_cast<std::uint16_t>(colorTableId));
}

void VisualSampleEntryBody::describe(BoxFields& fields) const {
    addField(fields, "data_reference_index", entry.dataReferenceIndex);
    addField(fields, "width", width);
    addField(fields, "height", height);
    // The resolution is 16.16 fixed point: 0x00480000 / 65536 is 72.
    addNumberField(fields, "horizontal_resolution", horizontalResolution / 65536.0);
    addNumberField(fields, "vertical_resolution", verticalResolution / 65536.0);
    addField(fields, "frame_count", frameCount);
    // The first byte is the text length and comes from the file. Capping it at 31 keeps the range
    // below inside the array, even when that byte says 200.
    const std::size_t length = std::min<std::size_t>(compressorName[0], compressorName.size() - 1);
    addTextField(fields, "compressor_name",
                 bytesText(std::vector<std::uint8_t>(compressorName.begin() + 1,
                                                     compressorName.begin() + 1 + length)));
    addField(fields, "depth", depth);
}

// In version 2 the rate is a 64-bit float in bytes 4 to 11 of the extra fields, so its bits are
// reinterpreted, not converted. Otherwise it is 16.16 fixed point, where 0xAC440000 gives 44100;
// that form cannot reach 65536 Hz. If the extra fields are too short, the fixed-point value is
// used.
double SoundSampleEntryBody::rate() const {
    if (version == 2 && versionFields.size() >= 12) {
        ByteReader v2(versionFields.data() + 4, 8);
        return std::bit_cast<double>(v2.u64());
    }
    return static_cast<double>(sampleRate) / 65536.0;
}

// Version 2 holds the channel count as 32 bits in bytes 12 to 15 of the extra fields, just after
// the rate.
std::uint32_t SoundSampleEntryBody::channels() const {
    if (version == 2 && versionFields.size() >= 16) {
        ByteReader v2(versionFields.data() + 12, 4);
        return v2.u32();
    }
    return channelCount;
}

Result<std::unique_ptr<BoxBody>> SoundSampleEntryBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<SoundSampleEntryBody>();
    body->entry = readEntryHeader(r);
    body->version = r.u16();
    body->revision = r.u16();
    body->vendor = r.fourcc();
    body->channelCount = r.u16();
    body->sampleSize = r.u16();
    body->compressionId = r.s16();
    body->packetSize = r.u16();
    body->sampleRate = r.u32();
    // Child boxes start right after these bytes, so the length must fit the version or the boxes
    // would be read from the wrong offset. Versions other than 1 and 2 get no extra bytes.
    const std::size_t extra = body->version == 1 ? 16 : body->version == 2 ? 36 : 0;
    body->versionFields = r.bytes(extra);
    return std::unique_ptr<BoxBody>(std::move(body));
}

void SoundSampleEntryBody::write(ByteWriter& w) const {
    writeEntryHeader(w, entry);
    w.u16(version);
    w.u16(revision);
    w.fourcc(vendor);
    w.u16(channelCount);
    w.u16(sampleSize);
    w.u16(static_cast<std::uint16_t>(compressionId));
    w.u16(packetSize);
    w.u32(sampleRate);
    // Written at whatever size it has, so code that changes `version` must also resize
    // `versionFields` to 0, 16 or 36 bytes.
    w.bytes(versionFields);
}

void SoundSampleEntryBody::describe(BoxFields& fields) const {
    addField(fields, "data_reference_index", entry.dataReferenceIndex);
    addField(fields, "version", version);
    // Goes through channels(), as the rate below goes through rate(), so that a version 2 entry
    // shows the values from its own fields.
    addField(fields, "channel_count", channels());
    addField(fields, "sample_size", sampleSize);
    addNumberField(fields, "sample_rate", rate());
}

Result<std::unique_ptr<BoxBody>> MetadataSampleEntryBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<MetadataSampleEntryBody>();
    body->entry = readEntryHeader(r);
    return std::unique_ptr<BoxBody>(std::move(body));
}

void MetadataSampleEntryBody::write(ByteWriter& w) const {
    writeEntryHeader(w, entry);
}

void MetadataSampleEntryBody::describe(BoxFields& fields) const {
    addField(fields, "data_reference_index", entry.dataReferenceIndex);
}

Result<std::unique_ptr<BoxBody>> GenericSampleEntryBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<GenericSampleEntryBody>();
    body->entry = readEntryHeader(r);
    // Takes everything left, so boxes inside such an entry are kept as raw bytes and not parsed.
    body->fields = r.bytes(r.remaining());
    return std::unique_ptr<BoxBody>(std::move(body));
}

void GenericSampleEntryBody::write(ByteWriter& w) const {
    writeEntryHeader(w, entry);
    w.bytes(fields);
}

void GenericSampleEntryBody::describe(BoxFields& out) const {
    addField(out, "data_reference_index", entry.dataReferenceIndex);
}

Result<std::unique_ptr<BoxBody>> CodecConfigurationBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<CodecConfigurationBody>();
    // The body does not say which kind it is, and `describe` needs the type to choose a layout.
    body->type = context.boxType;
    body->bytes = r.bytes(r.remaining());
    return std::unique_ptr<BoxBody>(std::move(body));
}

void CodecConfigurationBody::write(ByteWriter& w) const {
    w.bytes(bytes);
}

void CodecConfigurationBody::describe(BoxFields& fields) const {
    ByteReader r(bytes.data(), bytes.size());
    // The first four bytes of avcC are version, profile, compatibility and level; a shorter body
    // reports only its size.
    if (type == fourCC("avcC") && bytes.size() >= 4) {
        r.skip(1);
        addField(fields, "profile", r.u8());
        addField(fields, "compatibility", r.u8());
        addField(fields, "level", r.u8());
    } else if (type == fourCC("hvcC") && bytes.size() >= 13) {
        // The level is the thirteenth byte: version, profile byte, 4 compatibility bytes and 6
        // constraint bytes come before it.
        r.skip(1);
        const std::uint8_t profileSpace = r.u8();
        r.skip(4 + 6);
        // One byte holds both values: 0x21 is profile 1 in the high tier, 0x01 the same profile in
        // the main tier.
        addField(fields, "profile", profileSpace & 0x1F);
        addTextField(fields, "tier", (profileSpace & 0x20) != 0 ? "high" : "main");
        addField(fields, "level", r.u8());
    }
    addField(fields, "bytes", bytes.size());
}

Result<std::unique_ptr<BoxBody>> parseSampleEntry(ByteReader& r, BoxParseContext& context) {
    // Tested before the handler because the generic fallback would swallow the key table that
    // follows the header as boxes.
    if (context.boxType == fourCC("mebx")) {
        return MetadataSampleEntryBody::parse(r, context);
    }
    if (context.handlerType == fourCC("vide")) {
        return VisualSampleEntryBody::parse(r, context);
    }
    if (context.handlerType == fourCC("soun")) {
        return SoundSampleEntryBody::parse(r, context);
    }
    return GenericSampleEntryBody::parse(r, context);
}

}  // namespace korvane::quicktime
