#include "platform/quicktime/MovieWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

#include "platform/base/ByteReader.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/FileManager.h"
#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/Movie.h"
#include "platform/quicktime/ParameterSets.h"
#include "platform/quicktime/TrackTiming.h"

namespace korvane::quicktime {

namespace {

constexpr std::uint64_t kMaxChunkBytes = 1 << 20;
constexpr std::uint64_t k32BitLimit = 0xFFFFFFFFull;
// Sample times stay within ±2^60 ticks of the track's timescale (36 years at a nanosecond tick):
// beyond any movie, yet small enough that the sums and differences finish() takes of a few of
// them and 32-bit durations cannot leave 64 bits, whatever times a copied source hands us.
constexpr std::int64_t kMaxSampleTicks = std::int64_t{1} << 60;
// Seconds from 1904-01-01 (the movie epoch) to 1970-01-01.
constexpr std::uint64_t kMovieEpochOffset = 2082844800ull;

Error writerError(int code, const std::string& message) {
    return Error(kQuickTimeErrorDomain, code, message);
}
Error invalidArgument(const std::string& message) {
    return writerError(kQuickTimeErrorInvalidArgument, message);
}

enum class TrackKind { Video, Passthrough, TimedMetadata };

struct ChunkRecord {
    std::uint64_t offset = 0;
    std::uint32_t sampleCount = 0;
};

struct TrackState {
    TrackId id = 0;
    TrackKind kind = TrackKind::Passthrough;
    FourCC handlerType = 0;
    std::string handlerName;
    std::vector<std::uint8_t> sampleEntry;
    std::int32_t timescale = 0;
    Size presentationSize;
    AffineTransform transform;
    std::int16_t alternateGroup = 0;
    bool enabled = true;
    bool convertAnnexB = false;
    bool hevc = false;
    MetadataFormatDescription metadataFormat;
    std::map<FourCC, std::vector<TrackId>> references;

    std::vector<SampleRecord> samples;
    std::vector<ChunkRecord> chunks;
    std::vector<std::uint8_t> pending;  // bytes of the chunk being gathered
    std::uint32_t pendingSamples = 0;
    std::int64_t pendingStart = 0;
};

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

// `time` in ticks of `timescale`, when it is numeric and within kMaxSampleTicks.
std::optional<std::int64_t> trackTicks(const Time& time, std::int32_t timescale) {
    const Time converted = time.convertScale(timescale);
    if (!converted.isNumeric() || converted.value > kMaxSampleTicks || converted.value < -kMaxSampleTicks) {
        return std::nullopt;
    }
    return converted.value;
}

void writeMatrix(ByteWriter& w, const AffineTransform& t) {
    auto fixed = [&w](double v) { w.s32(static_cast<std::int64_t>(std::llround(v * 65536.0))); };
    fixed(t.a);
    fixed(t.b);
    w.u32(0);
    fixed(t.c);
    fixed(t.d);
    w.u32(0);
    fixed(t.tx);
    fixed(t.ty);
    w.u32(0x40000000);
}

Status writeAll(const FileDescriptor& file, const std::uint8_t* data, std::size_t size,
                std::uint64_t offset) {
    if (Status written = file.writeFullyAt(offset, data, size); !written) {
        return writerError(kQuickTimeErrorIO, written.error().localizedDescription());
    }
    return {};
}

// Reads exactly `size` bytes at `offset` of the file being written; anything less is an error.
Status readBack(const FileDescriptor& file, std::uint8_t* into, std::size_t size, std::uint64_t offset,
                const char* what) {
    auto n = file.readFullyAt(offset, into, size);
    if (!n || *n != size) {
        return writerError(kQuickTimeErrorIO, std::string("cannot read back the ") + what);
    }
    return {};
}

}  // namespace

struct MovieWriter::State {
    MovieFileType fileType = MovieFileType::QuickTime;
    std::string temporaryPath;
    FileDescriptor file;
    std::optional<std::chrono::system_clock::time_point> creationTime;  // now, when absent
    bool closed = false;                                                // finished or cancelled
    bool started = false;                                               // a sample was appended
    bool fastStart = false;
    std::int32_t movieTimescale = 600;
    std::optional<Time> presentationEnd;
    std::vector<MetadataItem> metadata;
    std::vector<TrackState> tracks;
    std::uint64_t mdatHeaderOffset = 0;  // the 'wide' box; the mdat header follows it
    std::uint64_t writeOffset = 0;
    Status failure;  // sticky: the first write error

    bool quickTime() const { return fileType == MovieFileType::QuickTime; }

    TrackState* track(TrackId id) {
        for (auto& t : tracks) {
            if (t.id == id) {
                return &t;
            }
        }
        return nullptr;
    }

    Status append(const std::uint8_t* data, std::size_t size) {
        if (Status s = writeAll(file, data, size, writeOffset); !s) {
            failure = s;
            return s;
        }
        writeOffset += size;
        return {};
    }

    Status flushChunk(TrackState& t) {
        if (t.pendingSamples == 0) {
            return {};
        }
        t.chunks.push_back(ChunkRecord{writeOffset, t.pendingSamples});
        Status s = append(t.pending.data(), t.pending.size());
        t.pending.clear();
        t.pendingSamples = 0;
        return s;
    }

    // A track's chunk closes when it would span more than half a second or a megabyte, so the
    // tracks' chunks alternate in time without holding more than that per track.
    Status addToChunk(TrackState& t, const std::uint8_t* data, std::size_t size, std::int64_t decodeTime) {
        const bool spanFull = t.pendingSamples > 0 && decodeTime - t.pendingStart >= t.timescale / 2;
        if (spanFull || t.pending.size() + size > kMaxChunkBytes) {
            if (Status s = flushChunk(t); !s) {
                return s;
            }
        }
        if (size > kMaxChunkBytes) {
            // A big sample is its own chunk, written straight from the caller's buffer.
            t.chunks.push_back(ChunkRecord{writeOffset, 1});
            return append(data, size);
        }
        if (t.pendingSamples == 0) {
            t.pendingStart = decodeTime;
        }
        t.pending.insert(t.pending.end(), data, data + size);
        ++t.pendingSamples;
        return {};
    }
};

MovieWriter::MovieWriter(std::string path, std::unique_ptr<State> state)
    : m_path(std::move(path)), m_state(std::move(state)) {}

MovieWriter::~MovieWriter() {
    cancel();
}

Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const std::string& path, MovieFileType fileType,
                                                         const Options& options) {
    auto state = std::make_unique<State>();
    state->creationTime = options.creationTime;
    state->fileType = fileType;
    auto file = FileManager::createTemporarySibling(path, O_RDWR);
    if (!file) {
        return writerError(kQuickTimeErrorIO,
                           "cannot create a movie at " + path + ": " + file.error().localizedDescription());
    }
    state->temporaryPath = file->path;
    state->file = std::move(file->file);
    std::vector<std::uint8_t> head;
    ByteWriter w(head);
    std::size_t ftyp = w.beginBox(fourCC("ftyp"));
    if (fileType == MovieFileType::QuickTime) {
        w.fourcc(fourCC("qt  "));
        w.u32(0);
        w.fourcc(fourCC("qt  "));
    } else {
        w.fourcc(fourCC("isom"));
        w.u32(0x200);
        w.fourcc(fourCC("isom"));
        w.fourcc(fourCC("iso2"));
        w.fourcc(fourCC("mp41"));
    }
    w.endBox(ftyp);
    state->mdatHeaderOffset = head.size();
    w.endBox(w.beginBox(fourCC("wide")));
    w.u32(0);  // mdat size, patched by finish()
    w.fourcc(fourCC("mdat"));
    Status s = state->append(head.data(), head.size());
    std::unique_ptr<MovieWriter> writer(new MovieWriter(path, std::move(state)));
    if (!s) {
        writer->cancel();
        return s.error();
    }
    return writer;
}

Result<TrackId> MovieWriter::addVideoTrack(const VideoTrackSettings& settings) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || m_state->started) {
        return invalidArgument("video tracks are added before the first sample");
    }
    if (settings.width <= 0 || settings.height <= 0 || settings.width > 0xFFFF || settings.height > 0xFFFF ||
        settings.timescale <= 0) {
        return invalidArgument("a video track needs a positive size and timescale");
    }
    const bool hevc = settings.codec == VideoCodec::HEVC;
    const auto& config = settings.decoderConfiguration;
    std::vector<std::uint8_t> record;
    bool annexB = false;
    if (startsWithStartCode(config.data(), config.size())) {
        auto made = hevc ? makeHevcConfiguration(config.data(), config.size())
                         : makeAvcConfiguration(config.data(), config.size());
        if (!made) {
            return made.error();
        }
        record = std::move(*made);
        annexB = true;
    } else if (!config.empty() && config[0] == 1 && config.size() >= (hevc ? 23u : 7u)) {
        // A record whose lengths run past its end would be copied into the file for every reader to trip on.
        auto nals = hevc ? hevcConfigurationNalUnits(config.data(), config.size())
                         : avcConfigurationNalUnits(config.data(), config.size());
        if (!nals) {
            return nals.error();
        }
        record = config;
    } else {
        return invalidArgument(
            std::string("the ") + (hevc ? "HEVC" : "H.264") +
            " configuration is neither a decoder configuration record nor Annex B parameter sets");
    }

    TrackState t;
    t.kind = TrackKind::Video;
    t.handlerType = fourCC("vide");
    t.timescale = settings.timescale;
    t.transform = settings.transform;
    t.presentationSize =
        settings.presentationSize.width > 0 && settings.presentationSize.height > 0
            ? settings.presentationSize
            : Size{static_cast<double>(settings.width), static_cast<double>(settings.height)};
    t.convertAnnexB = annexB;
    t.hevc = hevc;
    ByteWriter w(t.sampleEntry);
    std::size_t entry = w.beginBox(fourCC(hevc ? "hvc1" : "avc1"));
    w.zeros(6);
    w.u16(1);     // data_reference_index
    w.zeros(16);  // version, revision, vendor, temporal and spatial quality
    w.u16(static_cast<std::uint64_t>(settings.width));
    w.u16(static_cast<std::uint64_t>(settings.height));
    w.u32(0x00480000);
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);  // frame count
    const std::string name = hevc ? "HEVC" : "H.264";
    w.u8(name.size());
    w.text(name);
    w.zeros(31 - name.size());
    w.u16(0x18);
    w.u16(0xFFFF);
    std::size_t configBox = w.beginBox(fourCC(hevc ? "hvcC" : "avcC"));
    w.bytes(record);
    w.endBox(configBox);
    w.endBox(entry);

    t.id = static_cast<TrackId>(m_state->tracks.size() + 1);
    m_state->tracks.push_back(std::move(t));
    return m_state->tracks.back().id;
}

Result<TrackId> MovieWriter::addPassthroughTrack(const PassthroughTrackSettings& settings) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || m_state->started) {
        return invalidArgument("tracks are added before the first sample");
    }
    if (settings.timescale <= 0 || settings.handlerType == 0) {
        return invalidArgument("a passthrough track needs a handler type and a positive timescale");
    }
    ByteReader r(settings.sampleEntry.data(), settings.sampleEntry.size());
    if (r.u32() != settings.sampleEntry.size() || settings.sampleEntry.size() < 16) {
        return invalidArgument("the sample entry's size field does not match its bytes");
    }
    TrackState t;
    t.kind = TrackKind::Passthrough;
    t.handlerType = settings.handlerType;
    t.handlerName = settings.handlerName;
    t.sampleEntry = settings.sampleEntry;
    t.timescale = settings.timescale;
    t.presentationSize = settings.presentationSize;
    t.transform = settings.transform;
    t.alternateGroup = settings.alternateGroup;
    t.id = static_cast<TrackId>(m_state->tracks.size() + 1);
    m_state->tracks.push_back(std::move(t));
    return m_state->tracks.back().id;
}

Result<TrackId> MovieWriter::addTimedMetadataTrack(const MetadataFormatDescription& format,
                                                   std::int32_t timescale) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || m_state->started) {
        return invalidArgument("tracks are added before the first sample");
    }
    if (timescale <= 0 || format.keys().empty()) {
        return invalidArgument("a timed metadata track needs keys and a positive timescale");
    }
    TrackState t;
    t.kind = TrackKind::TimedMetadata;
    t.handlerType = fourCC("meta");
    t.timescale = timescale;
    t.metadataFormat = format;
    ByteWriter w(t.sampleEntry);
    std::size_t entry = w.beginBox(fourCC("mebx"));
    w.zeros(6);
    w.u16(1);
    std::size_t keys = w.beginBox(fourCC("keys"));
    for (const auto& key : format.keys()) {
        if (key.localId == 0 || key.localId == 0xFFFFFFFF || key.keySpace.size() != 4) {
            return invalidArgument("metadata key '" + key.key + "' has an unusable local id or key space");
        }
        auto code = wellKnownTypeCode(key.dataType);
        std::size_t keyBox = w.beginBox(key.localId);
        std::size_t keyd = w.beginBox(fourCC("keyd"));
        w.text(key.keySpace);
        w.text(key.key);
        w.endBox(keyd);
        std::size_t dtyp = w.beginBox(fourCC("dtyp"));
        if (code) {
            w.u32(0);
            w.u32(*code);
        } else {
            w.u32(1);
            w.text(key.dataType);
        }
        w.endBox(dtyp);
        w.endBox(keyBox);
    }
    w.endBox(keys);
    w.endBox(entry);
    t.id = static_cast<TrackId>(m_state->tracks.size() + 1);
    m_state->tracks.push_back(std::move(t));
    return m_state->tracks.back().id;
}

Status MovieWriter::addTrackReference(TrackId from, FourCC type, TrackId to) {
    std::lock_guard lock(m_mutex);
    TrackState* source = m_state->track(from);
    if (m_state->closed || !source || !m_state->track(to) || from == to) {
        return invalidArgument("a track reference needs two different tracks of this movie");
    }
    source->references[type].push_back(to);
    return {};
}

Status MovieWriter::setMovieTimescale(std::int32_t timescale) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || timescale <= 0) {
        return invalidArgument("the movie timescale must be positive");
    }
    m_state->movieTimescale = timescale;
    return {};
}

Status MovieWriter::setPresentationEnd(Time end) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || !end.isNumeric() || end < Time::zero()) {
        return invalidArgument("the presentation end must be a time from the movie's start");
    }
    m_state->presentationEnd = end;
    return {};
}

Status MovieWriter::setMetadata(const std::vector<MetadataItem>& items) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed) {
        return invalidArgument("the writer has finished");
    }
    for (const auto& item : items) {
        if (item.keySpace == kMetadataKeySpaceQuickTimeUserData) {
            if (item.key.size() != 4 && !(item.key.size() == 5 && item.key.rfind("\xC2\xA9", 0) == 0)) {
                return invalidArgument("user data key '" + item.key + "' is not four characters");
            }
            if (!item.stringValue() && !std::holds_alternative<std::vector<std::uint8_t>>(item.value)) {
                return invalidArgument("user data item '" + item.key + "' must hold text or bytes");
            }
            // '©xxx' text is stored after a 16-bit length.
            if (const std::string* text = item.stringValue();
                text && item.key.size() == 5 && text->size() > 0xFFFF) {
                return invalidArgument("user data text '" + item.key + "' is longer than 65535 bytes");
            }
            continue;
        }
        if (item.keySpace != kMetadataKeySpaceQuickTimeMetadata || item.key.empty()) {
            return invalidArgument("metadata item '" + item.identifier() + "' needs key space mdta or udta");
        }
        if (!wellKnownTypeCode(item.dataType)) {
            return invalidArgument("metadata data type '" + item.dataType + "' has no well-known type code");
        }
        if (auto encoded = encodeMetadataValue(item.value, item.dataType); !encoded) {
            return encoded.error();
        }
    }
    m_state->metadata = items;
    return {};
}

void MovieWriter::setFastStart(bool fastStart) {
    std::lock_guard lock(m_mutex);
    m_state->fastStart = fastStart;
}

namespace {

// An MPEG-4 descriptor (ISO 14496-1): tag, then its body's length in the four-byte form QuickTime
// writers use, so the length never changes how many bytes it takes.
void writeDescriptor(ByteWriter& w, std::uint8_t tag, const std::vector<std::uint8_t>& body) {
    w.u8(tag);
    const std::size_t length = body.size();
    w.u8(0x80 | ((length >> 21) & 0x7F));
    w.u8(0x80 | ((length >> 14) & 0x7F));
    w.u8(0x80 | ((length >> 7) & 0x7F));
    w.u8(length & 0x7F);
    w.bytes(body);
}

// The body of the ES descriptor in an AAC track's 'esds': the decoder configuration (MPEG-4
// audio, the bit rates and the AudioSpecificConfig) and the predefined MP4 sync-layer settings.
std::vector<std::uint8_t> aacDecoderConfig(const AacTrackSettings& settings) {
    std::vector<std::uint8_t> specific;
    ByteWriter(specific).bytes(settings.audioSpecificConfig);
    std::vector<std::uint8_t> decoder;
    ByteWriter d(decoder);
    d.u8(0x40);             // objectTypeIndication: MPEG-4 audio
    d.u8((0x05 << 2) | 1);  // streamType audio, upStream 0, reserved 1
    d.u24(std::min<std::uint32_t>(settings.bufferSize, 0xFFFFFF));
    d.u32(settings.maxBitRate);
    d.u32(settings.averageBitRate);
    writeDescriptor(d, 0x05, specific);
    std::vector<std::uint8_t> stream;
    ByteWriter e(stream);
    e.u16(0);  // ES_ID
    e.u8(0);   // no dependency, URL or OCR stream
    writeDescriptor(e, 0x04, decoder);
    writeDescriptor(e, 0x06, {0x02});
    return stream;
}

}  // namespace

Result<TrackId> MovieWriter::addAacTrack(const AacTrackSettings& settings) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || m_state->started) {
        return invalidArgument("audio tracks are added before the first sample");
    }
    // The sample entry keeps the rate as 16.16 fixed point, hence the upper bound.
    if (settings.sampleRate <= 0 || settings.sampleRate > 0xFFFF || settings.channelCount <= 0 ||
        settings.channelCount > 8) {
        return invalidArgument("an AAC track needs a rate of 1 to 65535 Hz and 1 to 8 channels");
    }
    if (settings.audioSpecificConfig.empty() || settings.audioSpecificConfig.size() > 64) {
        return invalidArgument("an AAC track needs an AudioSpecificConfig of 1 to 64 bytes");
    }
    TrackState t;
    t.kind = TrackKind::Passthrough;
    t.handlerType = fourCC("soun");
    t.timescale = settings.sampleRate;
    ByteWriter w(t.sampleEntry);
    const std::size_t entry = w.beginBox(fourCC("mp4a"));
    w.zeros(6);
    w.u16(1);    // data_reference_index
    w.zeros(8);  // version 0, revision, vendor
    w.u16(static_cast<std::uint64_t>(settings.channelCount));
    w.u16(16);  // sample size
    w.u16(0);   // compression id
    w.u16(0);   // packet size
    w.u32(static_cast<std::uint64_t>(settings.sampleRate) << 16);
    const std::size_t esds = w.beginFullBox(fourCC("esds"), 0, 0);
    writeDescriptor(w, 0x03, aacDecoderConfig(settings));
    w.endBox(esds);
    w.endBox(entry);
    t.id = static_cast<TrackId>(m_state->tracks.size() + 1);
    m_state->tracks.push_back(std::move(t));
    return m_state->tracks.back().id;
}

Status MovieWriter::appendSampleLocked(TrackId track, const SampleInput& sample) {
    State& s = *m_state;
    TrackState* t = s.track(track);
    if (s.closed || !t) {
        return invalidArgument("no open track " + std::to_string(track));
    }
    if (!s.failure) {
        return s.failure;
    }
    if (sample.size == 0 || !sample.data || sample.size > k32BitLimit) {
        return invalidArgument("a sample needs between 1 byte and 4 GiB of data");
    }
    if (!sample.presentationTime.isNumeric()) {
        return invalidArgument("a sample needs a numeric presentation time");
    }
    const auto presentation = trackTicks(sample.presentationTime, t->timescale);
    const auto decode =
        sample.decodeTime.isNumeric() ? trackTicks(sample.decodeTime, t->timescale) : presentation;
    if (!presentation || !decode) {
        return invalidArgument("sample times of track " + std::to_string(track) +
                               " must lie within 2^60 ticks of zero");
    }
    SampleRecord record;
    record.presentationTime = *presentation;
    record.decodeTime = *decode;
    if (sample.duration.isNumeric()) {
        const auto duration = trackTicks(sample.duration, t->timescale);
        if (!duration || *duration < 0 || *duration > static_cast<std::int64_t>(k32BitLimit)) {
            return invalidArgument("a sample duration must be between 0 and 2^32 ticks");
        }
        record.duration = *duration;
    }
    if (!t->samples.empty()) {
        SampleRecord& previous = t->samples.back();
        const std::int64_t delta = record.decodeTime - previous.decodeTime;
        if (delta <= 0 || delta > static_cast<std::int64_t>(k32BitLimit)) {
            return invalidArgument("decode times of track " + std::to_string(track) + " must increase");
        }
    }
    record.sync = sample.sync;
    s.started = true;
    const std::uint8_t* data = sample.data;
    std::size_t size = sample.size;
    std::vector<std::uint8_t> converted;
    if (t->convertAnnexB && startsWithStartCode(data, size)) {
        auto lengthPrefixed = annexBToLengthPrefixed(data, size, t->hevc);
        if (!lengthPrefixed) {
            return lengthPrefixed.error();
        }
        converted = std::move(*lengthPrefixed);
        if (converted.empty()) {
            return invalidArgument("the access unit holds only parameter sets");
        }
        data = converted.data();
        size = converted.size();
    }
    record.size = static_cast<std::uint32_t>(size);
    if (Status st = s.addToChunk(*t, data, size, record.decodeTime); !st) {
        return st;
    }
    t->samples.push_back(record);
    return {};
}

Status MovieWriter::appendSample(TrackId track, const SampleInput& sample) {
    std::lock_guard lock(m_mutex);
    return appendSampleLocked(track, sample);
}

Status MovieWriter::appendTimedMetadataGroup(TrackId track, const TimedMetadataGroup& group) {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> bytes;
    {
        TrackState* t = m_state->track(track);
        if (m_state->closed || !t || t->kind != TrackKind::TimedMetadata) {
            return invalidArgument("no timed metadata track " + std::to_string(track));
        }
        if (!group.timeRange.start.isNumeric() || !group.timeRange.duration.isNumeric() ||
            group.timeRange.duration <= Time::zero()) {
            return invalidArgument("a timed metadata group needs a numeric time range of positive length");
        }
        auto encoded = t->metadataFormat.encodeSample(group.items);
        if (!encoded) {
            return encoded.error();
        }
        bytes = std::move(*encoded);
        if (bytes.empty()) {
            return invalidArgument("a timed metadata group needs at least one item");
        }
        if (!t->samples.empty()) {
            // A gap since the previous group is filled by a NULL box sample (unreferenced id 0).
            const SampleRecord& previous = t->samples.back();
            const auto start = trackTicks(group.timeRange.start, t->timescale);
            if (!start) {
                return invalidArgument("a timed metadata group must start within 2^60 ticks of zero");
            }
            const std::int64_t previousEnd = previous.decodeTime + previous.duration;
            if (*start < previousEnd) {
                return invalidArgument("timed metadata groups must not overlap");
            }
            if (*start - previousEnd > static_cast<std::int64_t>(k32BitLimit)) {
                return invalidArgument("timed metadata groups must not be more than 2^32 ticks apart");
            }
            if (*start > previousEnd) {
                static const std::uint8_t kNullBox[8] = {0, 0, 0, 8, 0, 0, 0, 0};
                SampleRecord gap{previousEnd, previousEnd, *start - previousEnd, 8, true};
                if (Status s = m_state->addToChunk(*t, kNullBox, sizeof kNullBox, gap.decodeTime); !s) {
                    return s;
                }
                t->samples.push_back(gap);
            }
        }
    }
    SampleInput input;
    input.data = bytes.data();
    input.size = bytes.size();
    input.presentationTime = group.timeRange.start;
    input.duration = group.timeRange.duration;
    return appendSampleLocked(track, input);
}

namespace {

struct MoovBuilder {
    const MovieWriter* owner;
    bool quickTime;
    std::int32_t movieTimescale;
    std::uint64_t chunkShift;  // added to every chunk offset (moov placed before mdat)
    std::uint64_t now;

    void fullBoxTimes(ByteWriter& w, bool wide) {
        w.uint(now, wide ? 8 : 4);
        w.uint(now, wide ? 8 : 4);
    }

    void mvhd(ByteWriter& w, std::uint64_t duration, TrackId nextTrackId) {
        const bool wide = duration > k32BitLimit;
        std::size_t box = w.beginFullBox(fourCC("mvhd"), wide ? 1 : 0, 0);
        fullBoxTimes(w, wide);
        w.u32(static_cast<std::uint64_t>(movieTimescale));
        w.uint(duration, wide ? 8 : 4);
        w.u32(0x00010000);
        w.u16(0x0100);
        w.zeros(10);
        writeMatrix(w, AffineTransform::identity());
        w.zeros(24);
        w.u32(nextTrackId);
        w.endBox(box);
    }

    void hdlr(ByteWriter& w, FourCC componentType, FourCC handler, const std::string& name) {
        std::size_t box = w.beginFullBox(fourCC("hdlr"), 0, 0);
        w.fourcc(quickTime ? componentType : 0);
        w.fourcc(handler);
        w.zeros(12);
        if (quickTime) {
            const std::string counted = name.substr(0, 255);
            w.u8(counted.size());
            w.text(counted);
        } else {
            w.text(name);
            w.u8(0);
        }
        w.endBox(box);
    }

    void trak(ByteWriter& w, const TrackState& t, const TrackTiming& timing) {
        std::size_t trak = w.beginBox(fourCC("trak"));
        const std::uint64_t trackDuration = timing.emptyEdit + timing.segmentDuration;
        const bool wide = trackDuration > k32BitLimit;
        std::size_t tkhd = w.beginFullBox(fourCC("tkhd"), wide ? 1 : 0, t.enabled ? 0x3 : 0x2);
        fullBoxTimes(w, wide);
        w.u32(t.id);
        w.u32(0);
        w.uint(trackDuration, wide ? 8 : 4);
        w.zeros(8);
        w.u16(0);  // layer
        w.u16(static_cast<std::uint16_t>(t.alternateGroup));
        w.u16(t.handlerType == fourCC("soun") ? 0x0100 : 0);
        w.u16(0);
        writeMatrix(w, t.transform);
        w.u32(static_cast<std::uint64_t>(std::llround(t.presentationSize.width * 65536.0)));
        w.u32(static_cast<std::uint64_t>(std::llround(t.presentationSize.height * 65536.0)));
        w.endBox(tkhd);

        if (!t.references.empty()) {
            std::size_t tref = w.beginBox(fourCC("tref"));
            for (const auto& [type, ids] : t.references) {
                std::size_t ref = w.beginBox(type);
                for (TrackId id : ids) {
                    w.u32(id);
                }
                w.endBox(ref);
            }
            w.endBox(tref);
        }
        if (!t.samples.empty()) {
            editList(w, timing);
        }
        mdia(w, t, timing);
        w.endBox(trak);
    }

    void editList(ByteWriter& w, const TrackTiming& timing) {
        const bool wide = timing.emptyEdit > k32BitLimit || timing.segmentDuration > k32BitLimit ||
                          timing.mediaTime > static_cast<std::int64_t>(INT32_MAX);
        std::size_t edts = w.beginBox(fourCC("edts"));
        std::size_t elst = w.beginFullBox(fourCC("elst"), wide ? 1 : 0, 0);
        w.u32(timing.emptyEdit > 0 ? 2 : 1);
        auto entry = [&](std::uint64_t duration, std::int64_t mediaTime) {
            w.uint(duration, wide ? 8 : 4);
            w.uint(static_cast<std::uint64_t>(mediaTime), wide ? 8 : 4);
            w.u32(0x00010000);
        };
        if (timing.emptyEdit > 0) {
            entry(timing.emptyEdit, -1);
        }
        entry(timing.segmentDuration, timing.mediaTime);
        w.endBox(elst);
        w.endBox(edts);
    }

    void mdia(ByteWriter& w, const TrackState& t, const TrackTiming& timing) {
        std::size_t mdia = w.beginBox(fourCC("mdia"));
        const bool wide = timing.mediaDuration > k32BitLimit;
        std::size_t mdhd = w.beginFullBox(fourCC("mdhd"), wide ? 1 : 0, 0);
        fullBoxTimes(w, wide);
        w.u32(static_cast<std::uint64_t>(t.timescale));
        w.uint(timing.mediaDuration, wide ? 8 : 4);
        w.u16(0x55C4);  // 'und'
        w.u16(0);
        w.endBox(mdhd);
        hdlr(w, fourCC("mhlr"), t.handlerType,
             t.handlerName.empty() ? defaultHandlerName(t.handlerType) : t.handlerName);
        minf(w, t, timing);
        w.endBox(mdia);
    }

    void mediaHeader(ByteWriter& w, const TrackState& t) {
        if (t.handlerType == fourCC("vide")) {
            std::size_t vmhd = w.beginFullBox(fourCC("vmhd"), 0, 1);
            w.zeros(8);
            w.endBox(vmhd);
        } else if (t.handlerType == fourCC("soun")) {
            std::size_t smhd = w.beginFullBox(fourCC("smhd"), 0, 0);
            w.zeros(4);
            w.endBox(smhd);
        } else if (quickTime) {
            std::size_t gmhd = w.beginBox(fourCC("gmhd"));
            std::size_t gmin = w.beginFullBox(fourCC("gmin"), 0, 0);
            w.u16(0x0040);
            w.u16(0x8000);
            w.u16(0x8000);
            w.u16(0x8000);
            w.u16(0);
            w.u16(0);
            w.endBox(gmin);
            w.endBox(gmhd);
        } else {
            w.endBox(w.beginFullBox(fourCC("nmhd"), 0, 0));
        }
    }

    void minf(ByteWriter& w, const TrackState& t, const TrackTiming& timing) {
        std::size_t minf = w.beginBox(fourCC("minf"));
        mediaHeader(w, t);
        if (quickTime) {
            hdlr(w, fourCC("dhlr"), fourCC("url "), "Core Media Data Handler");
        }
        std::size_t dinf = w.beginBox(fourCC("dinf"));
        std::size_t dref = w.beginFullBox(fourCC("dref"), 0, 0);
        w.u32(1);
        w.endBox(w.beginFullBox(fourCC("url "), 0, 1));
        w.endBox(dref);
        w.endBox(dinf);
        stbl(w, t, timing);
        w.endBox(minf);
    }

    void stbl(ByteWriter& w, const TrackState& t, const TrackTiming& timing) {
        std::size_t stbl = w.beginBox(fourCC("stbl"));
        std::size_t stsd = w.beginFullBox(fourCC("stsd"), 0, 0);
        w.u32(1);
        w.bytes(t.sampleEntry);
        w.endBox(stsd);

        // stts: runs of equal deltas.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        for (std::uint32_t delta : timing.deltas) {
            if (!runs.empty() && runs.back().second == delta) {
                ++runs.back().first;
            } else {
                runs.emplace_back(1, delta);
            }
        }
        std::size_t stts = w.beginFullBox(fourCC("stts"), 0, 0);
        w.u32(runs.size());
        for (const auto& [count, delta] : runs) {
            w.u32(count);
            w.u32(delta);
        }
        w.endBox(stts);

        if (!timing.compositionOffsets.empty()) {
            std::vector<std::pair<std::uint32_t, std::int64_t>> offsets;
            for (std::int64_t offset : timing.compositionOffsets) {
                if (!offsets.empty() && offsets.back().second == offset) {
                    ++offsets.back().first;
                } else {
                    offsets.emplace_back(1, offset);
                }
            }
            std::size_t ctts = w.beginFullBox(fourCC("ctts"), 0, 0);
            w.u32(offsets.size());
            for (const auto& [count, offset] : offsets) {
                w.u32(count);
                w.u32(static_cast<std::uint64_t>(offset));
            }
            w.endBox(ctts);
        }

        const bool allSync =
            std::all_of(t.samples.begin(), t.samples.end(), [](const auto& s) { return s.sync; });
        if (!allSync && t.kind != TrackKind::TimedMetadata) {
            std::size_t stss = w.beginFullBox(fourCC("stss"), 0, 0);
            const auto count =
                std::count_if(t.samples.begin(), t.samples.end(), [](const auto& s) { return s.sync; });
            w.u32(static_cast<std::uint64_t>(count));
            for (std::size_t i = 0; i < t.samples.size(); ++i) {
                if (t.samples[i].sync) {
                    w.u32(i + 1);
                }
            }
            w.endBox(stss);
        }

        // stsc: runs of chunks with the same sample count.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chunkRuns;  // (first chunk, samples per chunk)
        for (std::size_t i = 0; i < t.chunks.size(); ++i) {
            if (chunkRuns.empty() || chunkRuns.back().second != t.chunks[i].sampleCount) {
                chunkRuns.emplace_back(static_cast<std::uint32_t>(i + 1), t.chunks[i].sampleCount);
            }
        }
        std::size_t stsc = w.beginFullBox(fourCC("stsc"), 0, 0);
        w.u32(chunkRuns.size());
        for (const auto& [first, perChunk] : chunkRuns) {
            w.u32(first);
            w.u32(perChunk);
            w.u32(1);
        }
        w.endBox(stsc);

        const bool constantSize =
            !t.samples.empty() && std::all_of(t.samples.begin(), t.samples.end(),
                                              [&](const auto& s) { return s.size == t.samples[0].size; });
        std::size_t stsz = w.beginFullBox(fourCC("stsz"), 0, 0);
        w.u32(constantSize ? t.samples[0].size : 0);
        w.u32(t.samples.size());
        if (!constantSize) {
            for (const auto& s : t.samples) {
                w.u32(s.size);
            }
        }
        w.endBox(stsz);

        const bool wide = std::any_of(t.chunks.begin(), t.chunks.end(),
                                      [&](const auto& c) { return c.offset + chunkShift > k32BitLimit; });
        std::size_t stco = w.beginFullBox(fourCC(wide ? "co64" : "stco"), 0, 0);
        w.u32(t.chunks.size());
        for (const auto& chunk : t.chunks) {
            w.uint(chunk.offset + chunkShift, wide ? 8 : 4);
        }
        w.endBox(stco);
        w.endBox(stbl);
    }

    void movieMetadata(ByteWriter& w, const std::vector<MetadataItem>& items) {
        std::vector<const MetadataItem*> mdta, udta;
        for (const auto& item : items) {
            (item.keySpace == kMetadataKeySpaceQuickTimeUserData ? udta : mdta).push_back(&item);
        }
        if (!mdta.empty()) {
            // QuickTime-style meta: no version/flags word, so every reader finds hdlr right away.
            std::size_t meta = w.beginBox(fourCC("meta"));
            std::size_t hdlrBox = w.beginFullBox(fourCC("hdlr"), 0, 0);
            w.u32(0);
            w.fourcc(fourCC("mdta"));
            w.zeros(12);
            w.u8(0);
            w.endBox(hdlrBox);
            std::size_t keys = w.beginFullBox(fourCC("keys"), 0, 0);
            w.u32(mdta.size());
            for (const MetadataItem* item : mdta) {
                w.u32(8 + item->key.size());
                w.fourcc(fourCC("mdta"));
                w.text(item->key);
            }
            w.endBox(keys);
            std::size_t ilst = w.beginBox(fourCC("ilst"));
            for (std::size_t i = 0; i < mdta.size(); ++i) {
                const MetadataItem& item = *mdta[i];
                auto value = encodeMetadataValue(item.value, item.dataType);  // checked by setMetadata
                std::size_t entry = w.beginBox(static_cast<FourCC>(i + 1));
                std::size_t data = w.beginBox(fourCC("data"));
                w.u32(wellKnownTypeCode(item.dataType).value_or(0));
                w.u16(item.country);
                w.u16(item.language);
                if (value) {
                    w.bytes(*value);
                }
                w.endBox(data);
                w.endBox(entry);
            }
            w.endBox(ilst);
            w.endBox(meta);
        }
        if (!udta.empty()) {
            std::size_t box = w.beginBox(fourCC("udta"));
            for (const MetadataItem* item : udta) {
                const bool copyright = item->key.size() == 5;  // "©" in UTF-8 + three characters
                const FourCC type =
                    copyright ? (0xA9u << 24) | (fourCCFromString(" " + item->key.substr(2)) & 0xFFFFFF)
                              : fourCCFromString(item->key);
                std::size_t entry = w.beginBox(type);
                if (const std::string* text = item->stringValue(); text && (type >> 24) == 0xA9) {
                    w.u16(text->size());
                    w.u16(item->language);
                    w.text(*text);
                } else if (text) {
                    w.text(*text);
                } else {
                    w.bytes(std::get<std::vector<std::uint8_t>>(item->value));
                }
                w.endBox(entry);
            }
            w.endBox(box);
        }
    }

    std::vector<std::uint8_t> build(const std::vector<TrackState>& tracks,
                                    const std::vector<TrackTiming>& timings,
                                    const std::vector<MetadataItem>& metadata) {
        std::vector<std::uint8_t> out;
        ByteWriter w(out);
        std::uint64_t duration = 0;
        for (const auto& timing : timings) {
            duration = std::max(duration, timing.emptyEdit + timing.segmentDuration);
        }
        std::size_t moov = w.beginBox(fourCC("moov"));
        mvhd(w, duration, static_cast<TrackId>(tracks.size() + 1));
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            trak(w, tracks[i], timings[i]);
        }
        movieMetadata(w, metadata);
        w.endBox(moov);
        return out;
    }
};

}  // namespace

Status MovieWriter::finish() {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.closed) {
        return invalidArgument("the writer has already finished or been cancelled");
    }
    auto fail = [&s](const Error& error) -> Status {
        s.closed = true;
        (void)s.file.close();  // the file is discarded; the first failure is the one to report
        ::unlink(s.temporaryPath.c_str());
        return error;
    };
    if (!s.failure) {
        return fail(s.failure.error());
    }
    for (auto& t : s.tracks) {
        if (Status st = s.flushChunk(t); !st) {
            return fail(st.error());
        }
    }
    std::vector<TrackTiming> timings;
    for (const auto& t : s.tracks) {
        auto timing = computeTrackTiming(t.samples, t.timescale, s.movieTimescale, s.presentationEnd, t.id);
        if (!timing) {
            return fail(timing.error());
        }
        timings.push_back(std::move(*timing));
    }

    // Patch the mdat header; past 4 GiB the 'wide' box becomes the 64-bit size field.
    const std::uint64_t mdatStart = s.mdatHeaderOffset;
    const std::uint64_t mdatSize = s.writeOffset - (mdatStart + 8);
    std::vector<std::uint8_t> header;
    ByteWriter hw(header);
    if (mdatSize > k32BitLimit) {
        hw.u32(1);
        hw.fourcc(fourCC("mdat"));
        hw.u64(mdatSize + 8);
    } else {
        hw.u32(8);
        hw.fourcc(fourCC("wide"));
        hw.u32(mdatSize);
        hw.fourcc(fourCC("mdat"));
    }
    if (Status st = writeAll(s.file, header.data(), header.size(), mdatStart); !st) {
        return fail(st.error());
    }

    const auto created = s.creationTime.value_or(std::chrono::system_clock::now());
    const std::int64_t unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(created.time_since_epoch()).count();
    // The movie clock starts in 1904; nothing earlier can be written.
    const auto movieSeconds = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, unixSeconds + static_cast<std::int64_t>(kMovieEpochOffset)));
    MoovBuilder builder{this, s.quickTime(), s.movieTimescale, 0, movieSeconds};
    std::string finalTemporary = s.temporaryPath;
    if (!s.fastStart) {
        const std::vector<std::uint8_t> moov = builder.build(s.tracks, timings, s.metadata);
        if (Status st = s.append(moov.data(), moov.size()); !st) {
            return fail(st.error());
        }
    } else {
        // moov goes between ftyp and the media data; its size shifts every chunk offset, and the
        // shift can switch stco to co64, so build until the size settles.
        std::vector<std::uint8_t> moov;
        for (int pass = 0; pass < 4; ++pass) {
            builder.chunkShift = moov.size();
            moov = builder.build(s.tracks, timings, s.metadata);
            if (moov.size() == builder.chunkShift) {
                break;
            }
        }
        auto finalFile = FileManager::createTemporarySibling(m_path, O_WRONLY);
        if (!finalFile) {
            return fail(writerError(kQuickTimeErrorIO, finalFile.error().localizedDescription()));
        }
        finalTemporary = finalFile->path;
        FileDescriptor* out = &finalFile->file;
        Status copied = [&]() -> Status {
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(mdatStart));
            if (Status st = readBack(s.file, buffer.data(), buffer.size(), 0, "file type box"); !st) {
                return st;
            }
            if (Status st = writeAll(*out, buffer.data(), buffer.size(), 0); !st) {
                return st;
            }
            if (Status st = writeAll(*out, moov.data(), moov.size(), mdatStart); !st) {
                return st;
            }
            buffer.resize(kMaxChunkBytes);
            for (std::uint64_t at = mdatStart; at < s.writeOffset;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), s.writeOffset - at));
                if (Status st = readBack(s.file, buffer.data(), n, at, "media data"); !st) {
                    return st;
                }
                if (Status st = writeAll(*out, buffer.data(), n, at + moov.size()); !st) {
                    return st;
                }
                at += n;
            }
            if (!out->sync() || !out->close()) {
                return writerError(kQuickTimeErrorIO, "cannot flush the movie");
            }
            return {};
        }();
        (void)out->close();  // already closed unless the copy failed
        if (!copied) {
            ::unlink(finalTemporary.c_str());
            return fail(copied.error());
        }
        ::unlink(s.temporaryPath.c_str());
    }
    if (!s.fastStart && (!s.file.sync() || !s.file.close())) {
        return fail(writerError(kQuickTimeErrorIO, "cannot flush the movie"));
    }
    (void)s.file.close();  // the fast-start copy replaced it; nothing of it is kept
    s.closed = true;
    if (::rename(finalTemporary.c_str(), m_path.c_str()) != 0) {
        Error e = posixError(errno, "cannot move the movie into place at " + m_path);
        ::unlink(finalTemporary.c_str());
        return writerError(kQuickTimeErrorIO, e.localizedDescription());
    }
    return {};
}

void MovieWriter::cancel() {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.closed) {
        return;
    }
    s.closed = true;
    (void)s.file.close();  // the file is removed; a late write error does not matter
    ::unlink(s.temporaryPath.c_str());
}

}  // namespace korvane::quicktime
