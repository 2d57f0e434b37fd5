/*
 * Pulls one audio stream through a demuxer, a libavcodec decoder and a libswresample context, one
 * chunk per call of next. The decoder is asked for a frame first and fed a packet when it has
 * none; after its last frame the resampler is emptied once. Chunk times are counted rather than
 * read from every frame: the first decoded frame gives the origin, and the frames handed out since
 * give the offset. seekBefore clears the codec, the resampler and this count together, so reading
 * can start again even after the end.
 */
#include "platform/media/AudioDecoder.h"

#include "platform/media/Asset.h"
#include "platform/media/Demuxer.h"
#include "platform/media/VideoDecoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace korvane::media_detail {

namespace {

// Reads the sample format, rate and layout from the decoder context, so the codec must be open by
// now.
Result<ffmpeg::SwrContextPtr> makeResampler(const AVCodecContext& decoder, const LinearPcmFormat& format,
                                            const std::string& path) {
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, format.channelCount);
    AVChannelLayout inLayout;
    if (decoder.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoder.ch_layout.nb_channels <= 0) {
        // Streams that only count their channels get the usual layout for that count.
        av_channel_layout_default(&inLayout, std::max(decoder.ch_layout.nb_channels, 1));
    } else if (av_channel_layout_copy(&inLayout, &decoder.ch_layout) < 0) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "out of memory for a resampler");
    }
    SwrContext* context = nullptr;
    const int made = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, format.sampleRate,
                                         &inLayout, decoder.sample_fmt, decoder.sample_rate, 0, nullptr);
    // The resampler context holds its own copies of the layouts, so they can go before the result
    // is looked at, which covers the failing path too.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // Ownership is taken before the checks, so the early returns below free the context.
    ffmpeg::SwrContextPtr resampler(context);
    if (made < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, made,
                                 "cannot convert the sound of " + path);
    }
    const int initialised = swr_init(resampler.get());
    if (initialised < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, initialised,
                                 "cannot convert the sound of " + path);
    }
    return resampler;
}

}  // namespace

// The order is fixed by what each stage needs: the codec takes its parameters from the demuxed
// stream, the resampler its input format from the opened codec. Locals own the stages until all
// have succeeded, so a decoder that is returned has all three.
Result<std::unique_ptr<AudioDecoder>> AudioDecoder::open(const std::string& path, int streamIndex,
                                                         LinearPcmFormat format) {
    if (format.sampleRate <= 0 || format.channelCount <= 0 || format.channelCount > 8) {
        return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed,
                     "linear PCM needs a positive sample rate and 1 to 8 channels");
    }
    auto demuxer = StreamDemuxer::open(path, streamIndex);
    if (!demuxer) {
        return demuxer.error();
    }
    const AVCodecParameters* parameters = (*demuxer)->stream()->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
        return Error(kMediaErrorDomain, kMediaErrorDecoderNotFound,
                     "no decoder for the sound of " + path + " (codec " +
                         avcodec_get_name(parameters->codec_id) + ")");
    }
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "out of memory for a decoder");
    }
    // A failed copy of the parameters skips the opening, and both failures are reported by the one
    // check below.
    int result = avcodec_parameters_to_context(context.get(), parameters);
    if (result >= 0) {
        // The decoder needs the unit of packet times to shift a frame's time when it trims priming
        // samples from its front.
        context->pkt_timebase = (*demuxer)->stream()->time_base;
        result = avcodec_open2(context.get(), codec, nullptr);
    }
    if (result < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorDecoderNotFound, result,
                                 "cannot open the decoder for the sound of " + path);
    }
    auto resampler = makeResampler(*context, format, path);
    if (!resampler) {
        return resampler.error();
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<AudioDecoder> decoder(new AudioDecoder());
    decoder->m_demuxer = std::move(demuxer.value());
    decoder->m_codec = std::move(context);
    decoder->m_resampler = std::move(resampler.value());
    decoder->m_format = format;
    return decoder;
}

// Defined here because destroying m_demuxer needs the complete StreamDemuxer, which the header
// only declares.
AudioDecoder::~AudioDecoder() = default;

// The pointer is borrowed from the demuxer and must not outlive this decoder.
AVStream* AudioDecoder::stream() const {
    return m_demuxer->stream();
}

Result<std::optional<PcmChunk>> AudioDecoder::next() {
    auto frame = ffmpeg::makeFrame();
    if (!frame) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "out of memory for a frame");
    }
    while (!m_finished) {
        const int received = avcodec_receive_frame(m_codec.get(), frame.get());
        if (received == 0) {
            // Only the first frame after opening or seeking sets the origin. One without a usable
            // time starts at zero.
            if (!m_origin) {
                const Time first = timeFromStream(framePts(*frame), stream()->time_base);
                m_origin = first.isValid() ? first : Time::zero();
            }
            auto chunk = resample(frame.get());
            av_frame_unref(frame.get());
            // An error or a filled chunk goes to the caller. An empty optional must not, since the
            // caller would take it for the end of the stream.
            if (!chunk || *chunk) {
                return chunk;
            }
            continue;  // the resampler kept all of it for now
        }
        // The decoder reports this once the null packet has been sent and its remaining frames are
        // out.
        if (received == AVERROR_EOF) {
            m_finished = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, received,
                                     "cannot decode the sound");
        }
        auto packet = m_demuxer->next();
        if (!packet) {
            return packet.error();
        }
        // AVERROR_EOF means the decoder is already draining, so the loop goes on to collect what
        // is left.
        const int sent = avcodec_send_packet(m_codec.get(), packet->get());  // null flushes
        // A damaged packet costs its few milliseconds, as in every player.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA && sent != AVERROR_EOF) {
            return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, sent, "cannot decode the sound");
        }
    }
    // Without an origin no frame was decoded, so there is nothing to drain, and resample would
    // read an empty m_origin.
    if (m_flushed || !m_origin) {
        return std::optional<PcmChunk>();
    }
    // Set before the attempt, so a drain that fails or yields nothing is not repeated by the next
    // call.
    m_flushed = true;
    return resample(nullptr);  // what the resampler still holds
}

// Sizes the buffer by the resampler's upper estimate, converts, then trims to what came out. For
// 1024 frames from 44100 to 48000 Hz that is about 1115 frames, or 2230 values in stereo. A null
// frame asks for the resampler's remaining samples.
Result<std::optional<PcmChunk>> AudioDecoder::resample(const AVFrame* frame) {
    const int inputFrames = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(m_resampler.get(), inputFrames);
    if (capacity < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, capacity, "cannot convert the sound");
    }
    PcmChunk chunk;
    chunk.samples.resize(static_cast<std::size_t>(capacity) *
                         static_cast<std::size_t>(m_format.channelCount));
    auto* out = reinterpret_cast<std::uint8_t*>(chunk.samples.data());
    const int converted =
        swr_convert(m_resampler.get(), &out, capacity,
                    frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inputFrames);
    if (converted < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, converted,
                                 "cannot convert the sound");
    }
    if (converted == 0) {
        return std::optional<PcmChunk>();
    }
    chunk.samples.resize(static_cast<std::size_t>(converted) *
                         static_cast<std::size_t>(m_format.channelCount));
    chunk.frameCount = converted;
    // The start uses the count before this chunk is added. With an origin of 2 s at 48000 Hz and
    // 1024 frames already out, the chunk starts at 2 s + 1024/48000.
    chunk.start = *m_origin + Time::make(m_framesOut, m_format.sampleRate);
    m_framesOut += converted;
    return std::optional<PcmChunk>(std::move(chunk));
}

// The demuxer moves first; if it cannot, the codec, the resampler and the counters are left as
// they were.
Status AudioDecoder::seekBefore(std::int64_t timestamp) {
    Status status = m_demuxer->seekBefore(timestamp);
    if (!status) {
        return status;
    }
    // This drops frames from the old position and also ends draining, without which a decoder that
    // reached the end would take no more packets.
    avcodec_flush_buffers(m_codec.get());
    // Closing discards the buffered samples but keeps the options, so the same conversion can be
    // initialised again.
    swr_close(m_resampler.get());
    const int initialised = swr_init(m_resampler.get());
    if (initialised < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, initialised,
                                 "cannot convert the sound");
    }
    m_finished = false;
    m_flushed = false;
    // The next frame decoded sets a new origin, which may lie before `timestamp`.
    m_origin.reset();
    m_framesOut = 0;
    return {};
}

}  // namespace korvane::media_detail
