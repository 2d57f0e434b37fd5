// Encoding 8-bit RGB pixel buffers as H.264 (libx264) or HEVC (libx265) with the settings a Live
// Photo movie needs for broad playback; the packets and the decoder configuration go to the
// QuickTime writer. platform/media (internal); one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/core/PixelBuffer.h"
#include "platform/media/core/Time.h"

namespace korvane::media_detail {

enum class VideoCodecKind { H264, HEVC };
// Delivery: the movie people keep. Intermediate: a working copy encoded again later.
enum class EncoderUse { Delivery, Intermediate };

struct EncodedPacket {
    std::vector<std::uint8_t> data;  // Annex B access unit
    Time presentationTime;
    Time decodeTime;
    Time duration;
    bool isSync = false;
};

class VideoEncoder {
public:
    // `width` × `height` is the movie's picture size; odd sizes are encoded one pixel larger
    // (4:2:0 needs even sizes) and presented at the asked size. `timescale` is the time base of
    // the frames' times. `framesPerSecond` is how many pictures a second will come, for rate
    // control (0 or anything else out of range: 30).
    static Result<std::unique_ptr<VideoEncoder>> open(VideoCodecKind codec, int width, int height,
                                                      std::int32_t timescale,
                                                      EncoderUse use = EncoderUse::Delivery,
                                                      double framesPerSecond = 0);

    // Parameter sets in Annex B form (SPS/PPS, or VPS/SPS/PPS).
    const std::vector<std::uint8_t>& decoderConfiguration() const { return m_configuration; }
    int codedWidth() const { return m_context->width; }
    int codedHeight() const { return m_context->height; }
    std::int32_t timescale() const { return m_timescale; }

    // Encodes one picture shown at `presentationTime`; appends whatever packets are ready.
    // Pictures of another size are scaled to the movie's. Times must increase.
    Status encode(const PixelBuffer& picture, Time presentationTime, std::vector<EncodedPacket>& packets);
    // Drains the encoder at the end of the stream, handing over each packet as it comes out:
    // coding the pictures the encoder still holds back can take a while.
    Status flush(const std::function<void(EncodedPacket packet)>& deliver);
    // The same, every packet appended to `packets`.
    Status flush(std::vector<EncodedPacket>& packets);

private:
    VideoEncoder() = default;
    Status receive(const std::function<void(EncodedPacket packet)>& deliver);
    // Fills the encoder's planes from `picture`, scaling only when its size is not the movie's.
    Status convert(const PixelBuffer& picture, AVFrame& frame);

    ffmpeg::AVCodecContextPtr m_context;
    ffmpeg::SwsContextPtr m_scaler;
    ffmpeg::AVFramePtr m_frame;
    std::vector<std::uint8_t> m_configuration;
    std::int32_t m_timescale = 600;
    std::int64_t m_lastPts = AV_NOPTS_VALUE;
};

}  // namespace korvane::media_detail
