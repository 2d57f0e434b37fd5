/*
 * Streams samples of several tracks into a temporary file, then adds the movie box that indexes
 * them and renames the result to its destination. Tracks are declared first, because the first
 * sample closes the track list. Samples then pass through one append routine that converts their
 * times to track ticks, hands the bytes to the media writer and records an entry in the track's
 * table. Finishing flushes the pending chunks, derives timings from those tables and builds the
 * movie box from both. The shared state sits behind one mutex, and its closed flag makes finishing
 * and cancelling final.
 */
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
#include "platform/quicktime/FastStart.h"
#include "platform/quicktime/FileTypeBoxes.h"
#include "platform/quicktime/MediaDataWriter.h"
#include "platform/quicktime/Movie.h"
#include "platform/quicktime/MovieBoxBuilder.h"
#include "platform/quicktime/ParameterSets.h"
#include "platform/quicktime/QuickTimeError.h"
#include "platform/quicktime/TrackTiming.h"
#include "platform/quicktime/WriterSampleEntries.h"
#include "platform/quicktime/WriterTrack.h"

namespace korvane::quicktime {

namespace {

// Sample times stay within ±2^60 ticks of the track's timescale (36 years at a nanosecond tick):
// beyond any movie, yet small enough that the sums and differences finish() takes of a few of
// them and 32-bit durations cannot leave 64 bits, whatever times a copied source hands us.
constexpr std::int64_t kMaxSampleTicks = std::int64_t{1} << 60;
// Seconds from 1904-01-01 (the movie epoch) to 1970-01-01.
constexpr std::uint64_t kMovieEpochOffset = 2082844800ull;

// The ftyp of a movie of `fileType`.
Box fileTypeBox(MovieFileType fileType) {
    auto body = std::make_unique<FileTypeBody>();
    if (fileType == MovieFileType::QuickTime) {
        body->majorBrand = fourCC("qt  ");
        body->compatibleBrands = {fourCC("qt  ")};
    } else {
        body->majorBrand = fourCC("isom");
        body->minorVersion = 0x200;
        body->compatibleBrands = {fourCC("isom"), fourCC("iso2"), fourCC("mp41")};
    }
    return makeBox(fourCC("ftyp"), std::move(body));
}

// `time` in ticks of `timescale`, when it is numeric and within kMaxSampleTicks.
std::optional<std::int64_t> trackTicks(const Time& time, std::int32_t timescale) {
    // The limit is checked after conversion because it is counted in track ticks, not seconds.
    // Both ends are inclusive, and a conversion that yields no numeric time is reported the same
    // way as one out of range.
    const Time converted = time.convertScale(timescale);
    if (!converted.isNumeric() || converted.value > kMaxSampleTicks || converted.value < -kMaxSampleTicks) {
        return std::nullopt;
    }
    return converted.value;
}

}  // namespace

// Everything a writer accumulates between create() and finish(). Apart from create(), which fills
// it before the writer exists, its users hold m_mutex while they touch it.
struct MovieWriter::State {
    MovieFileType fileType = MovieFileType::QuickTime;
    std::string temporaryPath;
    // Owns the temporary file's descriptor. Its failure() keeps an earlier write error, which
    // appending and finishing both look at before going on.
    MediaDataWriter media;
    std::optional<std::chrono::system_clock::time_point> creationTime;  // now, when absent
    // Once set it is not cleared. Whoever sets it also takes over closing and removing the
    // temporary file, so the destructor's cancel() has nothing left to do.
    bool closed = false;                                                // finished or cancelled
    bool started = false;                                               // a sample was appended
    bool fastStart = false;
    std::int32_t movieTimescale = 600;
    // Left empty, it reaches the timing computation as empty, and no common end is imposed on the
    // tracks.
    std::optional<Time> presentationEnd;
    std::vector<MetadataItem> metadata;
    std::vector<TrackState> tracks;

    bool quickTime() const { return fileType == MovieFileType::QuickTime; }

    // Finds a track by identifier, or returns null for an unknown one, which callers turn into an
    // error. The pointer goes into the vector, so it must not be kept across a call that adds a
    // track.
    TrackState* track(TrackId id) {
        for (auto& t : tracks) {
            if (t.id == id) {
                return &t;
            }
        }
        return nullptr;
    }
};

MovieWriter::MovieWriter(std::string path, std::unique_ptr<State> state)
    : m_path(std::move(path)), m_state(std::move(state)) {}

// After finish() or an earlier cancel() this does nothing, so a movie already moved into place is
// left alone.
MovieWriter::~MovieWriter() {
    cancel();
}

// Opens the temporary file next to the destination, so that the later rename stays within one
// directory, and writes the ftyp box at once. The destination path itself is not touched here.
Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const std::string& path, MovieFileType fileType,
                                                         const Options& options) {
    auto state = std::make_unique<State>();
    state->creationTime = options.creationTime;
    state->fileType = fileType;
    // Opened for reading as well as writing because a fast-start finish copies the media data back
    // out of this file.
    auto file = FileManager::createTemporarySibling(path, O_RDWR);
    if (!file) {
        return quickTimeError(kQuickTimeErrorIO, "cannot create a movie at " + path + ": " +
                                                     file.error().localizedDescription());
    }
    state->temporaryPath = file->path;
    state->media = MediaDataWriter(std::move(file->file));
    Status s = state->media.begin(boxBytes(fileTypeBox(fileType)));
    // The writer is built before the status of begin() is examined, so that cancel() can close and
    // remove the temporary file on failure. Plain new is needed because the constructor is private
    // and out of reach of make_unique.
    std::unique_ptr<MovieWriter> writer(new MovieWriter(path, std::move(state)));
    if (!s) {
        writer->cancel();
        return s.error();
    }
    return writer;
}

// Checks the settings, obtains a decoder configuration record and stores the finished sample entry
// with the new track. Failures return before the track is pushed, so a refused call leaves the
// track list unchanged.
Result<TrackId> MovieWriter::addVideoTrack(const VideoTrackSettings& settings) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || m_state->started) {
        return invalidArgument("video tracks are added before the first sample");
    }
    // The upper bound of 65535 matches the 16-bit width and height fields of a visual sample
    // entry.
    if (settings.width <= 0 || settings.height <= 0 || settings.width > 0xFFFF || settings.height > 0xFFFF ||
        settings.timescale <= 0) {
        return invalidArgument("a video track needs a positive size and timescale");
    }
    const bool hevc = settings.codec == VideoCodec::HEVC;
    const auto& config = settings.decoderConfiguration;
    std::vector<std::uint8_t> record;
    bool annexB = false;
    // Start codes are tested first: Annex B parameter sets have to be turned into a record,
    // whereas an existing record is stored byte for byte.
    if (startsWithStartCode(config.data(), config.size())) {
        auto made = hevc ? makeHevcConfiguration(config.data(), config.size())
                         : makeAvcConfiguration(config.data(), config.size());
        if (!made) {
            return made.error();
        }
        record = std::move(*made);
        // Remembered for the samples: appendSampleLocked() converts start codes to length prefixes
        // only for tracks configured this way. With a ready-made record, samples are written
        // exactly as given.
        annexB = true;
    } else if (!config.empty() && config[0] == 1 && config.size() >= (hevc ? 23u : 7u)) {
        // A record whose lengths run past its end would be copied into the file for every reader to trip on.
        auto nals = hevc ? hevcConfigurationNalUnits(config.data(), config.size())
                         : avcConfigurationNalUnits(config.data(), config.size());
        // The parsed NAL units serve purely as a check and are then dropped; the record is stored
        // as it came.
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
    // Both dimensions must be positive for the given size to count. With a coded size of 1920 by
    // 1080, a presentation size of 1440 by 0 is ignored as a whole and the track shows at 1920 by
    // 1080.
    t.presentationSize =
        settings.presentationSize.width > 0 && settings.presentationSize.height > 0
            ? settings.presentationSize
            : Size{static_cast<double>(settings.width), static_cast<double>(settings.height)};
    t.convertAnnexB = annexB;
    t.hevc = hevc;
    t.sampleEntry = boxBytes(videoSampleEntry(hevc, settings.width, settings.height, record));

    // Identifiers are positions plus one, so the first track gets 1 and the third gets 3. They
    // stay unique because tracks are never removed from the list.
    t.id = static_cast<TrackId>(m_state->tracks.size() + 1);
    m_state->tracks.push_back(std::move(t));
    return m_state->tracks.back().id;
}

// Takes a sample entry built elsewhere and keeps its bytes unchanged, so its inner boxes are not
// examined. Only the outer size is verified.
Result<TrackId> MovieWriter::addPassthroughTrack(const PassthroughTrackSettings& settings) {
    std::lock_guard lock(m_mutex);
    if (m_state->closed || m_state->started) {
        return invalidArgument("tracks are added before the first sample");
    }
    if (settings.timescale <= 0 || settings.handlerType == 0) {
        return invalidArgument("a passthrough track needs a handler type and a positive timescale");
    }
    ByteReader r(settings.sampleEntry.data(), settings.sampleEntry.size());
    // The first four bytes of a box are its big-endian size, which must equal the length of the
    // vector: an entry of 100 bytes has to start with 00 00 00 64. The 16-byte minimum covers the
    // box header plus the reserved bytes and data reference index that open a sample entry.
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
    // Kept with the track because appendTimedMetadataGroup() encodes the items of later groups
    // against this same description.
    t.metadataFormat = format;
    // Building the entry can fail. The track is still a local at this point, so returning drops it
    // without using up an identifier.
    auto entry = metadataSampleEntry(format);
    if (!entry) {
        return entry.error();
    }
    t.sampleEntry = boxBytes(*entry);
    t.id = static_cast<TrackId>(m_state->tracks.size() + 1);
    m_state->tracks.push_back(std::move(t));
    return m_state->tracks.back().id;
}

// Records the reference on the source track, grouped by type, with targets in the order they were
// added. Both tracks must already exist, but unlike adding tracks this is still allowed after
// samples have arrived, until the writer closes.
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
    // Read when finish() computes the timings and builds the movie box, so the last value set
    // before then applies to the whole movie, including samples appended earlier.
    m_state->movieTimescale = timescale;
    return {};
}

Status MovieWriter::setPresentationEnd(Time end) {
    std::lock_guard lock(m_mutex);
    // Zero is accepted; negative and non-numeric times are refused.
    if (m_state->closed || !end.isNumeric() || end < Time::zero()) {
        return invalidArgument("the presentation end must be a time from the movie's start");
    }
    m_state->presentationEnd = end;
    return {};
}

// Validates the whole list before storing it, so that a bad item is reported here rather than
// while the movie is being finished. A successful call replaces the earlier list, and a failed one
// leaves it as it was.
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
            // User data items skip the checks below, which concern data types of the mdta key
            // space.
            continue;
        }
        if (item.keySpace != kMetadataKeySpaceQuickTimeMetadata || item.key.empty()) {
            return invalidArgument("metadata item '" + item.identifier() + "' needs key space mdta or udta");
        }
        if (!wellKnownTypeCode(item.dataType)) {
            return invalidArgument("metadata data type '" + item.dataType + "' has no well-known type code");
        }
        // A trial run whose bytes are thrown away: it proves that the value fits its declared data
        // type.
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

// Builds the AAC sample entry from the caller's fields and then treats the track as passthrough,
// so its frames are stored without conversion.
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
    // One tick is one audio sample, so at 44100 Hz a frame of 1024 samples lasts exactly 1024
    // ticks and no rounding error builds up.
    t.timescale = settings.sampleRate;
    t.sampleEntry = boxBytes(aacSampleEntry(AacEntryFields{settings.audioSpecificConfig, settings.sampleRate,
                                                           settings.channelCount, settings.averageBitRate,
                                                           settings.maxBitRate, settings.bufferSize}));
    t.id = static_cast<TrackId>(m_state->tracks.size() + 1);
    m_state->tracks.push_back(std::move(t));
    return m_state->tracks.back().id;
}

// Does the work of appendSample() and of the last step of appendTimedMetadataGroup(). It takes no
// lock itself: both callers already hold m_mutex, which is not recursive.
Status MovieWriter::appendSampleLocked(TrackId track, const SampleInput& sample) {
    State& s = *m_state;
    TrackState* t = s.track(track);
    if (s.closed || !t) {
        return invalidArgument("no open track " + std::to_string(track));
    }
    // A failed write is permanent. Later samples get the same error back, because the media data
    // on disk can no longer be relied on to match the tables.
    if (!s.media.failure()) {
        return s.media.failure();
    }
    if (sample.size == 0 || !sample.data || sample.size > k32BitLimit) {
        return invalidArgument("a sample needs between 1 byte and 4 GiB of data");
    }
    if (!sample.presentationTime.isNumeric()) {
        return invalidArgument("a sample needs a numeric presentation time");
    }
    const auto presentation = trackTicks(sample.presentationTime, t->timescale);
    // A missing decode time falls back to the presentation time already converted, so the two are
    // equal to the tick.
    const auto decode =
        sample.decodeTime.isNumeric() ? trackTicks(sample.decodeTime, t->timescale) : presentation;
    if (!presentation || !decode) {
        return invalidArgument("sample times of track " + std::to_string(track) +
                               " must lie within 2^60 ticks of zero");
    }
    SampleRecord record;
    record.presentationTime = *presentation;
    record.decodeTime = *decode;
    // Without a numeric duration the record keeps its default, and the real length is worked out
    // at finish() from the neighbouring samples.
    if (sample.duration.isNumeric()) {
        const auto duration = trackTicks(sample.duration, t->timescale);
        if (!duration || *duration < 0 || *duration > static_cast<std::int64_t>(k32BitLimit)) {
            return invalidArgument("a sample duration must be between 0 and 2^32 ticks");
        }
        record.duration = *duration;
    }
    if (!t->samples.empty()) {
        SampleRecord& previous = t->samples.back();
        // Order is judged in ticks after rounding, so distinct times can still collide. At
        // timescale 600, 1 ms is 0.6 ticks and 2 ms is 1.2 ticks; both round to 1, the difference
        // is 0 and the second sample is refused. The upper limit keeps the gap within a 32-bit
        // sample duration.
        const std::int64_t delta = record.decodeTime - previous.decodeTime;
        if (delta <= 0 || delta > static_cast<std::int64_t>(k32BitLimit)) {
            return invalidArgument("decode times of track " + std::to_string(track) + " must increase");
        }
    }
    record.sync = sample.sync;
    // From here on the track list is frozen, even if the conversion or the write below fails.
    s.started = true;
    const std::uint8_t* data = sample.data;
    std::size_t size = sample.size;
    std::vector<std::uint8_t> converted;
    // Conversion is decided per sample: on an Annex B track, data that does not begin with a start
    // code passes through as it is.
    if (t->convertAnnexB && startsWithStartCode(data, size)) {
        auto lengthPrefixed = annexBToLengthPrefixed(data, size, t->hevc);
        if (!lengthPrefixed) {
            return lengthPrefixed.error();
        }
        converted = std::move(*lengthPrefixed);
        if (converted.empty()) {
            return invalidArgument("the access unit holds only parameter sets");
        }
        // The pointer now refers to the local vector, which outlives the write below.
        data = converted.data();
        size = converted.size();
    }
    // The size table must describe the bytes actually stored, so this is the size after
    // conversion, not the one the caller passed.
    record.size = static_cast<std::uint32_t>(size);
    if (Status st = s.media.addSample(*t, data, size, record.decodeTime); !st) {
        return st;
    }
    // Recorded only after the media writer has accepted the bytes, so a failed write leaves no
    // table entry without data.
    t->samples.push_back(record);
    return {};
}

Status MovieWriter::appendSample(TrackId track, const SampleInput& sample) {
    std::lock_guard lock(m_mutex);
    return appendSampleLocked(track, sample);
}

// Encodes the group, fills any hole since the previous sample and then appends the result like an
// ordinary sample. The lock is held throughout, so no other thread can slip a sample in between
// the filler and the group.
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
            // Groups must follow one another in ticks. If the previous one starts at 0 and lasts
            // 300, a start of 299 overlaps, 300 follows on directly, and 600 leaves a hole to be
            // filled.
            const std::int64_t previousEnd = previous.decodeTime + previous.duration;
            if (*start < previousEnd) {
                return invalidArgument("timed metadata groups must not overlap");
            }
            if (*start - previousEnd > static_cast<std::int64_t>(k32BitLimit)) {
                return invalidArgument("timed metadata groups must not be more than 2^32 ticks apart");
            }
            if (*start > previousEnd) {
                static const std::uint8_t kNullBox[8] = {0, 0, 0, 8, 0, 0, 0, 0};
                // The filler starts where the previous sample ended and lasts up to the new group:
                // with an end of 300 and a start of 600 it sits at 300 for 300 ticks. That makes
                // the group's decode time follow without a break.
                SampleRecord gap{previousEnd, previousEnd, *start - previousEnd, 8, true};
                if (Status s = m_state->media.addSample(*t, kNullBox, sizeof kNullBox, gap.decodeTime); !s) {
                    return s;
                }
                t->samples.push_back(gap);
            }
        }
    }
    // The decode time is left unset, so it equals the group's start. The input borrows the encoded
    // bytes, which is why they are declared outside the block above.
    SampleInput input;
    input.data = bytes.data();
    input.size = bytes.size();
    input.presentationTime = group.timeRange.start;
    input.duration = group.timeRange.duration;
    return appendSampleLocked(track, input);
}

// Completes the movie in a fixed order: flush the chunks, compute timings, finish the media data,
// write moov, rename. The writer ends up closed whether this succeeds or fails, so a failed finish
// cannot be retried.
Status MovieWriter::finish() {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.closed) {
        return invalidArgument("the writer has already finished or been cancelled");
    }
    // Shared exit for errors before the rename. It marks the writer closed and removes the
    // streaming file itself, since cancel() will return early afterwards.
    auto fail = [&s](const Error& error) -> Status {
        s.closed = true;
        (void)s.media.file().close();  // the file is discarded; the first failure is the one to report
        ::unlink(s.temporaryPath.c_str());
        return error;
    };
    if (!s.media.failure()) {
        return fail(s.media.failure().error());
    }
    // Pending chunks have to reach the file before moov is built, because moov records where the
    // chunks lie.
    for (auto& t : s.tracks) {
        if (Status st = s.media.flushChunk(t); !st) {
            return fail(st.error());
        }
    }
    std::vector<TrackTiming> timings;
    for (const auto& t : s.tracks) {
        // One timing is produced per track in track order; the movie box builder receives both
        // lists and relies on them lining up.
        auto timing = computeTrackTiming(t.samples, t.timescale, s.movieTimescale, s.presentationEnd, t.id);
        if (!timing) {
            return fail(timing.error());
        }
        timings.push_back(std::move(*timing));
    }

    if (Status st = s.media.finish(); !st) {
        return fail(st.error());
    }

    const auto created = s.creationTime.value_or(std::chrono::system_clock::now());
    const std::int64_t unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(created.time_since_epoch()).count();
    // The movie clock starts in 1904; nothing earlier can be written.
    const auto movieSeconds = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, unixSeconds + static_cast<std::int64_t>(kMovieEpochOffset)));
    // The shift says how far the media data will move from its place in the streaming file. It is
    // a parameter because the fast-start path has to build the box for a layout that differs from
    // the one on disk.
    auto buildMoov = [&](std::uint64_t chunkShift) {
        const MovieBoxSettings settings{s.quickTime(), s.movieTimescale, movieSeconds, chunkShift};
        return boxBytes(buildMovieBox(s.tracks, timings, s.metadata, settings));
    };
    std::string finalTemporary = s.temporaryPath;
    if (!s.fastStart) {
        // Here moov goes behind the media data, which stays where it was written, so the shift is
        // 0.
        const std::vector<std::uint8_t> moov = buildMoov(0);
        if (Status st = s.media.append(moov.data(), moov.size()); !st) {
            return fail(st.error());
        }
    } else {
        // With moov in front, the chunk positions depend on the length of moov itself. The builder
        // is therefore passed in place of finished bytes, so it can be run for the shift that
        // results.
        const std::vector<std::uint8_t> moov = settledMovieBox(buildMoov);
        // A second temporary file, which only needs write access. Until the copy succeeds, two
        // files exist beside the destination, and the error paths must remove both.
        auto finalFile = FileManager::createTemporarySibling(m_path, O_WRONLY);
        if (!finalFile) {
            return fail(ioError(finalFile.error()));
        }
        finalTemporary = finalFile->path;
        FileDescriptor* out = &finalFile->file;
        const Status copied =
            writeFastStartFile(s.media.file(), s.media.mediaStart(), s.media.end(), moov, *out);
        (void)out->close();  // already closed unless the copy failed
        if (!copied) {
            ::unlink(finalTemporary.c_str());
            return fail(copied.error());
        }
        ::unlink(s.temporaryPath.c_str());
    }
    // Without fast start the streaming file becomes the movie, so errors from sync and close count
    // and must surface before the rename.
    if (!s.fastStart && (!s.media.file().sync() || !s.media.file().close())) {
        return fail(quickTimeError(kQuickTimeErrorIO, "cannot flush the movie"));
    }
    (void)s.media.file().close();  // the fast-start copy replaced it; nothing of it is kept
    s.closed = true;
    // Renaming replaces an existing file at the destination in one step, so readers see either the
    // old file or the complete new one.
    if (::rename(finalTemporary.c_str(), m_path.c_str()) != 0) {
        // The error is built before unlink() runs, since that call may overwrite errno.
        Error e = posixError(errno, "cannot move the movie into place at " + m_path);
        ::unlink(finalTemporary.c_str());
        return ioError(e);
    }
    return {};
}

// Takes the same lock as the other calls, so it waits for an append or finish in progress. If
// finish() got there first, the closed flag turns this into a no-op.
void MovieWriter::cancel() {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.closed) {
        return;
    }
    s.closed = true;
    (void)s.media.file().close();  // the file is removed; a late write error does not matter
    ::unlink(s.temporaryPath.c_str());
}

}  // namespace korvane::quicktime
