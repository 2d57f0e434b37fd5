// One video stream of a file, demuxed on its own and decoded with libavcodec: frames come out in
// presentation order, with the container's edit list applied. Also converts decoded frames to
// 8-bit BGRA/ARGB pixel buffers with the frame's own colour matrix and range. Used by track
// outputs and image generators. platform/media (internal); one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane::media_detail {

// Packets of one stream; every other stream of the file is skipped by the demuxer.
class StreamDemuxer {
public:
    static Result<std::unique_ptr<StreamDemuxer>> open(const std::string& path, int streamIndex);

    AVStream* stream() const { return m_context->streams[m_streamIndex]; }
    // The next packet of the stream; null at the end; an Error when the file is damaged.
    Result<ffmpeg::AVPacketPtr> next();
    // Moves to the last key frame at or before `timestamp` (stream time base), or to the first
    // one when none comes before it.
    Status seekBefore(std::int64_t timestamp);

private:
    StreamDemuxer() = default;
    ffmpeg::AVFormatContextPtr m_context;
    int m_streamIndex = -1;
    std::string m_path;
};

class VideoDecoder {
public:
    // Opens the stream and its decoder; kMediaErrorDecoderNotFound when FFmpeg has none.
    static Result<std::unique_ptr<VideoDecoder>> open(const std::string& path, int streamIndex);

    AVStream* stream() const { return m_demuxer->stream(); }
    // The next frame in presentation order; null at the end.
    Result<ffmpeg::AVFramePtr> next();
    // Restarts decoding from the last key frame at or before `timestamp`. Pictures no other
    // picture refers to (most B-frames) and that are shown well before `neededFrom` are then not
    // decoded at all: a reader that wants pictures from `neededFrom` on never sees them, and the
    // run-up from a distant key frame costs markedly less. AV_NOPTS_VALUE decodes every picture.
    Status seekBefore(std::int64_t timestamp, std::int64_t neededFrom);
    Status seekBefore(std::int64_t timestamp) { return seekBefore(timestamp, timestamp); }
    // Hears where each picture ends (stream timestamp) that is decoded only as a reference and
    // never handed out: a QuickTime edit that starts after a sync sample hides the pictures before
    // it inside the decoder, and decoding them can be most of the work before the first frame.
    void setHiddenPictureHandler(std::function<void(std::int64_t end)> handler) {
        m_hiddenPicture = std::move(handler);
    }

private:
    VideoDecoder() = default;
    std::unique_ptr<StreamDemuxer> m_demuxer;
    ffmpeg::AVCodecContextPtr m_codec;
    std::function<void(std::int64_t)> m_hiddenPicture;
    bool m_draining = false;
    bool m_finished = false;
    // Packets shown before this time may skip their non-reference pictures (AV_NOPTS_VALUE: none).
    std::int64_t m_skipBefore = AV_NOPTS_VALUE;
};

// A frame's presentation timestamp (best effort), AV_NOPTS_VALUE when unknown.
std::int64_t framePts(const AVFrame& frame);

// Converts decoded pictures to packed 8-bit RGB with the frame's colour matrix and range, or to
// our BT.709 limited-range 4:2:0 planes; HDR pictures (HLG, PQ) are tone-mapped to SDR BT.709.
// Keeps its scaler between calls.
class PixelConverter {
public:
    // `width` × `height` of the result; the frame's own size when zero.
    Result<PixelBufferPtr> convert(const AVFrame& frame, PixelFormat format, int width = 0, int height = 0);

private:
    // Pictures are recycled once every other holder has let go; a writer's queue holds a few,
    // so a handful of buffers serve a whole movie instead of a fresh 8 MB one per frame.
    static constexpr std::size_t kPoolLimit = 8;
    Result<PixelBufferPtr> reusableBuffer(int width, int height, PixelFormat format);
    Result<PixelBufferPtr> convertToPlanes(const AVFrame& frame, int width, int height);
    // Into `picture` (ARGB32 or BGRA32), scaled to its size.
    Status convertToRgb(const AVFrame& frame, PixelBuffer& picture);
    static Error unconvertible(AVPixelFormat source);

    ffmpeg::SwsContextPtr m_scaler;
    std::vector<PixelBufferPtr> m_pool;
    std::vector<std::uint16_t> m_wide;  // 16-bit R'G'B' of HDR pictures before tone mapping
};

}  // namespace korvane::media_detail
