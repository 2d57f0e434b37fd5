// Encoding interleaved signed 16-bit linear PCM as AAC-LC with FFmpeg's native "aac" encoder,
// resampled with libswresample to the track's rate and channel count; the packets and the
// AudioSpecificConfig go to the QuickTime writer. platform/media (internal); one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/VideoEncoder.h"
#include "platform/media/core/Time.h"

struct AVAudioFifo;

namespace korvane::media_detail {

class AudioEncoder {
public:
    // `sampleRate` and `channelCount` are the track's; `bitRate` in bits per second.
    static Result<std::unique_ptr<AudioEncoder>> open(int sampleRate, int channelCount, int bitRate);
    ~AudioEncoder();

    const std::vector<std::uint8_t>& audioSpecificConfig() const { return m_config; }
    int sampleRate() const { return m_context->sample_rate; }
    int channelCount() const { return m_context->ch_layout.nb_channels; }
    std::int64_t bitRate() const { return m_context->bit_rate; }

    // Takes `frameCount` interleaved frames of `format`. The first call's `start` (movie time)
    // places the sound; later runs follow on without gaps, as decoded sound does. Packets carry
    // the encoder's priming before that start, for the track's edit to skip. The format must
    // stay the same from call to call.
    Status encode(const std::uint8_t* samples, std::int64_t frameCount, const LinearPcmFormat& format,
                  Time start, std::vector<EncodedPacket>& packets);
    // Encodes what is buffered and drains the encoder at the end of the stream.
    Status flush(std::vector<EncodedPacket>& packets);

private:
    struct FifoDeleter {
        void operator()(AVAudioFifo* fifo) const;
    };
    AudioEncoder() = default;
    Status openResampler(const LinearPcmFormat& format);
    // Sends whole frames from the buffer (and a short last one when `final`), collecting packets.
    Status sendBuffered(bool final, std::vector<EncodedPacket>& packets);
    Status receive(std::vector<EncodedPacket>& packets);

    ffmpeg::AVCodecContextPtr m_context;
    ffmpeg::SwrContextPtr m_resampler;
    std::unique_ptr<AVAudioFifo, FifoDeleter> m_fifo;
    ffmpeg::AVFramePtr m_frame;
    std::vector<std::uint8_t> m_config;
    std::optional<LinearPcmFormat> m_inputFormat;
    std::int64_t m_origin = 0;      // the first frame's time, in samples of the track's rate
    std::int64_t m_framesSent = 0;  // frames handed to the encoder so far
};

}  // namespace korvane::media_detail
