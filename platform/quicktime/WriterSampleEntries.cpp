/*
 * Builds sample entries as trees of boxes: a body struct is filled in, its child boxes are made,
 * and both are moved into makeBox, parent last. The video and AAC entries carry their decoder
 * setup as raw bytes in one child box. For AAC those bytes are written here as nested MPEG-4
 * descriptors, inner ones first, because a descriptor's length stands ahead of its body. The
 * metadata entry carries a key table instead, and is the one that can be refused.
 */
#include "platform/quicktime/WriterSampleEntries.h"

#include <algorithm>
#include <string>

#include "platform/quicktime/QuickTimeError.h"
#include "platform/quicktime/SampleEntryBoxes.h"
#include "platform/quicktime/TimedMetadataBoxes.h"

namespace korvane::quicktime {

// Width and height are narrowed to the entry's 16-bit fields, so the caller must pass values from
// 0 to 65535. The record is copied byte for byte into the hvcC or avcC child.
Box videoSampleEntry(bool hevc, int width, int height, const std::vector<std::uint8_t>& record) {
    auto entry = std::make_unique<VisualSampleEntryBody>();
    entry->width = static_cast<std::uint16_t>(width);
    entry->height = static_cast<std::uint16_t>(height);
    const std::string name = hevc ? "HEVC" : "H.264";
    // The name is stored with its length in the first byte: "HEVC" gives 4 and then its letters,
    // "H.264" gives 5.
    entry->compressorName[0] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), entry->compressorName.begin() + 1);
    const FourCC configurationType = fourCC(hevc ? "hvcC" : "avcC");
    auto configuration = std::make_unique<CodecConfigurationBody>();
    // The same body type serves avcC, hvcC and esds, so the body has to be told which one it is.
    configuration->type = configurationType;
    configuration->bytes = record;
    std::vector<Box> children;
    children.push_back(makeBox(configurationType, std::move(configuration)));
    return makeBox(fourCC(hevc ? "hvc1" : "avc1"), std::move(entry), std::move(children));
}

namespace {

// An MPEG-4 descriptor (ISO 14496-1): tag, then its body's length in the four-byte form QuickTime
// writers use, so the length never changes how many bytes it takes.
void writeDescriptor(ByteWriter& w, std::uint8_t tag, const std::vector<std::uint8_t>& body) {
    w.u8(tag);
    const std::size_t length = body.size();
    // Seven bits go in each byte, highest first, and the top bit says that another length byte
    // follows. A body of 200 bytes (1 × 128 + 72) is written as 80 80 81 48 in hex. Four bytes
    // reach 2^28 - 1.
    w.u8(0x80 | ((length >> 21) & 0x7F));
    w.u8(0x80 | ((length >> 14) & 0x7F));
    w.u8(0x80 | ((length >> 7) & 0x7F));
    w.u8(length & 0x7F);
    w.bytes(body);
}

// The body of the ES descriptor in an AAC track's 'esds': the decoder configuration (MPEG-4
// audio, the bit rates and the AudioSpecificConfig) and the predefined MP4 sync-layer settings.
std::vector<std::uint8_t> aacDecoderConfig(const AacEntryFields& fields) {
    std::vector<std::uint8_t> decoder;
    ByteWriter d(decoder);
    d.u8(0x40);             // objectTypeIndication: MPEG-4 audio
    d.u8((0x05 << 2) | 1);  // streamType audio, upStream 0, reserved 1
    // The field is 24 bits wide, so a larger buffer size is stored as 16777215 rather than losing
    // its high bits.
    d.u24(std::min<std::uint32_t>(fields.bufferSize, 0xFFFFFF));
    d.u32(fields.maxBitRate);
    d.u32(fields.averageBitRate);
    writeDescriptor(d, 0x05, fields.audioSpecificConfig);
    std::vector<std::uint8_t> stream;
    ByteWriter e(stream);
    e.u16(0);  // ES_ID
    e.u8(0);   // no dependency, URL or OCR stream
    writeDescriptor(e, 0x04, decoder);
    writeDescriptor(e, 0x06, {0x02});
    return stream;
}

}  // namespace

Box aacSampleEntry(const AacEntryFields& fields) {
    auto entry = std::make_unique<SoundSampleEntryBody>();
    entry->channelCount = static_cast<std::uint16_t>(fields.channelCount);
    entry->sampleSize = 16;
    // The rate is 16.16 fixed point: 48000 becomes 0xBB800000. The cast comes before the shift
    // because that value does not fit in a signed 32-bit int.
    entry->sampleRate = static_cast<std::uint32_t>(fields.sampleRate) << 16;
    auto esds = std::make_unique<CodecConfigurationBody>();
    esds->type = fourCC("esds");
    // The writer appends straight into the body's bytes, so writing has to end before the body is
    // moved into its box.
    ByteWriter w(esds->bytes);
    w.u32(0);  // full box: version 0, no flags
    writeDescriptor(w, 0x03, aacDecoderConfig(fields));
    std::vector<Box> children;
    children.push_back(makeBox(fourCC("esds"), std::move(esds)));
    return makeBox(fourCC("mp4a"), std::move(entry), std::move(children));
}

Result<Box> metadataSampleEntry(const MetadataFormatDescription& format) {
    std::vector<Box> keyBoxes;
    for (const auto& key : format.keys()) {
        // The local id becomes a box type and the key space a four-character code below. One bad
        // key fails the whole entry, so no partial key table is returned.
        if (key.localId == 0 || key.localId == 0xFFFFFFFF || key.keySpace.size() != 4) {
            return invalidArgument("metadata key '" + key.key + "' has an unusable local id or key space");
        }
        auto description = std::make_unique<KeyDescriptionBody>();
        description->keySpace = fourCCFromString(key.keySpace);
        description->key = key.key;
        auto type = std::make_unique<DataTypeBody>();
        // A data type with a well-known code is stored as that number; any other is stored by
        // name, with the namespace set to 1 to tell them apart.
        if (auto code = wellKnownTypeCode(key.dataType)) {
            type->code = *code;
        } else {
            type->typeNamespace = 1;
            type->name = key.dataType;
        }
        std::vector<Box> fields;
        fields.push_back(makeBox(fourCC("keyd"), std::move(description)));
        fields.push_back(makeBox(fourCC("dtyp"), std::move(type)));
        // The key's local id takes the place of a four-character code as the type of its box.
        keyBoxes.push_back(makeBox(key.localId, std::make_unique<ContainerBody>(), std::move(fields)));
    }
    std::vector<Box> children;
    children.push_back(makeBox(fourCC("keys"), std::make_unique<ContainerBody>(), std::move(keyBoxes)));
    return makeBox(fourCC("mebx"), std::make_unique<MetadataSampleEntryBody>(), std::move(children));
}

}  // namespace korvane::quicktime
