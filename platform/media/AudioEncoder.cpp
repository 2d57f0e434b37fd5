/*
 * Encodes interleaved 16-bit PCM as AAC-LC packets. encode converts the samples to the encoder's
 * planar float, rate and channels and queues them in a FIFO, because buffers of arbitrary length
 * have to be cut into frames of the encoder's size; sendBuffered does the cutting and receive
 * collects the packets. The first buffer with sound fixes the input format and the origin, and
 * from then on times follow from the number of samples sent. flush comes last: it drains the
 * encoder, which then takes no more sound.
 */
#include "platform/media/AudioEncoder.h"

#include <algorithm>
#include <limits>

#include "platform/media/Asset.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace korvane::media_detail {

namespace {

// The native encoder takes planar float only.
constexpr AVSampleFormat kEncoderFormat = AV_SAMPLE_FMT_FLTP;

Error encoderError(const std::string& text) {
    return Error(kMediaErrorDomain, kMediaErrorEncoderFailed, text);
}

Error ffmpegEncoderError(int averror, const std::string& context) {
    return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorEncoderFailed, averror, context);
}

}  // namespace

// The FIFO has its own free function, so m_fifo cannot use plain delete.
void AudioEncoder::FifoDeleter::operator()(AVAudioFifo* fifo) const {
    av_audio_fifo_free(fifo);
}

AudioEncoder::~AudioEncoder() = default;

// The object is created early so that its members own what FFmpeg allocates and release it on a
// failing return.
Result<std::unique_ptr<AudioEncoder>> AudioEncoder::open(int sampleRate, int channelCount, int bitRate) {
    ffmpeg::quietLogging();
    // 96000 Hz is the highest of AAC's standard rates. A lower rate that AAC lacks passes here and
    // is left for avcodec_open2 to judge.
    if (sampleRate <= 0 || sampleRate > 96000 || channelCount <= 0 || channelCount > 8 || bitRate <= 0) {
        return encoderError("cannot encode AAC at " + std::to_string(sampleRate) + " Hz with " +
                            std::to_string(channelCount) + " channels");
    }
    // Asking by name gets FFmpeg's native encoder; a lookup by codec id could return another AAC
    // encoder with a different sample format.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        return encoderError("this FFmpeg has no aac encoder");
    }
    std::unique_ptr<AudioEncoder> result(new AudioEncoder());
    result->m_context.reset(avcodec_alloc_context3(codec));
    result->m_frame = ffmpeg::makeFrame();
    if (!result->m_context || !result->m_frame) {
        return encoderError("out of memory for an encoder");
    }
    AVCodecContext* context = result->m_context.get();
    context->sample_fmt = kEncoderFormat;
    context->sample_rate = sampleRate;
    av_channel_layout_default(&context->ch_layout, channelCount);
    context->bit_rate = bitRate;
    // One tick is one sample, so timestamps can be plain sample counts.
    context->time_base = AVRational{1, sampleRate};
    context->profile = FF_PROFILE_AAC_LOW;
    // The AudioSpecificConfig goes into the track's esds rather than into every packet.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(context, codec, nullptr); opened < 0) {
        return ffmpegEncoderError(opened, "cannot open the AAC encoder");
    }
    // The global header flag makes the encoder write its configuration here while opening. A track
    // cannot be described without it.
    if (context->extradata == nullptr || context->extradata_size <= 0) {
        return encoderError("the AAC encoder gave no AudioSpecificConfig");
    }
    result->m_config.assign(context->extradata,
                            context->extradata + static_cast<std::size_t>(context->extradata_size));
    // Room for one frame is just a start, as encode grows the FIFO before each write.
    result->m_fifo.reset(av_audio_fifo_alloc(kEncoderFormat, channelCount, std::max(context->frame_size, 1)));
    if (!result->m_fifo) {
        return encoderError("out of memory for an encoder");
    }
    return result;
}

// Runs from encode at the first buffer, since the input format is not known when the encoder
// opens. The input gets the usual layout for its channel count, and the resampler also mixes when
// the counts differ, such as mono into stereo.
Status AudioEncoder::openResampler(const LinearPcmFormat& format) {
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, format.channelCount);
    SwrContext* context = nullptr;
    const int made =
        swr_alloc_set_opts2(&context, &m_context->ch_layout, kEncoderFormat, m_context->sample_rate,
                            &inLayout, AV_SAMPLE_FMT_S16, format.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    m_resampler.reset(context);
    if (made < 0) {
        return ffmpegEncoderError(made, "cannot convert sound for the AAC encoder");
    }
    if (const int initialised = swr_init(m_resampler.get()); initialised < 0) {
        return ffmpegEncoderError(initialised, "cannot convert sound for the AAC encoder");
    }
    return {};
}

// `samples` holds frameCount times channelCount 16-bit values and is needed only during the call.
// Packets are appended to `packets`; a short buffer may add none, because its sound waits for a
// full frame.
Status AudioEncoder::encode(const std::uint8_t* samples, std::int64_t frameCount,
                            const LinearPcmFormat& format, Time start, std::vector<EncodedPacket>& packets) {
    // libswresample counts frames in int, so a larger count is refused before the cast below.
    if (format.sampleRate <= 0 || format.channelCount <= 0 || format.channelCount > 8 || frameCount < 0 ||
        frameCount > std::numeric_limits<int>::max()) {
        return encoderError("cannot encode " + std::to_string(frameCount) + " frames of " +
                            std::to_string(format.channelCount) + "-channel sound at " +
                            std::to_string(format.sampleRate) + " Hz");
    }
    // No frames would read to the resampler as the end of the stream.
    if (frameCount == 0) {
        // Leaving this early also means that an empty first buffer fixes neither the format nor
        // the origin, and needs no time.
        return {};
    }
    if (!m_inputFormat) {
        // Only this first time is read. Later buffers are taken to follow on directly, whatever
        // their `start` says.
        if (!start.isNumeric()) {
            return encoderError("the first sound to encode has no time");
        }
        if (Status opened = openResampler(format); !opened) {
            return opened;
        }
        // Recorded after the resampler has opened, so a failed attempt leaves it unset and the
        // next call tries again.
        m_inputFormat = format;
        // The origin is in samples at the encoder's rate: a start of 0.5 s at 48000 Hz becomes
        // 24000.
        m_origin = start.convertScale(m_context->sample_rate).value;
    } else if (m_inputFormat->sampleRate != format.sampleRate ||
               m_inputFormat->channelCount != format.channelCount) {
        return encoderError("the sound to encode changed its rate or channel count");
    }
    const int inputFrames = static_cast<int>(frameCount);
    const int capacity = swr_get_out_samples(m_resampler.get(), inputFrames);
    if (capacity < 0) {
        return ffmpegEncoderError(capacity, "cannot convert sound for the AAC encoder");
    }
    // The size passed is a total, not an addition: 500 waiting samples and a capacity of 1115 ask
    // for 1615. Growing first means a failure here comes before the resampler has consumed the
    // input.
    if (const int grown = av_audio_fifo_realloc(m_fifo.get(), av_audio_fifo_size(m_fifo.get()) + capacity);
        grown < 0) {
        return ffmpegEncoderError(grown, "cannot buffer sound for the AAC encoder");
    }
    // Planar output needs one buffer per channel; at least one element keeps the data pointers
    // valid when the capacity is zero.
    std::vector<std::vector<float>> planes(
        static_cast<std::size_t>(channelCount()),
        std::vector<float>(static_cast<std::size_t>(std::max(capacity, 1))));
    std::vector<std::uint8_t*> out;
    for (auto& plane : planes) {
        out.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
    }
    const std::uint8_t* in = samples;
    const int converted = swr_convert(m_resampler.get(), out.data(), capacity, &in, inputFrames);
    if (converted < 0) {
        return ffmpegEncoderError(converted, "cannot convert sound for the AAC encoder");
    }
    if (av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(out.data()), converted) < converted) {
        return encoderError("cannot buffer sound for the AAC encoder");
    }
    // A remainder shorter than a frame stays queued. With a frame size of 1024, 1115 queued
    // samples send one frame and leave 91 for the next call.
    return sendBuffered(false, packets);
}

// Empties the stages in the order sound passes through them: resampler, FIFO, encoder. Another
// order would leave behind the samples an earlier stage still had to hand on. If nothing was
// encoded there is no resampler, and just the encoder is drained.
Status AudioEncoder::flush(std::vector<EncodedPacket>& packets) {
    if (m_resampler) {
        // The resampler's own delay: the last few frames it still holds.
        const int capacity = std::max(swr_get_out_samples(m_resampler.get(), 0), 0);
        if (capacity > 0) {
            std::vector<std::vector<float>> planes(static_cast<std::size_t>(channelCount()),
                                                   std::vector<float>(static_cast<std::size_t>(capacity)));
            std::vector<std::uint8_t*> out;
            for (auto& plane : planes) {
                out.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
            }
            // Null input tells the resampler that no more sound follows, so it releases its tail.
            const int converted = swr_convert(m_resampler.get(), out.data(), capacity, nullptr, 0);
            if (converted < 0) {
                return ffmpegEncoderError(converted, "cannot convert sound for the AAC encoder");
            }
            if (converted > 0 && av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(out.data()),
                                                     converted) < converted) {
                return encoderError("cannot buffer sound for the AAC encoder");
            }
        }
    }
    if (Status sent = sendBuffered(true, packets); !sent) {
        return sent;
    }
    // A null frame starts draining. AVERROR_EOF says that it had already started, which is no
    // failure.
    if (const int sent = avcodec_send_frame(m_context.get(), nullptr); sent < 0 && sent != AVERROR_EOF) {
        return ffmpegEncoderError(sent, "cannot finish the AAC encoding");
    }
    return receive(packets);
}

// Sends full frames while there are enough samples, and with `final` the short rest as well. At a
// frame size of 1024, 2500 samples go out as 1024 and 1024, then 452 if final. A short frame may
// only be the last one, so `final` belongs to flush.
Status AudioEncoder::sendBuffered(bool final, std::vector<EncodedPacket>& packets) {
    const int frameSize = m_context->frame_size;
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize || (final && av_audio_fifo_size(m_fifo.get()) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(m_fifo.get()));
        // The encoder may still hold a reference to the previous samples, so every frame gets a
        // new buffer instead of overwriting the old one.
        av_frame_unref(m_frame.get());
        m_frame->nb_samples = count;
        m_frame->format = kEncoderFormat;
        m_frame->sample_rate = m_context->sample_rate;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout) < 0) {
            return encoderError("out of memory for a sound frame");
        }
        // The buffer is sized from the sample count, format and layout, which must be set by now.
        if (const int allocated = av_frame_get_buffer(m_frame.get(), 0); allocated < 0) {
            return ffmpegEncoderError(allocated, "cannot allocate a sound frame");
        }
        if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(m_frame->data), count) < count) {
            return encoderError("cannot read buffered sound");
        }
        // With an origin of 24000 and two frames of 1024 sent, the third is stamped 26048.
        m_frame->pts = m_origin + m_framesSent;
        m_framesSent += count;
        if (const int sent = avcodec_send_frame(m_context.get(), m_frame.get()); sent < 0) {
            return ffmpegEncoderError(sent, "cannot encode sound");
        }
        // Collecting after every frame keeps the encoder's output from filling up, which would
        // make it refuse the next one.
        if (Status received = receive(packets); !received) {
            return received;
        }
    }
    return {};
}

// Takes packets until the encoder wants more input or, when draining, has no more. Both are normal
// ends.
Status AudioEncoder::receive(std::vector<EncodedPacket>& packets) {
    auto packet = ffmpeg::makePacket();
    if (!packet) {
        return encoderError("out of memory for a packet");
    }
    const std::int32_t timescale = m_context->sample_rate;
    while (true) {
        const int received = avcodec_receive_packet(m_context.get(), packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return {};
        }
        if (received < 0) {
            return ffmpegEncoderError(received, "cannot encode sound");
        }
        EncodedPacket out;
        // The bytes are copied because the packet is released and reused for the next round.
        out.data.assign(packet->data, packet->data + packet->size);
        // The encoder's priming delay can put the first packet before the origin; its time is
        // passed on unchanged.
        out.presentationTime = Time::make(packet->pts, timescale);
        // AAC packets are not reordered, so decode and presentation times are the same.
        out.decodeTime = out.presentationTime;
        // An unknown duration is marked invalid, so that it cannot be mistaken for a length of
        // zero.
        out.duration = packet->duration > 0 ? Time::make(packet->duration, timescale) : Time::invalid();
        out.isSync = true;
        packets.push_back(std::move(out));
        av_packet_unref(packet.get());
    }
}

}  // namespace korvane::media_detail
