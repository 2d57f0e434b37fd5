#include "platform/media/CompositionSource.h"

#include <numeric>
#include <optional>

#include "platform/media/Demuxer.h"
#include "platform/media/VideoDecoder.h"

namespace korvane::media_detail {

namespace {

__extension__ typedef __int128 Wide;  // exact products of three 64-bit values and a timescale

// A repeated segment is a held frame sliced up; a few pictures cover it, and longer segments are
// never repeated in a way worth the memory (a 1080 × 1920 picture is 8 MB).
constexpr std::size_t kMaxCachedFrames = 4;
// Decoding forward over up to a second beats seeking back to a key frame and decoding again.
const Time kForwardReach = Time::make(1, 1);

// a × b, or nothing when its magnitude reaches 2^126: the times come from files, and a hostile
// timestamp times a long duration times two timescales can leave 128 bits. The margin keeps the
// negation and the rounding in roundedDivision inside 128 bits too.
std::optional<Wide> multiplied(std::optional<Wide> a, Wide b) {
    constexpr Wide kLimit = Wide{1} << 126;
    Wide product = 0;
    if (!a || __builtin_mul_overflow(*a, b, &product) || product >= kLimit || product <= -kLimit) {
        return std::nullopt;
    }
    return product;
}

Wide roundedDivision(Wide numerator, Wide denominator) {
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    const Wide half = denominator / 2;
    return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

}  // namespace

Time scaledTime(const Time& time, const Time& numerator, const Time& denominator) {
    if (!time.isNumeric() || !numerator.isNumeric() || !denominator.isNumeric() || denominator.value == 0) {
        return Time::invalid();
    }
    std::int64_t timescale =
        std::lcm(static_cast<std::int64_t>(time.timescale), static_cast<std::int64_t>(numerator.timescale));
    timescale = std::min<std::int64_t>(timescale, Time::kMaxTimescale);
    const auto top =
        multiplied(multiplied(multiplied(time.value, numerator.value), denominator.timescale), timescale);
    if (!top) {
        return Time::invalid();
    }
    // At most 2^31 × 2^31 × 2^63: always fits.
    const Wide bottom = static_cast<Wide>(time.timescale) * numerator.timescale * denominator.value;
    const Wide value = roundedDivision(*top, bottom);
    if (value > INT64_MAX || value < INT64_MIN) {
        return Time::invalid();
    }
    return Time::make(static_cast<std::int64_t>(value), static_cast<std::int32_t>(timescale));
}

Time compositionTime(const CompositionTrackSegment& segment, const Time& sourceTime) {
    if (segment.source.duration == segment.target.duration) {
        return segment.target.start + (sourceTime - segment.source.start);
    }
    return segment.target.start +
           scaledTime(sourceTime - segment.source.start, segment.target.duration, segment.source.duration);
}

std::vector<CompositionTrackSegment> segmentsOfTrack(const AssetTrackPtr& track) {
    return {CompositionTrackSegment{track, track->timeRange(), track->timeRange()}};
}

std::vector<CompositionTrackSegment> clipSegments(const std::vector<CompositionTrackSegment>& segments,
                                                  const TimeRange& window) {
    std::vector<CompositionTrackSegment> clipped;
    for (const auto& segment : segments) {
        if (segment.isEmpty()) {
            continue;
        }
        if (!window.isValid()) {
            clipped.push_back(segment);
            continue;
        }
        const TimeRange shown = segment.target.intersection(window);
        if (!shown.isValid() || !(shown.duration > Time::zero())) {
            continue;
        }
        CompositionTrackSegment part = segment;
        part.target = shown;
        auto sourceAt = [&](const Time& target) {
            return segment.source.start + scaledTime(target - segment.target.start, segment.source.duration,
                                                     segment.target.duration);
        };
        part.source = TimeRange::fromTimeToTime(sourceAt(shown.start), sourceAt(shown.end()));
        clipped.push_back(part);
    }
    return clipped;
}

// --- Decoded pictures ----------------------------------------------------------------------------

struct SegmentFrameReader::Source {
    std::unique_ptr<VideoDecoder> decoder;
    PixelConverter converter;
    Time fallbackDuration;
    // A frame taken from the decoder that belongs after the segment that read it.
    ffmpeg::AVFramePtr pending;
    // Where the decoder stands: the start of the pending frame, or the end of the last one.
    Time position = Time::invalid();
    bool ended = false;
    // Whether the decoder has been positioned yet: a fresh one stands before the first sample.
    bool started = false;
    // Pictures of the last short segment read from this source, over `cachedRange`.
    std::vector<Frame> cache;
    TimeRange cachedRange = TimeRange::invalid();
};

SegmentFrameReader::~SegmentFrameReader() = default;

Result<std::unique_ptr<SegmentFrameReader>> SegmentFrameReader::open(
    const std::vector<CompositionTrackSegment>& segments, const TimeRange& window, PixelFormat format) {
    std::unique_ptr<SegmentFrameReader> reader(new SegmentFrameReader());
    reader->m_segments = clipSegments(segments, window);
    reader->m_format = format;
    // Open every source now, so that an unreadable one fails the start rather than the middle.
    for (const auto& segment : reader->m_segments) {
        const AssetTrack* track = segment.sourceTrack.get();
        if (reader->m_sources.count(track) != 0) {
            continue;
        }
        if (track->mediaType() != MediaType::Video) {
            return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed,
                         "pictures need video, track " + std::to_string(track->trackID()) + " is " +
                             mediaTypeName(track->mediaType()));
        }
        auto decoder = VideoDecoder::open(track->sourcePath(), track->streamIndex());
        if (!decoder) {
            return decoder.error();
        }
        auto source = std::make_unique<Source>();
        source->decoder = std::move(decoder.value());
        const float rate = track->nominalFrameRate();
        source->fallbackDuration = rate > 0 ? Time::makeWithSeconds(1.0 / rate, 600) : Time::make(1, 30);
        reader->m_sources.emplace(track, std::move(source));
    }
    return reader;
}

void SegmentFrameReader::setSkippedPictureHandler(std::function<void(const Time& end)> handler) {
    m_skippedPicture = std::move(handler);
    for (auto& [track, source] : m_sources) {
        const AVRational timeBase = source->decoder->stream()->time_base;
        source->decoder->setHiddenPictureHandler([this, timeBase](std::int64_t end) {
            if (m_skippedPicture && m_segment != nullptr) {
                m_skippedPicture(compositionTime(*m_segment, timeFromStream(end, timeBase)));
            }
        });
    }
}

Status SegmentFrameReader::beginSegment(const CompositionTrackSegment& segment) {
    m_segment = &segment;
    m_source = m_sources.at(segment.sourceTrack.get()).get();
    Source& source = *m_source;
    const TimeRange& wanted = segment.source;
    m_replay.clear();
    m_nextReplay = 0;
    m_replaying = source.cachedRange.isValid() && source.cachedRange.containsRange(wanted);
    if (m_replaying) {
        for (const auto& frame : source.cache) {
            if (frame.end() > wanted.start && frame.start < wanted.end()) {
                m_replay.push_back(frame);
            }
        }
        return {};
    }
    source.cache.clear();
    source.cachedRange = TimeRange::invalid();
    m_recording = true;
    // A seek to the track's start would skip the samples that decode before it (B-frame
    // reordering), and with them the first pictures; a fresh decoder is already there.
    const bool fresh = !source.started;
    source.started = true;
    if (fresh && wanted.start <= segment.sourceTrack->timeRange().start) {
        return {};
    }
    const bool reachable = source.position.isValid() && source.position <= wanted.start &&
                           wanted.start - source.position <= kForwardReach;
    if (reachable || (source.ended && source.position.isValid() && source.position <= wanted.start)) {
        return {};
    }
    const AVStream* stream = source.decoder->stream();
    const Status seeked = source.decoder->seekBefore(streamTimestamp(wanted.start, stream->time_base));
    source.pending.reset();
    source.position = Time::invalid();
    source.ended = false;
    return seeked;
}

// How long a picture starting at `start` stays on screen: until the next picture, which is decoded
// ahead and kept pending. Packet durations are not used: after reordering the demuxer may report
// a single tick, and a picture scaled down from one tick would vanish. The last picture lasts to
// the track's end, or a nominal frame.
Result<Time> SegmentFrameReader::frameDuration(Source& source, const Time& start) {
    if (!source.pending) {
        auto next = source.decoder->next();
        if (!next) {
            return next.error();
        }
        source.pending = std::move(next.value());
    }
    const AVStream* stream = source.decoder->stream();
    if (source.pending) {
        const Time nextStart = timeFromStream(framePts(*source.pending), stream->time_base);
        if (nextStart.isValid() && nextStart > start) {
            return nextStart - start;
        }
    }
    const Time trackEnd = m_segment->sourceTrack->timeRange().end();
    if (!source.pending && trackEnd.isValid() && trackEnd > start) {
        return trackEnd - start;
    }
    return source.fallbackDuration;
}

// The next picture of the current segment from its decoder; nothing at the segment's end.
Result<std::optional<SegmentFrameReader::Frame>> SegmentFrameReader::decodeNext(Source& source) {
    const TimeRange& wanted = m_segment->source;
    const AVStream* stream = source.decoder->stream();
    while (!source.ended) {
        ffmpeg::AVFramePtr frame = std::move(source.pending);
        if (!frame) {
            auto decoded = source.decoder->next();
            if (!decoded) {
                return decoded.error();
            }
            frame = std::move(decoded.value());
        }
        if (!frame) {
            source.ended = true;
            break;
        }
        Time start = timeFromStream(framePts(*frame), stream->time_base);
        if (!start.isValid()) {
            start = source.position.isValid() ? source.position : Time::zero();
        }
        if (start >= wanted.end()) {
            source.pending = std::move(frame);
            source.position = start;
            return std::optional<Frame>();
        }
        auto duration = frameDuration(source, start);
        if (!duration) {
            return duration.error();
        }
        source.position = start + *duration;
        if (start + *duration <= wanted.start) {
            if (m_skippedPicture) {
                m_skippedPicture(compositionTime(*m_segment, start + *duration));
            }
            continue;
        }
        auto image = source.converter.convert(*frame, m_format);
        if (!image) {
            return image.error();
        }
        return std::optional<Frame>(Frame{std::move(image.value()), start, *duration});
    }
    return std::optional<Frame>();
}

SampleBufferPtr SegmentFrameReader::placed(const Frame& frame) const {
    const TimeRange& source = m_segment->source;
    const Time start = compositionTime(*m_segment, maximum(frame.start, source.start));
    const Time end = compositionTime(*m_segment, minimum(frame.end(), source.end()));
    if (!start.isValid() || !end.isValid() || !(end > start)) {
        return nullptr;
    }
    return SampleBuffer::makeImage(frame.image, start, end - start);
}

Result<SampleBufferPtr> SegmentFrameReader::next() {
    while (true) {
        if (m_segment == nullptr) {
            if (m_nextSegment >= m_segments.size()) {
                return SampleBufferPtr();
            }
            const Status begun = beginSegment(m_segments[m_nextSegment++]);
            if (!begun) {
                return begun.error();
            }
        }
        std::optional<Frame> frame;
        if (m_replaying) {
            if (m_nextReplay < m_replay.size()) {
                frame = m_replay[m_nextReplay++];
            }
        } else {
            auto decoded = decodeNext(*m_source);
            if (!decoded) {
                return decoded.error();
            }
            frame = std::move(decoded.value());
            if (frame && m_recording) {
                m_recording = m_source->cache.size() < kMaxCachedFrames;
                if (m_recording) {
                    m_source->cache.push_back(*frame);
                } else {
                    m_source->cache.clear();
                }
            }
        }
        if (!frame) {
            if (!m_replaying && m_recording) {
                m_source->cachedRange = m_segment->source;
            }
            m_segment = nullptr;
            continue;
        }
        if (auto buffer = placed(*frame)) {
            return buffer;
        }
    }
}

// --- Stored samples ------------------------------------------------------------------------------

SegmentSampleReader::~SegmentSampleReader() = default;

Result<std::unique_ptr<SegmentSampleReader>> SegmentSampleReader::open(
    const std::vector<CompositionTrackSegment>& segments, const TimeRange& window) {
    std::unique_ptr<SegmentSampleReader> reader(new SegmentSampleReader());
    reader->m_segments = clipSegments(segments, window);
    for (const auto& segment : reader->m_segments) {
        const AssetTrack* track = segment.sourceTrack.get();
        if (reader->m_demuxers.count(track) != 0) {
            continue;
        }
        auto demuxer = StreamDemuxer::open(track->sourcePath(), track->streamIndex());
        if (!demuxer) {
            return demuxer.error();
        }
        reader->m_demuxers.emplace(track, std::move(demuxer.value()));
    }
    return reader;
}

Status SegmentSampleReader::startSegment() {
    m_segment = &m_segments[m_nextSegment++];
    m_current = m_demuxers.at(m_segment->sourceTrack.get()).get();
    m_previousDecodeTimestamp.reset();
    // A fresh demuxer already stands before the first sample, priming samples with times before
    // the track's start included, which a seek to the start would skip.
    const bool fresh = m_started.insert(m_current).second;
    if (fresh && m_segment->source.start <= m_segment->sourceTrack->timeRange().start) {
        return {};
    }
    return m_current->seekBefore(streamTimestamp(m_segment->source.start, m_current->stream()->time_base));
}

Result<SampleBufferPtr> SegmentSampleReader::next() {
    while (true) {
        if (!m_ready.empty()) {
            SampleBufferPtr sample = std::move(m_ready.front());
            m_ready.pop_front();
            return sample;
        }
        if (m_segment == nullptr) {
            m_held.clear();
            if (m_nextSegment >= m_segments.size()) {
                return SampleBufferPtr();
            }
            const Status started = startSegment();
            if (!started) {
                return started.error();
            }
        }
        auto packet = m_current->next();
        if (!packet) {
            return packet.error();
        }
        const CompositionTrackSegment& segment = *m_segment;
        const AVStream* stream = m_current->stream();
        const AVPacket* data = packet->get();
        const Time decodeTime =
            data != nullptr
                ? timeFromStream(risingDecodeTimestamp(m_previousDecodeTimestamp, data->dts, data->pts,
                                                       data->duration, stream->codecpar->video_delay),
                                 stream->time_base)
                : Time::invalid();
        if (data == nullptr || (decodeTime.isValid() && decodeTime >= segment.source.end())) {
            m_segment = nullptr;
            continue;
        }
        const Time presentationTime = timeFromStream(data->pts, stream->time_base);
        const bool isVideo = segment.sourceTrack->mediaType() == MediaType::Video;
        const bool fromTrackStart = segment.source.start <= segment.sourceTrack->timeRange().start;
        if (!isVideo && !fromTrackStart && presentationTime.isValid() &&
            presentationTime < segment.source.start) {
            continue;
        }
        Time duration = timeFromStream(data->duration, stream->time_base);
        if (duration.isValid() && segment.source.duration != segment.target.duration) {
            duration = scaledTime(duration, segment.target.duration, segment.source.duration);
        }
        const Time placedDecode =
            decodeTime.isValid() ? compositionTime(segment, decodeTime) : Time::invalid();
        const Time placedPresentation =
            presentationTime.isValid() ? compositionTime(segment, presentationTime) : placedDecode;
        auto sample = SampleBuffer::makeCompressed(
            segment.sourceTrack->formatDescriptions().front(),
            std::vector<std::uint8_t>(data->data, data->data + data->size), placedPresentation, placedDecode,
            duration, (data->flags & AV_PKT_FLAG_KEY) != 0);
        // A frame shown after the segment is only kept when a frame shown inside it follows in
        // decoding order (it may be that frame's reference); trailing ones are dropped.
        if (isVideo && presentationTime.isValid() && presentationTime >= segment.source.end()) {
            m_held.push_back(std::move(sample));
            continue;
        }
        m_ready.insert(m_ready.end(), m_held.begin(), m_held.end());
        m_held.clear();
        m_ready.push_back(std::move(sample));
    }
}

}  // namespace korvane::media_detail
