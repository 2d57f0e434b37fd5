/*
 * Builds the `moov` tree in memory from finished tracks, their computed timings and the metadata
 * items; nothing is written to a file here. buildMovieBox hands the work to a Builder, which goes
 * top down: movie header, then a `trak` per track, then metadata. Inside a track, control passes
 * from header to edit list to media to sample tables, and each step returns a Box that its caller
 * puts in a container. The tracks, timings and items are only read, and the settings are the one
 * state the steps share. Child boxes are added in file order, so moving a push_back changes the
 * output layout.
 */
#include "platform/quicktime/MovieBoxBuilder.h"

#include <algorithm>
#include <cmath>

#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/MediaBoxes.h"
#include "platform/quicktime/MetadataBoxes.h"
#include "platform/quicktime/MovieHeaderBoxes.h"
#include "platform/quicktime/ReferenceBoxes.h"
#include "platform/quicktime/SampleEntryBoxes.h"
#include "platform/quicktime/SampleTableBoxes.h"
#include "platform/quicktime/TrackBoxes.h"

namespace korvane::quicktime {

namespace {

// Fallback used by media() when a track carries no handler name of its own. Handler types outside
// the three tested get the generic name, so the result is never empty.
std::string defaultHandlerName(FourCC handler) {
    if (handler == fourCC("vide")) {
        return "Core Media Video";
    }
    if (handler == fourCC("soun")) {
        return "Core Media Audio";
    }
    if (handler == fourCC("meta")) {
        return "Core Media Metadata";
    }
    return "Core Media Data";
}

// Makes a box without children; the body holds the whole payload.
template <typename Body>
Box leaf(const char* type, std::unique_ptr<Body> body) {
    return makeBox(fourCCFromString(type), std::move(body));
}

// Makes a box whose payload is just its children, in the order given. The vector is taken by value
// so callers can move their boxes in.
Box container(const char* type, std::vector<Box> children) {
    return makeBox(fourCCFromString(type), std::make_unique<ContainerBody>(), std::move(children));
}

// A box kept as the bytes it was given, header included (a copied or ready-made sample entry).
Box wholeBox(const std::vector<std::uint8_t>& bytes) {
    // The first four bytes are the size field and are skipped, the next four give the type, and
    // the rest becomes an opaque body. Boxes nested in the entry, such as a codec configuration,
    // stay inside those raw bytes and do not become children.
    ByteReader r(bytes.data(), bytes.size());
    r.skip(4);
    const FourCC type = r.fourcc();
    return makeBox(type, std::make_unique<RawBody>(r.bytes(r.remaining())));
}

// Version 1 selects the 64-bit layout of time and duration fields in the boxes that use it,
// version 0 the 32-bit one. The caller must test every field that widens, since a single version
// covers the whole box.
FullBoxHeader fullBox(bool wide, std::uint32_t flags = 0) {
    return FullBoxHeader{static_cast<std::uint8_t>(wide ? 1 : 0), flags};
}

// Runs of equal values, as (count, value).
template <typename Value>
std::vector<std::pair<std::uint32_t, std::uint32_t>> runs(const std::vector<Value>& values) {
    // Only neighbours are merged, so sample order survives: 20, 20, 40, 20 becomes (2, 20), (1,
    // 40), (1, 20). Values are compared after the cast to 32 bits, because that is the form
    // stored. Empty input gives no runs.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (Value value : values) {
        const auto stored = static_cast<std::uint32_t>(value);
        if (!out.empty() && out.back().second == stored) {
            ++out.back().first;
        } else {
            out.emplace_back(1, stored);
        }
    }
    return out;
}

// Keeps its own copy of the settings and changes nothing after construction, so its methods depend
// only on their arguments and those settings.
class Builder {
public:
    explicit Builder(const MovieBoxSettings& settings) : m_settings(settings) {}

    Box movie(const std::vector<TrackState>& tracks, const std::vector<TrackTiming>& timings,
              const std::vector<MetadataItem>& metadata) const {
        // The movie lasts as long as its longest track, counting the empty time before the track
        // starts. With 300 + 6000 and 0 + 6100 the result is 6300. Without tracks it stays 0.
        std::uint64_t duration = 0;
        for (const auto& timing : timings) {
            duration = std::max(duration, timing.emptyEdit + timing.segmentDuration);
        }
        std::vector<Box> children;
        // The next free id is the track count plus one, which holds as long as the ids in use run
        // from 1 to the count: three tracks give 4.
        children.push_back(movieHeader(duration, static_cast<std::uint32_t>(tracks.size() + 1)));
        // Tracks and timings are paired by index, so both vectors need the same length and order.
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            children.push_back(track(tracks[i], timings[i]));
        }
        addMetadata(metadata, children);
        return container("moov", std::move(children));
    }

private:
    Box movieHeader(std::uint64_t duration, std::uint32_t nextTrackId) const {
        auto body = std::make_unique<MovieHeaderBody>();
        // The duration alone decides the version here, and version 1 widens the creation and
        // modification times along with it.
        body->header = fullBox(duration > k32BitLimit);
        body->times = HeaderTimes{m_settings.creationTime, m_settings.creationTime,
                                  static_cast<std::uint32_t>(m_settings.movieTimescale), duration};
        body->nextTrackId = nextTrackId;
        return leaf("mvhd", std::move(body));
    }

    // Serves both the media handler and the QuickTime data handler. The component type is a
    // QuickTime field; MPEG-4 defines the same four bytes as zero, hence the switch. setName gets
    // the same flag because the two formats store the name differently.
    Box handler(FourCC componentType, FourCC handlerType, const std::string& name) const {
        auto body = std::make_unique<HandlerBody>();
        body->componentType = m_settings.quickTime ? componentType : 0;
        body->handlerType = handlerType;
        body->setName(name, m_settings.quickTime);
        return leaf("hdlr", std::move(body));
    }

    Box track(const TrackState& t, const TrackTiming& timing) const {
        std::vector<Box> children;
        children.push_back(trackHeader(t, timing));
        // `tref` is left out when there are no references. Otherwise it gets one child per
        // reference type, with that type as the box type and the track ids as its body.
        if (!t.references.empty()) {
            std::vector<Box> references;
            for (const auto& [type, ids] : t.references) {
                auto body = std::make_unique<TrackReferenceBody>();
                body->trackIds = ids;
                references.push_back(makeBox(type, std::move(body)));
            }
            children.push_back(container("tref", std::move(references)));
        }
        // A track without samples has no media to map onto the movie timeline, so it gets no edit
        // list, though its header and media boxes are still written.
        if (!t.samples.empty()) {
            children.push_back(editList(timing));
        }
        children.push_back(media(t, timing));
        return container("trak", std::move(children));
    }

    Box trackHeader(const TrackState& t, const TrackTiming& timing) const {
        // This is the same sum movie() takes its maximum from, in the movie timescale, so track
        // and movie durations agree.
        const std::uint64_t duration = timing.emptyEdit + timing.segmentDuration;
        auto body = std::make_unique<TrackHeaderBody>();
        // 0x2 marks the track as part of the movie and 0x1 as enabled, so a disabled track stays
        // in the movie but is not enabled.
        body->header = fullBox(duration > k32BitLimit, t.enabled ? 0x3 : 0x2);
        body->creationTime = body->modificationTime = m_settings.creationTime;
        body->trackId = t.id;
        body->duration = duration;
        body->alternateGroup = t.alternateGroup;
        // Volume is 8.8 fixed point: 0x0100 is 1.0 for sound, and other tracks store 0.
        body->volume = t.handlerType == fourCC("soun") ? 0x0100 : 0;
        body->matrix = StoredMatrix::from(t.transform);
        // Sizes are 16.16 fixed point, so a width of 1920 is stored as 1920 * 65536 = 125829120.
        // Rounding keeps fractional sizes at the nearest step instead of cutting them down.
        body->width = static_cast<std::uint32_t>(std::llround(t.presentationSize.width * 65536.0));
        body->height = static_cast<std::uint32_t>(std::llround(t.presentationSize.height * 65536.0));
        return leaf("tkhd", std::move(body));
    }

    static Box editList(const TrackTiming& timing) {
        // The media time has its own, lower limit because version 0 stores it as a signed 32-bit
        // number, while durations are unsigned.
        const bool wide = timing.emptyEdit > k32BitLimit || timing.segmentDuration > k32BitLimit ||
                          timing.mediaTime > static_cast<std::int64_t>(INT32_MAX);
        auto body = std::make_unique<EditListBody>();
        body->header = fullBox(wide);
        // A late start is expressed as an edit with media time -1, which plays nothing. At 600
        // ticks per second, an empty edit of 300 and a segment of 6000 give (300, -1) and then
        // (6000, mediaTime): half a second of nothing, then ten seconds of media. It must come
        // first, since edits play in list order. The rate 0x10000 is 1.0 in 16.16.
        if (timing.emptyEdit > 0) {
            body->entries.push_back(StoredEdit{timing.emptyEdit, -1, 0x10000});
        }
        body->entries.push_back(StoredEdit{timing.segmentDuration, timing.mediaTime, 0x10000});
        std::vector<Box> children;
        children.push_back(leaf("elst", std::move(body)));
        return container("edts", std::move(children));
    }

    Box media(const TrackState& t, const TrackTiming& timing) const {
        auto header = std::make_unique<MediaHeaderBody>();
        // Duration and timescale here are in media units, unlike `tkhd` and `mvhd`, so this box
        // can need version 1 when those do not, and the reverse.
        header->header = fullBox(timing.mediaDuration > k32BitLimit);
        header->times = HeaderTimes{m_settings.creationTime, m_settings.creationTime,
                                    static_cast<std::uint32_t>(t.timescale), timing.mediaDuration};
        // Three letters are packed in five bits each, counted from 'a' = 1: 21, 14 and 4 give 21 *
        // 1024 + 14 * 32 + 4 = 0x55C4.
        header->language = 0x55C4;  // 'und'
        std::vector<Box> children;
        children.push_back(leaf("mdhd", std::move(header)));
        children.push_back(
            handler(fourCC("mhlr"), t.handlerType,
                    t.handlerName.empty() ? defaultHandlerName(t.handlerType) : t.handlerName));
        children.push_back(mediaInformation(t, timing));
        return container("mdia", std::move(children));
    }

    // Picks the media header by handler type. Video and sound have their own boxes in both
    // formats; for other handlers QuickTime nests `gmin` in `gmhd`, while MPEG-4 uses the empty
    // `nmhd`.
    Box mediaHeader(const TrackState& t) const {
        auto body = std::make_unique<MediaInformationHeaderBody>();
        if (t.handlerType == fourCC("vide")) {
            body->type = fourCC("vmhd");
            // The format requires flags of 1 in `vmhd`.
            body->header.flags = 1;
            body->values = {0, 0, 0, 0};
        } else if (t.handlerType == fourCC("soun")) {
            body->type = fourCC("smhd");
            body->values = {0, 0};
        } else if (m_settings.quickTime) {
            body->type = fourCC("gmin");
            body->values = {0x0040, 0x8000, 0x8000, 0x8000, 0, 0};
            std::vector<Box> children;
            children.push_back(leaf("gmin", std::move(body)));
            return container("gmhd", std::move(children));
        } else {
            body->type = fourCC("nmhd");
        }
        // The type is copied out first because argument evaluation order is unspecified: body
        // could already be moved from when body->type is read.
        const FourCC type = body->type;
        return makeBox(type, std::move(body));
    }

    Box mediaInformation(const TrackState& t, const TrackTiming& timing) const {
        std::vector<Box> children;
        children.push_back(mediaHeader(t));
        if (m_settings.quickTime) {
            children.push_back(handler(fourCC("dhlr"), fourCC("url "), "Core Media Data Handler"));
        }
        auto dref = std::make_unique<DataReferenceBody>();
        // There is one data reference, so a sample entry has to use data reference index 1 to
        // resolve. entryCount is set by hand and must match the number of child boxes.
        dref->entryCount = 1;
        auto url = std::make_unique<DataEntryBody>();
        url->header.flags = 1;  // the data is in this file
        std::vector<Box> entries;
        entries.push_back(leaf("url ", std::move(url)));
        std::vector<Box> dinf;
        dinf.push_back(makeBox(fourCC("dref"), std::move(dref), std::move(entries)));
        children.push_back(container("dinf", std::move(dinf)));
        children.push_back(sampleTables(t, timing));
        return container("minf", std::move(children));
    }

    Box sampleTables(const TrackState& t, const TrackTiming& timing) const {
        std::vector<Box> children;
        auto stsd = std::make_unique<SampleDescriptionBody>();
        stsd->entryCount = 1;
        std::vector<Box> entries;
        // A track has exactly one sample description, which is why sampleToChunk() can write
        // description index 1 throughout.
        entries.push_back(wholeBox(t.sampleEntry));
        children.push_back(makeBox(fourCC("stsd"), std::move(stsd), std::move(entries)));

        auto stts = std::make_unique<TimeToSampleBody>();
        stts->type = fourCC("stts");
        stts->entries = runs(timing.deltas);
        children.push_back(leaf("stts", std::move(stts)));
        // Leaving `ctts` out means that composition and decode times are equal, so it is written
        // only when timing supplies offsets.
        if (!timing.compositionOffsets.empty()) {
            auto ctts = std::make_unique<TimeToSampleBody>();
            ctts->type = fourCC("ctts");
            ctts->entries = runs(timing.compositionOffsets);
            children.push_back(leaf("ctts", std::move(ctts)));
        }
        const bool allSync =
            std::all_of(t.samples.begin(), t.samples.end(), [](const auto& s) { return s.sync; });
        // A missing `stss` means every sample is a sync sample, so it is written only when some
        // sample is not. Timed metadata never gets one. Entries are sample numbers from 1: sync
        // samples at indexes 0 and 30 are stored as 1 and 31.
        if (!allSync && t.kind != TrackKind::TimedMetadata) {
            auto stss = std::make_unique<SyncSampleBody>();
            for (std::size_t i = 0; i < t.samples.size(); ++i) {
                if (t.samples[i].sync) {
                    stss->entries.push_back(static_cast<std::uint32_t>(i + 1));
                }
            }
            children.push_back(leaf("stss", std::move(stss)));
        }
        children.push_back(sampleToChunk(t));
        children.push_back(sampleSizes(t));
        children.push_back(chunkOffsets(t));
        return container("stbl", std::move(children));
    }

    // Runs of chunks with the same sample count.
    static Box sampleToChunk(const TrackState& t) {
        auto stsc = std::make_unique<SampleToChunkBody>();
        // An entry is added only where the count changes, and it applies until the next entry's
        // first chunk. Chunks holding 3, 3 and 2 samples give (1, 3, 1) and (3, 2, 1): first chunk
        // counted from 1, samples per chunk, description index.
        for (std::size_t i = 0; i < t.chunks.size(); ++i) {
            if (stsc->entries.empty() || stsc->entries.back().samplesPerChunk != t.chunks[i].sampleCount) {
                stsc->entries.push_back(
                    SampleToChunkEntry{static_cast<std::uint32_t>(i + 1), t.chunks[i].sampleCount, 1});
            }
        }
        return leaf("stsc", std::move(stsc));
    }

    static Box sampleSizes(const TrackState& t) {
        auto stsz = std::make_unique<SampleSizeBody>();
        stsz->type = fourCC("stsz");
        // When sizes are equal, one number replaces the table; otherwise constantSize is 0, which
        // tells readers to use the per-sample list. The empty check protects samples[0] and sends
        // a track without samples to the list form with no entries.
        const bool constant =
            !t.samples.empty() && std::all_of(t.samples.begin(), t.samples.end(),
                                              [&](const auto& s) { return s.size == t.samples[0].size; });
        stsz->constantSize = constant ? t.samples[0].size : 0;
        stsz->sampleCount = static_cast<std::uint32_t>(t.samples.size());
        if (!constant) {
            for (const auto& s : t.samples) {
                stsz->sizes.push_back(s.size);
            }
        }
        return leaf("stsz", std::move(stsz));
    }

    Box chunkOffsets(const TrackState& t) const {
        auto body = std::make_unique<ChunkOffsetBody>();
        const std::uint64_t shift = m_settings.chunkShift;
        // The test uses the shifted offset, the value really stored. One chunk past the limit
        // moves the whole table to 64-bit entries, so a larger shift can also make the movie box
        // longer.
        body->wide = std::any_of(t.chunks.begin(), t.chunks.end(),
                                 [&](const auto& c) { return c.offset + shift > k32BitLimit; });
        for (const auto& chunk : t.chunks) {
            body->offsets.push_back(chunk.offset + shift);
        }
        // Read before the move, for the same reason as the type in mediaHeader().
        const bool wide = body->wide;
        return leaf(wide ? "co64" : "stco", std::move(body));
    }

    // mdta items go to a QuickTime-style meta (no version word, so every reader finds hdlr right
    // away); udta items with four-character keys to udta.
    void addMetadata(const std::vector<MetadataItem>& items, std::vector<Box>& moov) const {
        // The lists hold pointers into items and are used only during this call. Anything outside
        // the user data key space counts as mdta, and a group with no items produces no box.
        std::vector<const MetadataItem*> mdta, udta;
        for (const auto& item : items) {
            (item.keySpace == kMetadataKeySpaceQuickTimeUserData ? udta : mdta).push_back(&item);
        }
        if (!mdta.empty()) {
            moov.push_back(metadataBox(mdta));
        }
        if (!udta.empty()) {
            moov.push_back(userDataBox(udta));
        }
    }

    static Box metadataBox(const std::vector<const MetadataItem*>& items) {
        auto hdlr = std::make_unique<HandlerBody>();
        hdlr->handlerType = fourCC("mdta");
        hdlr->setName("", true);
        auto keys = std::make_unique<MetadataKeysBody>();
        std::vector<Box> list;
        // `keys` and `ilst` are tied by position: the child box type is not a four-character code
        // but the key's index counted from 1, so the first item gets type 1. Both lists must grow
        // together in this loop. Repeated keys are not merged; each item gets its own entry.
        for (std::size_t i = 0; i < items.size(); ++i) {
            const MetadataItem& item = *items[i];
            keys->entries.push_back(MetadataKeyEntry{fourCC("mdta"), item.key});
            auto data = std::make_unique<MetadataDataBody>();
            // A data type without a well-known code is stored as 0.
            data->typeIndicator = wellKnownTypeCode(item.dataType).value_or(0);
            data->country = item.country;
            data->language = item.language;
            if (auto value = encodeMetadataValue(item.value, item.dataType)) {
                data->value = std::move(*value);
            }
            std::vector<Box> values;
            values.push_back(leaf("data", std::move(data)));
            list.push_back(
                makeBox(static_cast<FourCC>(i + 1), std::make_unique<ContainerBody>(), std::move(values)));
        }
        std::vector<Box> children;
        children.push_back(leaf("hdlr", std::move(hdlr)));
        children.push_back(leaf("keys", std::move(keys)));
        children.push_back(container("ilst", std::move(list)));
        return makeBox(fourCC("meta"), std::make_unique<MetaBody>(), std::move(children));
    }

    // '©xxx' text is stored after a 16-bit length and the language; other text and bytes as they are.
    static Box userDataBox(const std::vector<const MetadataItem*>& items) {
        std::vector<Box> children;
        for (const MetadataItem* item : items) {
            // The sign takes two bytes in UTF-8, so such a key is five bytes long. In the box type
            // it is the single byte 0xA9: substr(2) drops both bytes, the space pads the rest to
            // four characters, and the mask removes that space again. "©nam" becomes 0xA96E616D.
            const bool copyright = item->key.size() == 5;  // "©" in UTF-8 + three characters
            const FourCC type = copyright
                                    ? (0xA9u << 24) | (fourCCFromString(" " + item->key.substr(2)) & 0xFFFFFF)
                                    : fourCCFromString(item->key);
            std::vector<std::uint8_t> bytes;
            ByteWriter w(bytes);
            if (const std::string* text = item->stringValue(); text && (type >> 24) == 0xA9) {
                w.u16(text->size());
                w.u16(item->language);
                w.text(*text);
            } else if (text) {
                w.text(*text);
            } else {
                // A value that is not text must be a byte vector here; std::get throws
                // std::bad_variant_access for any other alternative.
                w.bytes(std::get<std::vector<std::uint8_t>>(item->value));
            }
            children.push_back(makeBox(type, std::make_unique<RawBody>(std::move(bytes))));
        }
        return container("udta", std::move(children));
    }

    MovieBoxSettings m_settings;
};

}  // namespace

// chunkShift affects only the chunk offset tables, so calling this again with another shift gives
// the same tree apart from those.
Box buildMovieBox(const std::vector<TrackState>& tracks, const std::vector<TrackTiming>& timings,
                  const std::vector<MetadataItem>& metadata, const MovieBoxSettings& settings) {
    return Builder(settings).movie(tracks, timings, metadata);
}

}  // namespace korvane::quicktime
