// Reading the segments of a composition track: decoded pictures or stored samples of the source
// tracks, remapped onto the composition's timeline (a segment's source time t plays at
// target.start + (t - source.start) × target.duration / source.duration). One demuxer and one
// decoder per source track serve all of its segments, and a segment that repeats the source range
// of the one before (a held frame made of many slices) reuses its pictures without decoding.
// platform/media (internal); one thread at a time.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/Composition.h"
#include "platform/media/SampleBuffer.h"

namespace korvane::media_detail {

class StreamDemuxer;

// `time` × `numerator` / `denominator`, rounded to the nearest tick of a timescale fine enough
// for both (at most Time::kMaxTimescale). Invalid when an operand is not numeric, the
// denominator is zero, or the result (or the exact product it is divided from, past 2^126) is
// out of range, as it is for a hostile timestamp.
Time scaledTime(const Time& time, const Time& numerator, const Time& denominator);

// Where segment time `sourceTime` plays on the composition's timeline.
Time compositionTime(const CompositionTrackSegment& segment, const Time& sourceTime);

// The whole of each track as one segment (how an asset is read like a composition).
std::vector<CompositionTrackSegment> segmentsOfTrack(const AssetTrackPtr& track);

// Decoded pictures of a video composition track, in composition order, over `window` (the
// whole track when invalid). Each picture lasts what it lasts on screen within its segment.
// Pictures stream through: only a short segment's few pictures are kept, for the segments that
// repeat it.
class SegmentFrameReader {
public:
    static Result<std::unique_ptr<SegmentFrameReader>> open(
        const std::vector<CompositionTrackSegment>& segments, const TimeRange& window, PixelFormat format);
    ~SegmentFrameReader();

    // The next picture; null at the end; an Error when a source cannot be decoded.
    Result<SampleBufferPtr> next();
    // Hears where each picture ends on the composition's timeline that was decoded only to reach
    // the start of a segment's source range (or that an edit of the source hides).
    void setSkippedPictureHandler(std::function<void(const Time& end)> handler);

private:
    struct Source;
    struct Frame {
        PixelBufferPtr image;
        Time start;
        Time duration;
        Time end() const { return start + duration; }
    };
    SegmentFrameReader() = default;
    Status beginSegment(const CompositionTrackSegment& segment);
    Result<std::optional<Frame>> decodeNext(Source& source);
    Result<Time> frameDuration(Source& source, const Time& start);
    SampleBufferPtr placed(const Frame& frame) const;

    std::vector<CompositionTrackSegment> m_segments;  // clipped to the window
    PixelFormat m_format = PixelFormat::BGRA32;
    std::function<void(const Time&)> m_skippedPicture;
    std::map<const AssetTrack*, std::unique_ptr<Source>> m_sources;
    std::size_t m_nextSegment = 0;
    // The segment being read: its source, and either the cached pictures it repeats or the decoder.
    const CompositionTrackSegment* m_segment = nullptr;
    Source* m_source = nullptr;
    std::vector<Frame> m_replay;
    std::size_t m_nextReplay = 0;
    bool m_replaying = false;
    bool m_recording = false;
};

// Stored samples of a composition track (any media type), in decoding order, over `window`.
// Video starts at the key frame at or before the window's start, so the samples decode (the
// frames before the start get times before it, which a writer hides with its edit list), and
// ends with the last frame shown in the window; other media start with the first sample that
// begins in the window.
class SegmentSampleReader {
public:
    static Result<std::unique_ptr<SegmentSampleReader>> open(
        const std::vector<CompositionTrackSegment>& segments, const TimeRange& window);
    ~SegmentSampleReader();

    // The next sample; null at the end; an Error when a source cannot be read.
    Result<SampleBufferPtr> next();

private:
    SegmentSampleReader() = default;
    Status startSegment();

    std::vector<CompositionTrackSegment> m_segments;
    std::map<const AssetTrack*, std::unique_ptr<StreamDemuxer>> m_demuxers;
    std::size_t m_nextSegment = 0;
    StreamDemuxer* m_current = nullptr;
    const CompositionTrackSegment* m_segment = nullptr;
    std::deque<SampleBufferPtr> m_ready;  // samples to hand out, in decoding order
    std::deque<SampleBufferPtr> m_held;   // frames shown after the segment, kept back
    std::set<const StreamDemuxer*> m_started;
    std::optional<std::int64_t> m_previousDecodeTimestamp;  // of the segment's last packet, stream ticks
};

// The segments of `segments` that show something in `window`, cut to it (sources cut in
// proportion); all non-empty segments when the window is invalid.
std::vector<CompositionTrackSegment> clipSegments(const std::vector<CompositionTrackSegment>& segments,
                                                  const TimeRange& window);

}  // namespace korvane::media_detail
