// The list of box units: which unit reads a box, by its type and where it sits. A new box goes in
// the file of its family (or a new one) and gets a line here; a box without a line is kept as raw
// bytes. The first line that matches wins, so specific places come before general ones.
// platform/quicktime, box layer.
#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/FileTypeBoxes.h"
#include "platform/quicktime/MediaBoxes.h"
#include "platform/quicktime/MetadataBoxes.h"
#include "platform/quicktime/MovieHeaderBoxes.h"
#include "platform/quicktime/ReferenceBoxes.h"
#include "platform/quicktime/SampleEntryBoxes.h"
#include "platform/quicktime/SampleTableBoxes.h"
#include "platform/quicktime/TimedMetadataBoxes.h"
#include "platform/quicktime/TrackBoxes.h"

namespace korvane::quicktime {

namespace {

Result<std::unique_ptr<BoxBody>> parseContainer(ByteReader&, BoxParseContext&) {
    return std::unique_ptr<BoxBody>(std::make_unique<ContainerBody>());
}

// A track's sample entries read by its own media's handler, never by the previous track's.
Result<std::unique_ptr<BoxBody>> parseTrack(ByteReader&, BoxParseContext& context) {
    context.handlerType = 0;
    return std::unique_ptr<BoxBody>(std::make_unique<ContainerBody>());
}

constexpr FourCC kAny = 0;

constexpr BoxUnit kUnits[] = {
    // The file and the movie.
    {fourCC("ftyp"), kAny, kAny, FileTypeBody::parse},
    {fourCC("moov"), kAny, kAny, parseContainer},
    {fourCC("mvhd"), fourCC("moov"), kAny, MovieHeaderBody::parse},
    {fourCC("trak"), fourCC("moov"), kAny, parseTrack},
    {fourCC("udta"), fourCC("moov"), kAny, parseContainer},
    {fourCC("udta"), fourCC("trak"), kAny, parseContainer},
    // Tracks: header, edits, references.
    {fourCC("tkhd"), fourCC("trak"), kAny, TrackHeaderBody::parse},
    {fourCC("edts"), fourCC("trak"), kAny, parseContainer},
    {fourCC("elst"), fourCC("edts"), kAny, EditListBody::parse},
    {fourCC("tref"), fourCC("trak"), kAny, parseContainer},
    {kAny, fourCC("tref"), kAny, TrackReferenceBody::parse},
    // Media: header, handler, information headers, data references.
    {fourCC("mdia"), fourCC("trak"), kAny, parseContainer},
    {fourCC("mdhd"), fourCC("mdia"), kAny, MediaHeaderBody::parse},
    {fourCC("hdlr"), kAny, kAny, HandlerBody::parse},
    {fourCC("minf"), fourCC("mdia"), kAny, parseContainer},
    {fourCC("vmhd"), fourCC("minf"), kAny, MediaInformationHeaderBody::parse},
    {fourCC("smhd"), fourCC("minf"), kAny, MediaInformationHeaderBody::parse},
    {fourCC("nmhd"), fourCC("minf"), kAny, MediaInformationHeaderBody::parse},
    {fourCC("sthd"), fourCC("minf"), kAny, MediaInformationHeaderBody::parse},
    {fourCC("gmhd"), fourCC("minf"), kAny, parseContainer},
    {fourCC("gmin"), fourCC("gmhd"), kAny, MediaInformationHeaderBody::parse},
    {fourCC("dinf"), fourCC("minf"), kAny, parseContainer},
    {fourCC("dref"), fourCC("dinf"), kAny, DataReferenceBody::parse},
    {fourCC("url "), fourCC("dref"), kAny, DataEntryBody::parse},
    {fourCC("urn "), fourCC("dref"), kAny, DataEntryBody::parse},
    {fourCC("alis"), fourCC("dref"), kAny, DataEntryBody::parse},
    // Sample tables.
    {fourCC("stbl"), fourCC("minf"), kAny, parseContainer},
    {fourCC("stsd"), fourCC("stbl"), kAny, SampleDescriptionBody::parse},
    {fourCC("stts"), fourCC("stbl"), kAny, TimeToSampleBody::parse},
    {fourCC("ctts"), fourCC("stbl"), kAny, TimeToSampleBody::parse},
    {fourCC("stss"), fourCC("stbl"), kAny, SyncSampleBody::parse},
    {fourCC("stsc"), fourCC("stbl"), kAny, SampleToChunkBody::parse},
    {fourCC("stsz"), fourCC("stbl"), kAny, SampleSizeBody::parse},
    {fourCC("stz2"), fourCC("stbl"), kAny, SampleSizeBody::parse},
    {fourCC("stco"), fourCC("stbl"), kAny, ChunkOffsetBody::parse},
    {fourCC("co64"), fourCC("stbl"), kAny, ChunkOffsetBody::parse},
    // Sample entries and what they hold: codec configurations, and the key table of 'mebx'.
    {kAny, fourCC("stsd"), kAny, parseSampleEntry},
    {fourCC("avcC"), kAny, fourCC("stsd"), CodecConfigurationBody::parse},
    {fourCC("hvcC"), kAny, fourCC("stsd"), CodecConfigurationBody::parse},
    {fourCC("esds"), kAny, kAny, CodecConfigurationBody::parse},
    {fourCC("wave"), kAny, fourCC("stsd"), parseContainer},
    {fourCC("keys"), fourCC("mebx"), kAny, parseContainer},
    {kAny, fourCC("keys"), fourCC("mebx"), parseContainer},
    {fourCC("keyd"), kAny, fourCC("keys"), KeyDescriptionBody::parse},
    {fourCC("dtyp"), kAny, fourCC("keys"), DataTypeBody::parse},
    // Movie metadata.
    {fourCC("meta"), kAny, kAny, MetaBody::parse},
    {fourCC("keys"), fourCC("meta"), kAny, MetadataKeysBody::parse},
    {fourCC("ilst"), fourCC("meta"), kAny, parseContainer},
    {kAny, fourCC("ilst"), kAny, parseContainer},
    {fourCC("data"), kAny, fourCC("ilst"), MetadataDataBody::parse},
};

}  // namespace

const BoxUnit* findBoxUnit(FourCC type, const BoxParseContext& context) {
    auto matches = [&](const BoxUnit& unit) {
        return (unit.type == kAny || unit.type == type) &&
               (unit.parent == kAny || unit.parent == context.parent()) &&
               (unit.grandparent == kAny || unit.grandparent == context.grandparent());
    };
    for (const auto& unit : context.formatUnits) {
        if (matches(unit)) {
            return &unit;
        }
    }
    for (const auto& unit : kUnits) {
        if (matches(unit)) {
            return &unit;
        }
    }
    return nullptr;
}

}  // namespace korvane::quicktime
