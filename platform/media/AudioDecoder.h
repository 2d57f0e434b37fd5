// One audio stream of a file decoded with libavcodec and resampled with libswresample into
// interleaved signed 16-bit linear PCM at the rate and channel count a reader asks for. Used by
// track outputs with output settings on audio tracks. platform/media (internal); one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/core/Time.h"

namespace korvane::media_detail {

class StreamDemuxer;

// A run of decoded audio: `frameCount` frames of `channelCount` samples each, the first at `start`.
struct PcmChunk {
    std::vector<std::int16_t> samples;
    std::int64_t frameCount = 0;
    Time start;
};

class AudioDecoder {
public:
    // Opens the stream, its decoder and the resampler to `format`; kMediaErrorDecoderNotFound when
    // FFmpeg has no decoder for it.
    static Result<std::unique_ptr<AudioDecoder>> open(const std::string& path, int streamIndex,
                                                      LinearPcmFormat format);
    ~AudioDecoder();

    AVStream* stream() const;
    const LinearPcmFormat& format() const { return m_format; }
    // The next chunk in time order; nothing at the end.
    Result<std::optional<PcmChunk>> next();
    // Restarts decoding from the packet at or before `timestamp` (stream time base).
    Status seekBefore(std::int64_t timestamp);

private:
    AudioDecoder() = default;
    Result<std::optional<PcmChunk>> resample(const AVFrame* frame);

    std::unique_ptr<StreamDemuxer> m_demuxer;
    ffmpeg::AVCodecContextPtr m_codec;
    ffmpeg::SwrContextPtr m_resampler;
    LinearPcmFormat m_format;
    bool m_finished = false;  // the decoder handed out its last frame
    bool m_flushed = false;   // and the resampler its last samples
    // Output frames are timed from the first decoded frame after opening or seeking, so that the
    // resampler's own delay never makes chunks overlap or leave gaps.
    std::optional<Time> m_origin;
    std::int64_t m_framesOut = 0;
};

}  // namespace korvane::media_detail
