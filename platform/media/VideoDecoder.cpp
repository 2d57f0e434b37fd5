#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <cstring>

#include "platform/media/Asset.h"
#include "platform/media/Demuxer.h"
#include "platform/media/HdrToSdr.h"
#include "platform/media/RgbToYuv.h"
#include "platform/media/YuvToRgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace korvane::media_detail {

Result<std::unique_ptr<StreamDemuxer>> StreamDemuxer::open(const std::string& path, int streamIndex) {
    auto context = openInput(path);
    if (!context) {
        return context.error();
    }
    if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= (*context)->nb_streams) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown,
                     path + " has no stream " + std::to_string(streamIndex));
    }
    for (unsigned i = 0; i < (*context)->nb_streams; ++i) {
        (*context)->streams[i]->discard =
            static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    std::unique_ptr<StreamDemuxer> demuxer(new StreamDemuxer());
    demuxer->m_context = std::move(context.value());
    demuxer->m_streamIndex = streamIndex;
    demuxer->m_path = path;
    return demuxer;
}

Result<ffmpeg::AVPacketPtr> StreamDemuxer::next() {
    auto packet = ffmpeg::makePacket();
    if (!packet) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "out of memory for a packet");
    }
    while (true) {
        const int result = av_read_frame(m_context.get(), packet.get());
        if (result == AVERROR_EOF) {
            return ffmpeg::AVPacketPtr();
        }
        if (result < 0) {
            return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, result, "cannot read " + m_path);
        }
        if (packet->stream_index == m_streamIndex) {
            return packet;
        }
        av_packet_unref(packet.get());
    }
}

Status StreamDemuxer::seekBefore(std::int64_t timestamp) {
    int result = avformat_seek_file(m_context.get(), m_streamIndex, INT64_MIN, timestamp, timestamp, 0);
    if (result < 0) {
        // A time before the first key frame: start from the key frame nearest to it instead.
        result = avformat_seek_file(m_context.get(), m_streamIndex, INT64_MIN, timestamp, INT64_MAX, 0);
    }
    // FFmpeg refuses with EPERM when its index names no key picture to start from: the file's
    // table of them is damaged (or points at pictures it does not have).
    if (result == AVERROR(EPERM)) {
        return Error(
            kMediaErrorDomain, kMediaErrorUnknown,
            "cannot find a picture to start decoding from: the video's index of key pictures is damaged");
    }
    if (result < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, result, "cannot seek in " + m_path);
    }
    return {};
}

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(const std::string& path, int streamIndex) {
    auto demuxer = StreamDemuxer::open(path, streamIndex);
    if (!demuxer) {
        return demuxer.error();
    }
    const AVCodecParameters* parameters = (*demuxer)->stream()->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
        return Error(kMediaErrorDomain, kMediaErrorDecoderNotFound,
                     "no decoder for the video of " + path + " (codec " +
                         avcodec_get_name(parameters->codec_id) + ")");
    }
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "out of memory for a decoder");
    }
    int result = avcodec_parameters_to_context(context.get(), parameters);
    if (result < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorDecoderNotFound, result,
                                 "cannot set up the decoder for " + path);
    }
    context->pkt_timebase = (*demuxer)->stream()->time_base;
    context->max_pixels = kMaxDecodedPixels;
    // Frame and slice threads: a phone's stream is one slice per picture, so only frame threads
    // keep a second core busy while the encoder waits. Two, not FFmpeg's choice of one more than
    // the cores: each thread holds pictures of its own, 25 MB apiece for 10-bit 4K, and a third
    // made no conversion faster on two cores.
    context->thread_count = 2;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorDecoderNotFound, result,
                                 "cannot open the decoder for " + path);
    }
    std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
    decoder->m_demuxer = std::move(demuxer.value());
    decoder->m_codec = std::move(context);
    return decoder;
}

Result<ffmpeg::AVFramePtr> VideoDecoder::next() {
    auto frame = ffmpeg::makeFrame();
    if (!frame) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "out of memory for a frame");
    }
    while (!m_finished) {
        const int received = avcodec_receive_frame(m_codec.get(), frame.get());
        if (received == 0) {
            return frame;
        }
        if (received == AVERROR_EOF) {
            m_finished = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, received,
                                     "cannot decode a video frame");
        }
        auto packet = m_demuxer->next();
        if (!packet) {
            return packet.error();
        }
        if (!*packet) {
            // Flushing hands out the frames the decoder still holds for reordering.
            avcodec_send_packet(m_codec.get(), nullptr);
            continue;
        }
        // Decoding consumes the packet inside the send (every frame was received before it), so
        // the setting applies to exactly this packet, frame threads included.
        const std::int64_t pts = (*packet)->pts;
        const bool unneeded = m_skipBefore != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE && pts < m_skipBefore;
        m_codec->skip_frame = unneeded ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (m_hiddenPicture && ((*packet)->flags & AV_PKT_FLAG_DISCARD) != 0 && pts != AV_NOPTS_VALUE) {
            m_hiddenPicture(pts + std::max<std::int64_t>((*packet)->duration, 0));
        }
        const int sent = avcodec_send_packet(m_codec.get(), packet->get());
        // A damaged packet costs its picture, as in every player; the frames after it still come.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
            return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorUnknown, sent,
                                     "cannot decode a video packet");
        }
    }
    return ffmpeg::AVFramePtr();
}

namespace {

// How far before the first needed time pictures may be skipped: half a second, or four frames of
// a slower stream. A skipped picture must have left the screen before that time, and a stream's
// frames come at their average rate only on average.
std::int64_t skipGuard(const AVStream& stream) {
    const AVRational half{1, 2};
    std::int64_t guard = av_rescale_q(1, half, stream.time_base);
    const AVRational rate = stream.avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        guard = std::max(guard, av_rescale_q(4, av_inv_q(rate), stream.time_base));
    }
    return guard;
}

}  // namespace

Status VideoDecoder::seekBefore(std::int64_t timestamp, std::int64_t neededFrom) {
    Status status = m_demuxer->seekBefore(timestamp);
    if (!status) {
        return status;
    }
    avcodec_flush_buffers(m_codec.get());
    m_finished = false;
    m_skipBefore = AV_NOPTS_VALUE;
    const std::int64_t guard = skipGuard(*stream());
    if (neededFrom != AV_NOPTS_VALUE && neededFrom > INT64_MIN + guard) {
        m_skipBefore = neededFrom - guard;
    }
    return {};
}

std::int64_t framePts(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

namespace {

int swsColourspace(const AVFrame& frame) {
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_BT470BG:
            return SWS_CS_ITU601;
        default:
            // Untagged video follows the usual practice: HD sizes are BT.709, smaller ones BT.601.
            return frame.height >= 720 || frame.width >= 1280 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool isFullRange(const AVFrame& frame) {
    return frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
}

YuvMatrix yuvMatrixOf(const AVFrame& frame) {
    const bool fullRange = isFullRange(frame);
    switch (swsColourspace(frame)) {
        case SWS_CS_BT2020:
            return YuvMatrix::bt2020(fullRange);
        case SWS_CS_ITU601:
            return YuvMatrix::bt601(fullRange);
        default:
            return YuvMatrix::bt709(fullRange);
    }
}

}  // namespace

HdrTransfer hdrTransferOf(const AVFrame& frame) {
    switch (frame.color_trc) {
        case AVCOL_TRC_ARIB_STD_B67:
            return HdrTransfer::HLG;
        case AVCOL_TRC_SMPTE2084:
            return HdrTransfer::PQ;
        default:
            return HdrTransfer::None;
    }
}

Result<PixelBufferPtr> PixelConverter::reusableBuffer(int width, int height, PixelFormat format) {
    for (const auto& buffer : m_pool) {
        // Only the pool holds it: whoever took it (an encoder, usually) is done with it.
        if (buffer.use_count() == 1 && buffer->width() == width && buffer->height() == height &&
            buffer->pixelFormat() == format) {
            return buffer;
        }
    }
    auto buffer = PixelBuffer::create(width, height, format);
    if (buffer && m_pool.size() < kPoolLimit) {
        m_pool.push_back(buffer.value());
    }
    return buffer;
}

Result<PixelBufferPtr> PixelConverter::convert(const AVFrame& frame, PixelFormat format, int width,
                                               int height) {
    width = width > 0 ? width : frame.width;
    height = height > 0 ? height : frame.height;
    if (format == PixelFormat::YUV420Planar) {
        return convertToPlanes(frame, width, height);
    }
    auto buffer = reusableBuffer(width, height, format);
    if (!buffer) {
        return buffer.error();
    }
    if (Status converted = convertToRgb(frame, **buffer); !converted) {
        return converted.error();
    }
    return buffer;
}

namespace {

// Limited-range BT.709 (or untagged HD) SDR pictures keep their codes on the way to our planes;
// only the bit depth, the chroma subsampling or the size may change.
bool hasPlanarColours(const AVFrame& frame) {
    return hdrTransferOf(frame) == HdrTransfer::None && !isFullRange(frame) &&
           swsColourspace(frame) == SWS_CS_ITU709;
}

void copyPlane(const std::uint8_t* from, int fromStride, std::uint8_t* to, std::size_t toStride, int width,
               int height) {
    for (int y = 0; y < height; ++y) {
        std::memcpy(to + static_cast<std::size_t>(y) * toStride,
                    from + static_cast<std::ptrdiff_t>(y) * fromStride, static_cast<std::size_t>(width));
    }
}

}  // namespace

Result<PixelBufferPtr> PixelConverter::convertToPlanes(const AVFrame& frame, int width, int height) {
    auto buffer = reusableBuffer(width, height, PixelFormat::YUV420Planar);
    if (!buffer) {
        return buffer.error();
    }
    PixelBuffer& planes = **buffer;
    // Other colours (SD, full range, BT.2020, HDR) take the exact way through RGB.
    if (!hasPlanarColours(frame)) {
        auto rgb = reusableBuffer(width, height, PixelFormat::BGRA32);
        if (!rgb) {
            return rgb.error();
        }
        if (Status converted = convertToRgb(frame, **rgb); !converted) {
            return converted.error();
        }
        rgbToYuv420(**rgb, yuvPlanesOf(planes));
        return buffer;
    }
    const auto source = static_cast<AVPixelFormat>(frame.format);
    if (source == AV_PIX_FMT_YUV420P && width == frame.width && height == frame.height) {
        for (int plane = 0; plane < 3; ++plane) {
            copyPlane(frame.data[plane], frame.linesize[plane], planes.baseAddressOfPlane(plane),
                      planes.bytesPerRowOfPlane(plane), planes.widthOfPlane(plane),
                      planes.heightOfPlane(plane));
        }
        return buffer;
    }
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, source, width, height,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_scaler) {
        return unconvertible(source);
    }
    std::uint8_t* destination[4] = {planes.baseAddressOfPlane(0), planes.baseAddressOfPlane(1),
                                    planes.baseAddressOfPlane(2), nullptr};
    int destinationStride[4] = {static_cast<int>(planes.bytesPerRowOfPlane(0)),
                                static_cast<int>(planes.bytesPerRowOfPlane(1)),
                                static_cast<int>(planes.bytesPerRowOfPlane(2)), 0};
    const int rows = sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, destination,
                               destinationStride);
    if (rows <= 0) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "cannot convert a decoded picture to 4:2:0");
    }
    return buffer;
}

Error PixelConverter::unconvertible(AVPixelFormat source) {
    const char* name = av_get_pix_fmt_name(source);
    return Error(
        kMediaErrorDomain, kMediaErrorDecoderNotFound,
        std::string("cannot convert pictures of pixel format ") + (name != nullptr ? name : "unknown"));
}

Status PixelConverter::convertToRgb(const AVFrame& frame, PixelBuffer& picture) {
    const int width = picture.width();
    const int height = picture.height();
    const PixelFormat format = picture.pixelFormat();
    const HdrTransfer transfer = hdrTransferOf(frame);
    const auto source = static_cast<AVPixelFormat>(frame.format);
    // What decoders give most often, at its own size, goes through our converter: it rounds to
    // the nearest code, where swscale's fast path ran 1.2 codes low on average (a flat luma of
    // 110 came back as 109 after the round trip through RGB), at under half a millisecond more a
    // 1080p picture than that path and eight times less than its accurate-rounding flags.
    if (transfer == HdrTransfer::None && width == frame.width && height == frame.height &&
        (source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P)) {
        yuv420ToRgb(ConstYuvPlanes{{frame.data[0], frame.data[1], frame.data[2]},
                                   {frame.linesize[0], frame.linesize[1], frame.linesize[2]}},
                    yuvMatrixOf(frame), picture);
        return {};
    }
    // HDR pictures go through 16-bit R'G'B' so the tone mapping sees all ten bits.
    const AVPixelFormat target = transfer != HdrTransfer::None   ? AV_PIX_FMT_RGB48
                                 : format == PixelFormat::ARGB32 ? AV_PIX_FMT_ARGB
                                                                 : AV_PIX_FMT_BGRA;
    // Plain bicubic: each chroma sample is repeated, not interpolated, so an encoder that
    // subsamples again gets the source's chroma back. Measured on a YUV → RGB → YUV round trip
    // (ffmpeg's ssim, 192 × 108 test pattern): 0.998 this way, 0.984 with full chroma
    // interpolation, 0.995 with accurate rounding.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, source, width, height,
                                        target, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_scaler) {
        return unconvertible(source);
    }
    const int* coefficients = sws_getCoefficients(swsColourspace(frame));
    const int sourceFullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(m_scaler.get(), coefficients, sourceFullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* destination[4] = {picture.baseAddress(), nullptr, nullptr, nullptr};
    int destinationStride[4] = {static_cast<int>(picture.bytesPerRow()), 0, 0, 0};
    if (transfer != HdrTransfer::None) {
        m_wide.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
        destination[0] = reinterpret_cast<std::uint8_t*>(m_wide.data());
        destinationStride[0] = width * 3 * 2;
    }
    const int rows = sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, destination,
                               destinationStride);
    if (rows <= 0) {
        return Error(kMediaErrorDomain, kMediaErrorUnknown, "cannot convert a decoded picture to RGB");
    }
    if (transfer != HdrTransfer::None) {
        const HdrToSdr& mapper = HdrToSdr::forTransfer(transfer);
        for (int y = 0; y < height; ++y) {
            mapper.convertRow(
                m_wide.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3, width,
                picture.row(y), format);
        }
    }
    return {};
}

}  // namespace korvane::media_detail
