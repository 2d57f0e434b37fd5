/*
 * Reads the samples of a movie file's or composition's tracks, still compressed or decoded, one
 * buffer per call. A reader is made on its source, given outputs, then started; starting makes
 * each output open its own demuxer, decoder or segment reader. The caller then pulls from each
 * output until it returns null. Outputs find their reader through a weak pointer and report their
 * end or failure to it, and from these reports the reader derives one status for all of them. That
 * status in turn gates every pull, so a failure or a cancel stops the other outputs too.
 */
#include "platform/media/AssetReader.h"

#include <algorithm>
#include <cmath>

#include "platform/media/AudioDecoder.h"
#include "platform/media/CompositionSource.h"
#include "platform/media/Demuxer.h"
#include "platform/media/VideoDecoder.h"

namespace korvane {

using media_detail::framePts;
using media_detail::risingDecodeTimestamp;
using media_detail::streamTimestamp;
using media_detail::timeFromStream;

AssetReaderTrackOutputPtr AssetReaderTrackOutput::make(AssetTrackPtr track,
                                                       std::optional<ReaderOutputSettings> settings) {
    return AssetReaderTrackOutputPtr(new AssetReaderTrackOutput(std::move(track), settings));
}

AssetReaderTrackOutput::AssetReaderTrackOutput(AssetTrackPtr track,
                                               std::optional<ReaderOutputSettings> settings)
    : m_track(std::move(track)), m_settings(settings) {}

AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

// Settings decide the path: with them pictures are decoded across the segments, without them the
// stored samples are handed on. Sound can be decoded from a plain file but not here, so it is
// refused at start.
Status AssetReaderTrackOutput::startOnComposition(const std::vector<CompositionTrackSegment>& segments,
                                                  const TimeRange& range) {
    if (m_settings) {
        if (m_track->mediaType() != MediaType::Video) {
            return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed,
                         "decoded output of a composition needs a video track, track " +
                             std::to_string(m_track->trackID()) + " is " +
                             mediaTypeName(m_track->mediaType()));
        }
        auto frames = media_detail::SegmentFrameReader::open(segments, range, m_settings->pixelFormat);
        if (!frames) {
            return frames.error();
        }
        m_segmentFrames = std::move(frames.value());
        m_segmentFrames->setSkippedPictureHandler(m_skippedPicture);
        return {};
    }
    auto samples = media_detail::SegmentSampleReader::open(segments, range);
    if (!samples) {
        return samples.error();
    }
    m_segmentSamples = std::move(samples.value());
    return {};
}

Status AssetReaderTrackOutput::openDemuxer(const std::string& path) {
    auto demuxer = media_detail::StreamDemuxer::open(path, m_track->streamIndex());
    if (!demuxer) {
        return demuxer.error();
    }
    m_demuxer = std::move(demuxer.value());
    return {};
}

// Called with m_settings present, since the sound format is read from it. Which of m_sound and
// m_decoder gets set here later decides the path nextBuffer() takes.
Status AssetReaderTrackOutput::openDecoder(const std::string& path) {
    if (m_track->mediaType() == MediaType::Audio) {
        auto sound = media_detail::AudioDecoder::open(path, m_track->streamIndex(), m_settings->sound);
        if (!sound) {
            return sound.error();
        }
        m_sound = std::move(sound.value());
        return {};
    }
    if (m_track->mediaType() != MediaType::Video) {
        return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed,
                     "decoded output needs a video or audio track, track " +
                         std::to_string(m_track->trackID()) + " is " + mediaTypeName(m_track->mediaType()));
    }
    auto decoder = media_detail::VideoDecoder::open(path, m_track->streamIndex());
    if (!decoder) {
        return decoder.error();
    }
    m_decoder = std::move(decoder.value());
    m_converter = std::make_unique<media_detail::PixelConverter>();
    return {};
}

Status AssetReaderTrackOutput::start(const AssetReader& reader, const TimeRange& range) {
    m_range = range;
    // Tracks are matched by pointer, not by id. A reader from makeSegmented() lists the file's own
    // tracks here, so its outputs take the segment path although the reader has an asset.
    for (const auto& track : reader.m_compositionTracks) {
        if (track.view == m_track) {
            return startOnComposition(track.segments, range);
        }
    }
    const std::string path = reader.m_asset->url().path();
    const Status opened = m_settings ? openDecoder(path) : openDemuxer(path);
    if (!opened) {
        return opened;
    }
    // A range that is invalid or starts at zero needs no seek, because the newly opened stream is
    // already at its beginning.
    if (range.isValid() && range.start.isNumeric() && range.start > Time::zero()) {
        AVStream* stream = m_decoder ? m_decoder->stream()
                           : m_sound ? m_sound->stream()
                                     : m_demuxer->stream();
        // The seek takes ticks of the stream's own time base, so the range start is converted with
        // the stream that was opened just above. It aims before the start because a picture there
        // may depend on earlier ones.
        const std::int64_t start = streamTimestamp(range.start, stream->time_base);
        const Status seeked = m_decoder ? m_decoder->seekBefore(start)
                              : m_sound ? m_sound->seekBefore(start)
                                        : m_demuxer->seekBefore(start);
        if (!seeked) {
            return seeked;
        }
    }
    return {};
}

SampleBufferPtr AssetReaderTrackOutput::copyNextSampleBuffer() {
    const auto reader = m_reader.lock();
    // Held for the whole pull, so concurrent callers take turns and the demuxer or decoder is used
    // by one at a time. The reader's own mutex is taken inside this one, so code holding the
    // reader's mutex must not call back into an output's pull.
    std::lock_guard lock(m_mutex);
    if (!reader || reader->status() != AssetReader::Status::Reading || m_ended) {
        return nullptr;
    }
    SampleBufferPtr buffer = nextBuffer();
    if (!buffer) {
        // A null buffer means either the end or a failure. fail() has already set m_ended, so a
        // failure is not counted as a normal end as well, and the end is reported just once.
        if (!m_ended) {
            m_ended = true;
            reader->outputEnded();
        }
        return nullptr;
    }
    // A cancel that came while this pull ran wins: nothing more after cancelReading.
    return reader->status() == AssetReader::Status::Cancelled ? nullptr : buffer;
}

SampleBufferPtr AssetReaderTrackOutput::nextBuffer() {
    if (m_segmentFrames || m_segmentSamples) {
        auto next = m_segmentFrames ? m_segmentFrames->next() : m_segmentSamples->next();
        if (!next) {
            fail(next.error());
            return nullptr;
        }
        return next.value();
    }
    if (m_sound) {
        return nextSound();
    }
    return m_decoder ? nextDecoded() : nextCompressed();
}

void AssetReaderTrackOutput::fail(const Error& error) {
    // Set before returning to copyNextSampleBuffer(), which tells a failure from an ordinary end
    // by this flag.
    m_ended = true;
    if (auto reader = m_reader.lock()) {
        reader->outputFailed(error);
    }
}

// Unlike the decoded paths, this one drops nothing before the range's start: samples come out from
// wherever the seek landed, so those a decoder needs first are included.
SampleBufferPtr AssetReaderTrackOutput::nextCompressed() {
    const AVStream* stream = m_demuxer->stream();
    const bool hasEnd = m_range.isValid() && m_range.end().isNumeric();
    auto packet = m_demuxer->next();
    if (!packet) {
        fail(packet.error());
        return nullptr;
    }
    if (!*packet) {
        return nullptr;
    }
    const AVPacket& data = **packet;
    const Time decodeTime =
        timeFromStream(risingDecodeTimestamp(m_previousDecodeTimestamp, data.dts, data.pts, data.duration,
                                             stream->codecpar->video_delay),
                       stream->time_base);
    // The end is tested on decode time, since packets arrive in decode order and a picture shown
    // later can precede one shown earlier. With an end at 1.0 s, a packet decoded at 0.9 and shown
    // at 1.1 still comes out; the first one decoded at 1.0 or later ends the track.
    if (hasEnd && decodeTime.isValid() && decodeTime >= m_range.end()) {
        return nullptr;
    }
    const Time presentationTime = timeFromStream(data.pts, stream->time_base);
    Time duration = timeFromStream(data.duration, stream->time_base);
    // FFmpeg leaves a track's last sample without a duration. For timed metadata that span is the
    // content (a still-image-time sample covers its frame), so it comes from the track's end.
    if (data.duration == 0 && m_track->mediaType() == MediaType::Metadata &&
        m_track->timeRange().end() > presentationTime) {
        duration = m_track->timeRange().end() - presentationTime;
    }
    // The vector takes a copy of the packet's bytes, so the buffer does not depend on the packet's
    // lifetime.
    return SampleBuffer::makeCompressed(
        m_track->formatDescriptions().front(), std::vector<std::uint8_t>(data.data, data.data + data.size),
        presentationTime, decodeTime, duration, (data.flags & AV_PKT_FLAG_KEY) != 0);
}

SampleBufferPtr AssetReaderTrackOutput::nextDecoded() {
    const AVStream* stream = m_decoder->stream();
    // Loops because seeking back makes the decoder deliver pictures from before the range, which
    // are passed over here. Returning null for them would read as the end of the track.
    while (true) {
        auto frame = m_decoder->next();
        if (!frame) {
            fail(frame.error());
            return nullptr;
        }
        if (!*frame) {
            return nullptr;
        }
        const Time start = timeFromStream(framePts(**frame), stream->time_base);
        const Time duration = timeFromStream((*frame)->pkt_duration, stream->time_base);
        if (m_range.isValid() && start.isValid()) {
            if (m_range.end().isNumeric() && start >= m_range.end()) {
                return nullptr;
            }
            // A picture is skipped only if it ends at or before the start. For a range from 1.00
            // s, one lasting 0.96 to 1.00 is dropped, while one lasting 0.98 to 1.02 is kept whole
            // with its own start of 0.98. Without a valid duration it cannot be judged and is
            // kept.
            if (duration.isValid() && start + duration <= m_range.start) {
                if (m_skippedPicture) {
                    m_skippedPicture(start + duration);
                }
                continue;
            }
        }
        // Conversion comes after the range tests, so skipped pictures do not pay for it.
        auto image = m_converter->convert(**frame, m_settings->pixelFormat);
        if (!image) {
            fail(image.error());
            return nullptr;
        }
        return SampleBuffer::makeImage(std::move(image.value()), start, duration);
    }
}

namespace {

// Frames of `chunk` before `from` dropped, and of the rest those at `until` or later.
void keepWithin(media_detail::PcmChunk& chunk, const Time& from, const Time& until, int rate, int channels) {
    // Rounds to the nearest frame counted from the chunk's start: at 48000 Hz, 1.01 s in a chunk
    // starting at 1.00 s is frame 480. Times before the chunk give negative counts, which the
    // clamps below bring into range.
    const auto framesTo = [&](const Time& time) {
        return static_cast<std::int64_t>(std::llround((time - chunk.start).seconds() * rate));
    };
    const std::int64_t first =
        from.isNumeric() ? std::clamp<std::int64_t>(framesTo(from), 0, chunk.frameCount) : 0;
    // The lower bound is `first`, not 0, so the kept length cannot go negative even if `until`
    // lies before `from`.
    const std::int64_t last = until.isNumeric()
                                  ? std::clamp<std::int64_t>(framesTo(until), first, chunk.frameCount)
                                  : chunk.frameCount;
    // Samples are interleaved by channel, so frame 480 of stereo sound begins at sample 960.
    const auto samplesAt = [channels](std::int64_t frame) {
        return static_cast<std::ptrdiff_t>(frame) * channels;
    };
    // The tail goes first: erasing the front would shift the samples, and `last` would then point
    // too far along.
    chunk.samples.erase(chunk.samples.begin() + samplesAt(last), chunk.samples.end());
    chunk.samples.erase(chunk.samples.begin(), chunk.samples.begin() + samplesAt(first));
    // The start moves with the dropped frames, so the remaining sound keeps its place in time: 480
    // frames cut at 48000 Hz move 1.00 s to 1.01 s.
    chunk.start = chunk.start + Time::make(first, rate);
    chunk.frameCount = last - first;
}

}  // namespace

SampleBufferPtr AssetReaderTrackOutput::nextSound() {
    const LinearPcmFormat& format = m_sound->format();
    // An invalid range gives two invalid times, and keepWithin() then cuts nothing on either side.
    const Time from = m_range.isValid() ? m_range.start : Time::invalid();
    const Time until = m_range.isValid() ? m_range.end() : Time::invalid();
    while (true) {
        auto chunk = m_sound->next();
        if (!chunk) {
            fail(chunk.error());
            return nullptr;
        }
        if (!*chunk || (until.isNumeric() && (*chunk)->start >= until)) {
            return nullptr;
        }
        keepWithin(**chunk, from, until, format.sampleRate, format.channelCount);
        // A chunk wholly before the range is now empty, so the loop goes on to the next one. Sound
        // is cut to the exact frame, whereas pictures at the edges stay whole.
        if ((*chunk)->frameCount > 0) {
            return SampleBuffer::makeLinearPcm(format, std::move((*chunk)->samples), (*chunk)->start);
        }
    }
}

Result<AssetReaderPtr> AssetReader::make(AssetPtr asset) {
    if (!asset) {
        return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed, "an asset reader needs an asset");
    }
    // Loading here makes an unreadable file fail at once instead of at startReading(). The asset
    // keeps the result, so later questions do not open it again.
    const korvane::Status loaded = asset->load();
    if (!loaded) {
        return loaded.error();
    }
    return AssetReaderPtr(new AssetReader(std::move(asset)));
}

namespace {

// How a composition track looks to outputs: its own id, type, transform and extent, with the
// format and picture size of the first source it shows.
AssetTrackPtr viewOf(const MutableCompositionTrack& track,
                     const std::vector<CompositionTrackSegment>& segments) {
    // The source path stays empty and the stream index -1, because the view has no file of its
    // own: samples come from the segments. A track with only empty segments also has no format
    // description.
    AssetTrack::Info info;
    info.trackID = track.trackID();
    info.mediaType = track.mediaType();
    info.preferredTransform = track.preferredTransform();
    info.timeRange = track.timeRange();
    for (const auto& segment : segments) {
        if (!segment.isEmpty()) {
            info.naturalSize = segment.sourceTrack->naturalSize();
            info.nominalFrameRate = segment.sourceTrack->nominalFrameRate();
            info.formatDescription = segment.sourceTrack->formatDescriptions().front();
            break;
        }
    }
    return std::make_shared<AssetTrack>(std::move(info));
}

}  // namespace

Result<AssetReaderPtr> AssetReader::make(MutableCompositionPtr composition) {
    if (!composition) {
        return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed,
                     "an asset reader needs a composition");
    }
    AssetReaderPtr reader(new AssetReader(nullptr));
    for (const auto& track : composition->tracks()) {
        auto segments = track->segments();
        for (const auto& segment : segments) {
            // Segments are read from their source's file, so a source without a path is refused
            // now. Views built by viewOf() are such sources. Empty segments show nothing and need
            // none.
            if (!segment.isEmpty() && segment.sourceTrack->sourcePath().empty()) {
                return Error(
                    kMediaErrorDomain, kMediaErrorOperationNotAllowed,
                    "composition track " + std::to_string(track->trackID()) + " shows a track of no file");
            }
        }
        // Braces evaluate their items from left to right, so viewOf() reads the segments before
        // they are moved away.
        reader->m_compositionTracks.push_back(
            CompositionTrack{viewOf(*track, segments), std::move(segments)});
    }
    reader->m_composition = std::move(composition);
    return reader;
}

// Reads a plain file through the segment readers used for compositions. The asset's own tracks
// serve as views, so callers can make outputs from them as usual, but decoded sound is not
// available this way.
Result<AssetReaderPtr> AssetReader::makeSegmented(AssetPtr asset) {
    auto reader = make(std::move(asset));
    if (!reader) {
        return reader;
    }
    for (const auto& track : (*reader)->m_asset->tracks()) {
        (*reader)->m_compositionTracks.push_back(
            CompositionTrack{track, media_detail::segmentsOfTrack(track)});
    }
    return reader;
}

std::vector<AssetTrackPtr> AssetReader::tracks() const {
    if (m_compositionTracks.empty()) {
        return m_asset->tracks();
    }
    std::vector<AssetTrackPtr> views;
    for (const auto& track : m_compositionTracks) {
        views.push_back(track.view);
    }
    return views;
}

bool AssetReader::canAddOutput(const AssetReaderTrackOutputPtr& output) const {
    std::lock_guard lock(m_mutex);
    // Outputs can be added only before reading starts or is cancelled, and an output whose reader
    // still exists cannot join another.
    if (!output || m_status != Status::Unknown || !output->m_reader.expired()) {
        return false;
    }
    const auto all = tracks();
    // Compares pointers, so a track of another Asset opened on the same file is not accepted.
    // tracks() takes no lock itself and can be called with the mutex held.
    return std::find(all.begin(), all.end(), output->track()) != all.end();
}

void AssetReader::addOutput(const AssetReaderTrackOutputPtr& output) {
    if (!canAddOutput(output)) {
        return;
    }
    // The reader holds its outputs, so the way back is weak; otherwise the two would keep each
    // other alive.
    output->m_reader = weak_from_this();
    m_outputs.push_back(output);
}

bool AssetReader::startReading() {
    {
        std::lock_guard lock(m_mutex);
        if (m_status != Status::Unknown) {
            return false;
        }
    }
    // Outputs start in the order they were added. The first that cannot start fails the whole
    // reader, and those after it are not opened.
    for (const auto& output : m_outputs) {
        const korvane::Status started = output->start(*this, m_timeRange);
        if (!started) {
            std::lock_guard lock(m_mutex);
            m_status = Status::Failed;
            m_error = started.error();
            return false;
        }
    }
    std::lock_guard lock(m_mutex);
    // With no outputs nothing would ever call outputEnded(), so the reader completes at once.
    m_status = m_outputs.empty() ? Status::Completed : Status::Reading;
    return true;
}

void AssetReader::cancelReading() {
    std::lock_guard lock(m_mutex);
    // A finished or failed reader keeps its status. Cancelling before the start also counts, and
    // startReading() then returns false.
    if (m_status == Status::Unknown || m_status == Status::Reading) {
        m_status = Status::Cancelled;
    }
}

AssetReader::Status AssetReader::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::optional<Error> AssetReader::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void AssetReader::outputEnded() {
    std::lock_guard lock(m_mutex);
    ++m_endedOutputs;
    // Each output reports its end at most once, so equal counts mean all have ended. After a
    // failure or a cancel the count may still rise, but the status stays.
    if (m_status == Status::Reading && m_endedOutputs == m_outputs.size()) {
        m_status = Status::Completed;
    }
}

void AssetReader::outputFailed(const Error& error) {
    std::lock_guard lock(m_mutex);
    // The first failure is the one kept; errors that come after it or after a cancel are dropped.
    if (m_status == Status::Reading) {
        m_status = Status::Failed;
        m_error = error;
    }
}

}  // namespace korvane
