/*
 * Opens a movie by walking its top-level boxes, loading only the bodies of ftyp and the first
 * moov, and turning the moov tree into a header, tracks, metadata and user data. open and
 * openBytes just make a source for openSource, which runs the steps in order: walk, parse the
 * tree, fill the model, then reserve room for the sample layouts. One ReadBudget spans all of
 * them, so they share its limits. Sample data is read later, through the source the movie keeps:
 * samples lays out a track's table, readSample fetches one sample, and timedMetadataGroups
 * combines the two.
 */
#include "platform/quicktime/Movie.h"

#include <algorithm>
#include <limits>

#include "platform/base/ByteReader.h"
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

// Asked only about the first box of a file, to turn away other formats whose opening bytes happen
// to read as a box header. Unknown types further on are accepted and stepped over.
bool isKnownTopLevelType(FourCC type) {
    static const FourCC kTypes[] = {fourCC("ftyp"), fourCC("moov"), fourCC("mdat"), fourCC("wide"),
                                    fourCC("free"), fourCC("skip"), fourCC("pnot"), fourCC("uuid"),
                                    fourCC("meta"), fourCC("pdin"), fourCC("moof"), fourCC("mfra"),
                                    fourCC("styp"), fourCC("sidx"), fourCC("junk")};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// What a box holds after its header, whichever unit read it.
std::vector<std::uint8_t> bodyBytes(const Box& box) {
    // A raw body with no children or trailing bytes already is the content, so it can be copied as
    // it stands. Any other body is written out again below as a whole box and its header cut off.
    if (const auto* raw = box.as<RawBody>(); raw && box.children.empty() && box.trailing.empty()) {
        return raw->bytes;
    }
    std::vector<std::uint8_t> bytes = boxBytes(box);
    // A large box has a 32-bit size, the type and a 64-bit size in front, 16 bytes in all;
    // otherwise size and type take 8.
    const std::size_t header = box.sizeField == SizeField::Large ? 16 : 8;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header));
    return bytes;
}

// The key table of a 'mebx' entry; nothing when a key in it did not read.
std::optional<MetadataFormatDescription> metadataFormatOf(const Box& keys) {
    std::vector<MetadataKey> table;
    for (const Box& keyBox : keys.children) {
        // One unreadable key voids the whole table. The entry is then left without a
        // metadataFormat, and timedMetadataGroups refuses samples that use it rather than decode
        // them with a key missing.
        if (!keyBox.as<ContainerBody>()) {
            return std::nullopt;
        }
        MetadataKey key;
        // The box type of a key is not a fixed name here: it is the local id by which samples
        // refer to the key.
        key.localId = keyBox.type;
        for (const Box& field : keyBox.children) {
            if (const auto* description = field.as<KeyDescriptionBody>()) {
                key.keySpace = fourCCString(description->keySpace);
                key.key = description->key;
            } else if (const auto* type = field.as<DataTypeBody>()) {
                // Namespace 0 identifies the type by a well-known code, other namespaces by a
                // name. No value is at hand yet, so 0 is passed as its size.
                key.dataTypeNamespace = type->typeNamespace;
                key.dataType =
                    type->typeNamespace == 0 ? dataTypeForWellKnownCode(type->code, 0) : type->name;
            } else if (field.type == fourCC("keyd") || field.type == fourCC("dtyp")) {
                return std::nullopt;  // there, but it did not read
            }
        }
        table.push_back(std::move(key));
    }
    return MetadataFormatDescription(std::move(table));
}

// The first codec configuration among a sample entry's boxes, looking into 'wave' too.
const Box* findConfiguration(const Box& entry) {
    // Searches depth first in stored order. The result points into the tree of `entry` and is good
    // only as long as that tree, which is why sampleEntryOf copies the bytes out.
    for (const Box& child : entry.children) {
        if (child.as<CodecConfigurationBody>()) {
            return &child;
        }
        if (child.type == fourCC("wave")) {
            if (const Box* inner = findConfiguration(child)) {
                return inner;
            }
        }
    }
    return nullptr;
}

SampleEntry sampleEntryOf(const Box& box) {
    SampleEntry entry;
    entry.format = box.type;
    // The whole box is kept, header included, so the offsets below count from its size field.
    entry.bytes = boxBytes(box);
    // Eight bytes of header and six reserved bytes put the data reference index at bytes 14 and
    // 15. A shorter entry keeps the field's default.
    if (entry.bytes.size() >= 16) {
        ByteReader r(entry.bytes.data() + 14, 2);
        entry.dataReferenceIndex = r.u16();
    }
    if (const auto* visual = box.as<VisualSampleEntryBody>()) {
        entry.width = visual->width;
        entry.height = visual->height;
    } else if (const auto* sound = box.as<SoundSampleEntryBody>()) {
        entry.channelCount = static_cast<std::uint16_t>(sound->channels());
        entry.sampleRate = sound->rate();
    } else if (box.as<MetadataSampleEntryBody>()) {
        if (const Box* keys = box.child(fourCC("keys"))) {
            entry.metadataFormat = metadataFormatOf(*keys);
        }
    }
    if (const Box* configuration = findConfiguration(box)) {
        entry.configurationType = configuration->type;
        entry.configuration = configuration->as<CodecConfigurationBody>()->bytes;
    }
    return entry;
}

void readSampleTables(const Box& stbl, SampleTable& t) {
    for (const Box& box : stbl.children) {
        if (const auto* times = box.as<TimeToSampleBody>()) {
            // The same body class serves stts and the composition offsets, so only the box type
            // tells them apart.
            if (box.type == fourCC("stts")) {
                t.timeToSample = times->entries;
            } else {
                t.compositionOffsets.clear();
                // Offsets are stored unsigned but meant as signed: 0xFFFFFFF6 becomes -10, a
                // sample shown 10 units before its decode time.
                for (const auto& [count, offset] : times->entries) {
                    t.compositionOffsets.emplace_back(count, static_cast<std::int32_t>(offset));
                }
            }
        } else if (const auto* sync = box.as<SyncSampleBody>()) {
            // The flag separates an empty table from an absent one. Without a sync table every
            // sample is a sync sample; an empty table names none.
            t.hasSyncSamples = true;
            t.syncSamples = sync->entries;
        } else if (const auto* chunks = box.as<SampleToChunkBody>()) {
            t.sampleToChunk = chunks->entries;
        } else if (const auto* sizes = box.as<SampleSizeBody>()) {
            t.constantSampleSize = sizes->constantSize;
            t.sampleCount = sizes->sampleCount;
            // A constant size other than 0 holds for all samples and no list follows: constantSize
            // 4 with sampleCount 1000 means 1000 samples of 4 bytes.
            if (sizes->constantSize == 0) {
                t.sampleSizes = sizes->sizes;
            }
        } else if (const auto* offsets = box.as<ChunkOffsetBody>()) {
            t.chunkOffsets64 = offsets->wide;
            t.chunkOffsets = offsets->offsets;
        }
    }
}

Status readSampleEntries(const Box& stsd, std::vector<SampleEntry>& entries) {
    const auto* description = stsd.as<SampleDescriptionBody>();
    // Checked before the loop so that the index stays inside children. A count lower than the
    // number of children is accepted, and the surplus children are ignored.
    if (description->entryCount > stsd.children.size()) {
        return malformed("stsd claims " + std::to_string(description->entryCount) +
                         " entries but holds fewer");
    }
    // Order matters: a sample names its entry by 1-based position in this list, as
    // timedMetadataGroups relies on.
    for (std::size_t i = 0; i < description->entryCount; ++i) {
        entries.push_back(sampleEntryOf(stsd.children[i]));
    }
    return {};
}

Status readMediaInformation(const Box& minf, Track& track) {
    static const FourCC kMediaHeaders[] = {fourCC("vmhd"), fourCC("smhd"), fourCC("gmhd"),
                                           fourCC("nmhd"), fourCC("sthd"), fourCC("hmhd")};
    for (const Box& box : minf.children) {
        if (std::find(std::begin(kMediaHeaders), std::end(kMediaHeaders), box.type) !=
            std::end(kMediaHeaders)) {
            // Only the type is kept, as a sign of the kind of media; the fields of the media
            // header are not read here.
            track.mediaHeaderType = box.type;
        } else if (box.type == fourCC("stbl")) {
            // Entries are appended, so a second stsd would continue the numbering of the first
            // rather than replace it.
            for (const Box* stsd : box.childrenOfType(fourCC("stsd"))) {
                if (Status s = readSampleEntries(*stsd, track.sampleEntries); !s) {
                    return s;
                }
            }
            readSampleTables(box, track.sampleTable);
        }
    }
    return {};
}

// The children may come in any order, since each fills its own fields of the track. The one
// failure that can come back is from an stsd whose count exceeds its entries.
Status readMedia(const Box& mdia, Track& track) {
    for (const Box& box : mdia.children) {
        if (const auto* header = box.as<MediaHeaderBody>()) {
            track.mediaTimescale = header->times.timescale;
            track.mediaDuration = header->times.duration;
            track.language = header->language;
        } else if (const auto* handler = box.as<HandlerBody>()) {
            track.handlerType = handler->handlerType;
            track.handlerName = handler->name();
        } else if (box.type == fourCC("minf")) {
            if (Status s = readMediaInformation(box, track); !s) {
                return s;
            }
        }
    }
    return {};
}

Result<Track> readTrack(const Box& trak) {
    Track track;
    for (const Box& box : trak.children) {
        if (const auto* header = box.as<TrackHeaderBody>()) {
            track.trackId = header->trackId;
            track.flags = header->header.flags;
            track.duration = header->duration;
            track.layer = header->layer;
            track.alternateGroup = header->alternateGroup;
            // Volume is 8.8 fixed point, so 0x0100 is 1.0. Width and height below are 16.16, so
            // 0x02800000 is 640.0.
            track.volume = static_cast<double>(header->volume) / 256.0;
            track.transform = header->matrix.transform();
            track.width = static_cast<double>(header->width) / 65536.0;
            track.height = static_cast<double>(header->height) / 65536.0;
        } else if (box.type == fourCC("edts")) {
            for (const Box* elst : box.childrenOfType(fourCC("elst"))) {
                // Cleared for each elst, so the last one wins; joining two lists would lengthen
                // the track's timeline.
                track.editList.clear();
                for (const auto& edit : elst->as<EditListBody>()->entries) {
                    // The two times use different clocks: the segment duration counts in the
                    // movie's timescale, the media time in the track's. A rate of 0x00010000
                    // becomes 1.0.
                    track.editList.push_back(EditListEntry{edit.segmentDuration, edit.mediaTime,
                                                           static_cast<double>(edit.mediaRate) / 65536.0});
                }
            }
        } else if (box.type == fourCC("tref")) {
            for (const Box& reference : box.children) {
                if (const auto* ids = reference.as<TrackReferenceBody>()) {
                    track.references.push_back(TrackReference{reference.type, ids->trackIds});
                }
            }
        } else if (box.type == fourCC("mdia")) {
            if (Status s = readMedia(box, track); !s) {
                return s.error();
            }
        }
    }
    return track;
}

MetadataItem makeItem(const std::string& key, const std::string& space, const MetadataDataBody& data) {
    std::string dataType = data.dataType();
    auto value = decodeMetadataValue(data.value.data(), data.value.size(), dataType);
    // A value that does not fit its declared type is kept as plain bytes instead of being dropped.
    // The type name changes with it, so that value and dataType still agree.
    if (!value) {
        dataType = kMetadataDataTypeRawData;
        value = MetadataValue(data.value);
    }
    return MetadataItem{key, space, std::move(*value), dataType, data.country, data.language};
}

// The "mdta" items of a metadata box; other handlers' items are not ours to read.
void readMeta(const Box& meta, std::vector<MetadataItem>& items) {
    const Box* hdlr = meta.child(fourCC("hdlr"));
    const auto* handler = hdlr ? hdlr->as<HandlerBody>() : nullptr;
    if (!handler || handler->handlerType != fourCC("mdta")) {
        return;
    }
    // All key tables are gathered before any item is looked up, so it does not matter whether keys
    // or ilst is stored first. A second keys box continues the numbering.
    std::vector<MetadataKeyEntry> keys;
    for (const Box* box : meta.childrenOfType(fourCC("keys"))) {
        const auto& entries = box->as<MetadataKeysBody>()->entries;
        keys.insert(keys.end(), entries.begin(), entries.end());
    }
    for (const Box* ilst : meta.childrenOfType(fourCC("ilst"))) {
        for (const Box& item : ilst->children) {
            // The box type of an item is a 1-based index: type 1 takes keys[0]. Items with no such
            // key are skipped without failing the movie, and the test for 0 keeps item.type - 1
            // from wrapping round.
            if (item.type == 0 || item.type > keys.size()) {
                continue;
            }
            const MetadataKeyEntry& key = keys[item.type - 1];
            // An item with several data boxes yields several metadata items under the same key, in
            // stored order.
            for (const Box& data : item.children) {
                if (const auto* value = data.as<MetadataDataBody>()) {
                    items.push_back(makeItem(key.key, fourCCString(key.keySpace), *value));
                }
            }
        }
    }
}

// '©xxx' items hold counted international text ([u16 length][u16 language][text]...); the first
// string is the value. Other items keep their bytes.
MetadataItem userDataItem(FourCC type, const std::vector<std::uint8_t>& body) {
    MetadataItem item;
    item.key = fourCCString(type);
    item.keySpace = kMetadataKeySpaceQuickTimeUserData;
    if ((type >> 24) == 0xA9 && body.size() >= 4) {
        ByteReader text(body.data(), body.size());
        const std::uint16_t length = text.u16();
        item.language = text.u16();
        // The length must fit what follows the four bytes just read. With five text bytes left,
        // length 5 is taken as text, while length 6 falls through and the whole body is kept as
        // raw data.
        if (length <= text.remaining()) {
            item.value = text.text(length);
            item.dataType = kMetadataDataTypeUTF8;
            item.key = "\xC2\xA9" + item.key.substr(4);  // 0xA9 shown as the © sign it stands for
            return item;
        }
    }
    item.value = body;
    item.dataType = kMetadataDataTypeRawData;
    return item;
}

}  // namespace

// Reads the movie model out of the box tree of `moov`.
class MovieModelReader {
public:
    // Tracks, metadata and user data are appended, so `movie` should be newly made. A failure
    // leaves it partly filled, and openSource then discards it.
    static Status read(const Box& moov, Movie& movie) {
        for (const Box& box : moov.children) {
            if (const auto* header = box.as<MovieHeaderBody>()) {
                MovieHeader& h = movie.m_header;
                h.creationTime = header->times.creationTime;
                h.modificationTime = header->times.modificationTime;
                h.timescale = header->times.timescale;
                h.duration = header->times.duration;
                h.matrix = header->matrix.transform();
                h.nextTrackId = header->nextTrackId;
            } else if (box.type == fourCC("trak")) {
                auto track = readTrack(box);
                if (!track) {
                    return track.error();
                }
                // Tracks keep their order in moov, which decides what firstTrackWithHandler
                // returns.
                movie.m_tracks.push_back(std::move(*track));
            } else if (box.as<MetaBody>()) {
                readMeta(box, movie.m_metadata);
            } else if (box.type == fourCC("udta")) {
                readUserData(box, movie);
            }
        }
        return {};
    }

private:
    static void readUserData(const Box& udta, Movie& movie) {
        for (const Box& item : udta.children) {
            // A metadata box may sit directly in moov or inside udta. Both feed the same list, in
            // the order the boxes are met.
            if (item.as<MetaBody>()) {
                readMeta(item, movie.m_metadata);
            } else {
                movie.m_userData.push_back(userDataItem(item.type, bodyBytes(item)));
            }
        }
    }
};

namespace {

// The `moov` body as a tree, read within the movie's budget.
Result<Box> readMovieBox(const std::vector<std::uint8_t>& body, std::uint64_t bodyOffset,
                         ReadBudget& budget) {
    BoxParseContext context(budget);
    // The moov header was already consumed by the walk in openSource, so the root box is built by
    // hand and the path starts as if the parser had just entered it. `body` begins at 0, hence the
    // separate bodyOffset for its place in the file.
    context.path.push_back(fourCC("moov"));
    Box moov = makeBox(fourCC("moov"), std::make_unique<ContainerBody>());
    ByteReader r(body.data(), body.size());
    if (Status s = parseChildren(r, bodyOffset, context, moov); !s) {
        return s.error();
    }
    return moov;
}

Status readFileType(const std::vector<std::uint8_t>& body, ReadBudget& budget, FileType& fileType) {
    BoxParseContext context(budget);
    context.boxType = fourCC("ftyp");
    ByteReader r(body.data(), body.size());
    auto parsed = FileTypeBody::parse(r, context);
    if (!parsed) {
        return parsed.error();
    }
    // A reader that ran out of bytes is a separate failure from a parse error, so both are checked
    // before the fields are used.
    if (!r.ok()) {
        return malformed("ftyp is cut short");
    }
    const auto& read = static_cast<const FileTypeBody&>(**parsed);
    fileType = FileType{read.majorBrand, read.minorVersion, read.compatibleBrands};
    return {};
}

// samples() lays a track's table out as one SampleInfo per sample. A caller may hold every track's
// at once, so the movie's budget pays for all of them now, and a movie whose tables together would
// take more than the limit is refused whole rather than track by track.
Status reserveSampleLayouts(const std::vector<Track>& tracks, ReadBudget& budget) {
    for (const Track& track : tracks) {
        // The count can be huge while the table itself is tiny: with a constant sample size, a few
        // bytes can claim a billion samples. The size of the file therefore does not bound this
        // memory, and the budget has to.
        const std::uint64_t count = track.sampleTable.sampleCount;
        if (Status s = budget.reserveBytes(
                "the samples of track " + std::to_string(track.trackId) + " (" + std::to_string(count) + ")",
                count * sizeof(SampleInfo));
            !s) {
            return s;
        }
    }
    return {};
}

}  // namespace

Result<Movie> Movie::open(const std::string& path, const ReaderLimits& limits) {
    auto source = openFileSource(path);
    if (!source) {
        return source.error();
    }
    return openSource(std::move(*source), limits);
}

Result<Movie> Movie::openBytes(std::vector<std::uint8_t> bytes, const ReaderLimits& limits) {
    return openSource(memorySource(std::move(bytes)), limits);
}

Result<Movie> Movie::openSource(std::shared_ptr<const ByteSource> source, const ReaderLimits& limits) {
    Movie movie;
    // The movie shares ownership of the source because readSample goes back to it long after
    // opening.
    movie.m_source = std::move(source);
    movie.m_limits = limits;
    const ByteSource& src = *movie.m_source;
    // An empty file would skip the loop and be reported as lacking a moov, so it gets its own
    // message first.
    if (src.size() == 0) {
        return quickTimeError(kQuickTimeErrorNotAMovie, "the file is empty");
    }
    ReadBudget budget(limits, src.size());
    std::vector<std::uint8_t> moov;
    std::uint64_t moovBodyOffset = 0;
    bool sawMoov = false;
    for (std::uint64_t offset = 0; offset < src.size();) {
        auto header = readBoxHeaderAt(src, offset);
        if (!header) {
            // An unreadable header at the very start means this is no movie at all. Further on,
            // the file has already passed as one, so the header's own error is reported.
            return offset == 0 ? quickTimeError(kQuickTimeErrorNotAMovie, "not a QuickTime or MPEG-4 file")
                               : header.error();
        }
        if (offset == 0 && !isKnownTopLevelType(header->type)) {
            return quickTimeError(kQuickTimeErrorNotAMovie, "not a QuickTime or MPEG-4 file");
        }
        // Recorded for every box, including unknown types and any later moov whose body is not
        // read.
        movie.m_topLevelBoxes.push_back(TopLevelBox{header->type, offset, header->size});
        // The size includes the header: a 24-byte box with an 8-byte header has a 16-byte body.
        // Both this subtraction and the advance at the end of the loop need a size no smaller than
        // the header.
        const std::uint64_t bodySize = header->size - header->headerSize;
        // Everything else, mdat above all, is stepped over by its size, so opening a movie does
        // not read its media.
        const bool wanted = header->type == fourCC("ftyp") || (header->type == fourCC("moov") && !sawMoov);
        if (wanted) {
            // Comes before the buffer is allocated, because the size is whatever the file claims.
            if (bodySize > limits.maxBoxSize) {
                return limit("box '" + fourCCString(header->type) + "' of " + std::to_string(bodySize) +
                             " bytes exceeds the reader's limit");
            }
            std::vector<std::uint8_t> body(static_cast<std::size_t>(bodySize));
            if (Status s = src.read(offset + header->headerSize, body.data(), body.size()); !s) {
                return s.error();
            }
            if (header->type == fourCC("ftyp")) {
                if (Status s = readFileType(body, budget, movie.m_fileType); !s) {
                    return s.error();
                }
            } else {
                // Only set aside here. Parsing waits for the end of the walk, so a bad top-level
                // header after moov fails the opening before any tree is built.
                moov = std::move(body);
                moovBodyOffset = offset + header->headerSize;
                sawMoov = true;
            }
        }
        offset += header->size;
    }
    if (!sawMoov) {
        return quickTimeError(kQuickTimeErrorNotAMovie, "the file has no movie box (moov)");
    }
    auto tree = readMovieBox(moov, moovBodyOffset, budget);
    if (!tree) {
        return tree.error();
    }
    if (Status s = MovieModelReader::read(*tree, movie); !s) {
        return s.error();
    }
    // Has to come last, as the sample counts are known only once the tracks are filled in.
    if (Status s = reserveSampleLayouts(movie.m_tracks, budget); !s) {
        return s.error();
    }
    return movie;
}

bool Movie::isQuickTime() const {
    // A brand is four bytes, so the two trailing spaces are part of it.
    const FourCC qt = fourCC("qt  ");
    return m_fileType.majorBrand == qt ||
           std::find(m_fileType.compatibleBrands.begin(), m_fileType.compatibleBrands.end(), qt) !=
               m_fileType.compatibleBrands.end();
}

// The pointer leads into the movie's own track list, so it must not outlive the movie. With
// duplicate ids the first track wins; null means no track has the id.
const Track* Movie::trackWithId(std::uint32_t trackId) const {
    for (const auto& track : m_tracks) {
        if (track.trackId == trackId) {
            return &track;
        }
    }
    return nullptr;
}

// Takes the first match in moov order without looking at the track's flags, and gives null when
// there is none.
const Track* Movie::firstTrackWithHandler(FourCC handlerType) const {
    for (const auto& track : m_tracks) {
        if (track.handlerType == handlerType) {
            return &track;
        }
    }
    return nullptr;
}

double Movie::durationSeconds() const {
    // The timescale is units per second: a duration of 1500 at 600 is 2.5 seconds. A timescale of
    // 0 gives 0 rather than a division by zero.
    return m_header.timescale == 0 ? 0.0 : static_cast<double>(m_header.duration) / m_header.timescale;
}

std::uint64_t Movie::fileSize() const {
    // A movie that was not opened has no source and reports 0.
    return m_source ? m_source->size() : 0;
}
std::uint64_t Movie::bytesRead() const {
    return m_source ? m_source->bytesRead() : 0;
}

namespace {

std::string trackName(const Track& track) {
    return "track " + std::to_string(track.trackId);
}

}  // namespace

Result<std::int64_t> Track::presentationOffset(std::uint32_t movieTimescale) const {
    // An edit list mixes both clocks, so both timescales are needed. The movie's is passed in
    // because a track does not carry it.
    return presentationShift(editList, mediaTimescale, movieTimescale, trackName(*this));
}

Result<std::vector<SampleInfo>> Movie::samples(const Track& track) const {
    SampleTableSetting setting;
    setting.trackName = trackName(track);
    setting.mediaTimescale = track.mediaTimescale;
    setting.movieTimescale = m_header.timescale;
    // Borrowed, not copied: `track` must stay alive for the whole call. It should also belong to
    // this movie, whose timescale and file size are used with it.
    setting.editList = &track.editList;
    // When missingMedia opened the movie, this is the length its boxes declare rather than the
    // real one, so there the table is laid out against the declared length.
    setting.fileSize = fileSize();
    return expandSampleTable(track.sampleTable, setting, m_limits);
}

Result<std::vector<std::uint8_t>> Movie::readSample(const SampleInfo& sample) const {
    // The size comes from the movie's tables, so it is held to the limit before memory is
    // allocated for it.
    if (sample.size > m_limits.maxSampleSize) {
        return limit("sample of " + std::to_string(sample.size) + " bytes exceeds the reader's limit");
    }
    std::vector<std::uint8_t> bytes(sample.size);
    if (Status s = m_source->read(sample.offset, bytes.data(), bytes.size()); !s) {
        return s.error();
    }
    return bytes;
}
Result<std::vector<TimedMetadataGroup>> Movie::timedMetadataGroups(const Track& track) const {
    // The timescale is cast to a signed 32-bit number below; anything above 2147483647 would turn
    // negative there.
    if (track.mediaTimescale > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return quickTimeError(kQuickTimeErrorUnsupported, trackName(track) + " has a media timescale of " +
                                                              std::to_string(track.mediaTimescale) +
                                                              ", beyond what a time can carry");
    }
    auto all = samples(track);
    if (!all) {
        return all.error();
    }
    std::vector<TimedMetadataGroup> groups;
    for (const auto& sample : *all) {
        const std::size_t entryIndex = sample.sampleDescriptionIndex;
        // Description indexes start at 1, so 0 is ruled out before 1 is subtracted. A single
        // sample whose entry has no key table fails the whole call, and groups built so far are
        // dropped.
        if (entryIndex == 0 || entryIndex > track.sampleEntries.size() ||
            !track.sampleEntries[entryIndex - 1].metadataFormat) {
            return quickTimeError(kQuickTimeErrorUnsupported, "track " + std::to_string(track.trackId) +
                                                                  " is not a boxed-metadata (mebx) track");
        }
        auto bytes = readSample(sample);
        if (!bytes) {
            return bytes.error();
        }
        auto items =
            track.sampleEntries[entryIndex - 1].metadataFormat->decodeSample(bytes->data(), bytes->size());
        if (!items) {
            return items.error();
        }
        // A sample without items adds no group, so positions in the result need not match sample
        // numbers.
        if (items->empty()) {
            continue;
        }
        const auto timescale = static_cast<std::int32_t>(track.mediaTimescale);
        // Times stay in the track's own units: presentation time 1200 at timescale 600 starts the
        // group at 2 seconds.
        groups.push_back(TimedMetadataGroup{std::move(*items),
                                            TimeRange::make(Time::make(sample.presentationTime, timescale),
                                                            Time::make(sample.duration, timescale))});
    }
    return groups;
}

}  // namespace korvane::quicktime
