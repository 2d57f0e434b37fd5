#include "platform/media/VideoEncoder.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Console.h"
#include "platform/media/Asset.h"
#include "platform/media/RgbToYuv.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

namespace korvane::media_detail {

namespace {

// Encoder settings for movies that play everywhere a phone's photo library sends them and look
// like their source:
// - 8-bit 4:2:0 (yuv420p), BT.709 tagged, limited range: what every hardware decoder takes.
// - H.264 High profile; HEVC Main profile, tagged 'hvc1' with parameter sets out of band only.
// - Closed GOPs with a key frame at least every 30 frames (a second of a phone clip), so any
//   frame decodes from the key frame before it and seeking stays cheap; x265 defaults to open
//   GOPs, so they are turned off there.
// - Constant quality, chosen with bench/encoder_settings.sh (540 × 960 portrait clip with grain,
//   SSIM against the source / bitrate):
//     x264 faster: CRF 18 0.9714 / 2.9 Mb/s, CRF 20 0.9699 / 2.3 Mb/s, CRF 23 0.9671 / 1.7 Mb/s
//     x265 fast:   CRF 20 0.9705 / 2.4 Mb/s, CRF 22 0.9691 / 2.0 Mb/s, CRF 25 0.9657 / 1.5 Mb/s
//   CRF 20 (x264) and 22 (x265) stay within 0.0015 of the next step up for a fifth less data,
//   about 9 Mb/s at 1080 × 1920, a phone camera's own rate; the steps down lose grain and fine
//   texture first. (Grain caps SSIM near 0.97 here; clean sources measure above 0.99.)
// - Presets "faster" (x264) and "fast" (x265): "medium" gave no better SSIM (x264 0.9697,
//   x265 0.9697) for markedly more encoding time.
constexpr int kKeyFrameInterval = 30;
constexpr const char* kX264Preset = "faster";
constexpr const char* kX264Quality = "20";
constexpr const char* kX265Preset = "fast";
constexpr const char* kX265Quality = "22";
// - Working copies (export sessions, decoded and encoded again by a later stage): x264
//   "ultrafast" at CRF 18. Without adaptive quantisation and psychovisual tuning its CRF keeps
//   far more of the picture than the delivery setting's, at a quarter of the encoding time, and
//   its CAVLC streams decode as fast as the delivery setting's CABAC ones although they are
//   several times larger. 3 s of 1080 × 1920, SSIM / size against the source:
//     with grain:  faster CRF 20 0.904 / 7.8 MB, ultrafast CRF 18 0.972 / 48 MB
//     clean:       faster CRF 20 0.9975 / 3.2 MB, ultrafast CRF 18 0.9996 / 7.7 MB
//   (near-lossless "superfast" CRF 12 measured slower overall: later stages decode its CABAC).
constexpr const char* kX264IntermediatePreset = "ultrafast";
constexpr const char* kX264IntermediateQuality = "18";
// - x265 plans frame types and rate five pictures ahead, not the preset's fifteen: every picture
//   in its look-ahead is held at full size with its analysis, so this takes about 80 MB off a
//   1080 × 1920 encode (peak 428 172 → 348 344 KiB in ffmpeg) and a little time, for 0.0001 of
//   SSIM on a clean clip and 0.0004 on grain (lossless 1080 × 1920 reference, our other settings).
constexpr const char* kX265Parameters = "open-gop=0:repeat-headers=0:info=0:rc-lookahead=5";

Error encoderError(const std::string& text) {
    return Error(kMediaErrorDomain, kMediaErrorEncoderFailed, text);
}

Error ffmpegEncoderError(int averror, const std::string& context) {
    return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorEncoderFailed, averror, context);
}

// The frame rate rate control is told: the rate asked for, or 30 a second where it is not known.
// x265's constant quality depends on it, as it weighs a picture's complexity by how long it shows:
// 55 pictures of 60 a second told 30 came out 44 % larger (x264 takes the times of the pictures).
AVRational rateControlFrameRate(double framesPerSecond) {
    constexpr double kMostFramesPerSecond = 1000;
    if (!(framesPerSecond > 0 && framesPerSecond <= kMostFramesPerSecond)) {
        return AVRational{30, 1};
    }
    return av_d2q(framesPerSecond, 1001000);
}

int even(int size) {
    return size + (size & 1);
}

// Delivery into `packets`, for callers that take what comes out at once.
std::function<void(EncodedPacket)> appendingTo(std::vector<EncodedPacket>& packets) {
    return [&packets](EncodedPacket packet) { packets.push_back(std::move(packet)); };
}

// A YUV420Planar picture into the encoder's planes of the same size, or one sample more.
void copyPlanes(const PixelBuffer& picture, AVFrame& frame) {
    for (int plane = 0; plane < 3; ++plane) {
        const int width = picture.widthOfPlane(plane);
        const int height = picture.heightOfPlane(plane);
        // An odd picture in an even frame: the last column and row repeat (for chroma, whose
        // planes are rounded up already, there is nothing to add).
        const int frameWidth = plane == 0 ? frame.width : (frame.width + 1) / 2;
        const int frameHeight = plane == 0 ? frame.height : (frame.height + 1) / 2;
        for (int y = 0; y < frameHeight; ++y) {
            const std::uint8_t* from = picture.rowOfPlane(plane, std::min(y, height - 1));
            std::uint8_t* to = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
            std::memcpy(to, from, static_cast<std::size_t>(width));
            std::memset(to + width, from[width - 1], static_cast<std::size_t>(frameWidth - width));
        }
    }
}

}  // namespace

Result<std::unique_ptr<VideoEncoder>> VideoEncoder::open(VideoCodecKind codec, int width, int height,
                                                         std::int32_t timescale, EncoderUse use,
                                                         double framesPerSecond) {
    // A process that only encodes (making a movie from photos) would otherwise get the encoder's
    // own console chatter; its reasons reach callers inside our Errors.
    ffmpeg::quietLogging();
    if (width <= 0 || height <= 0 || width > PixelBuffer::kMaxDimension ||
        height > PixelBuffer::kMaxDimension || timescale <= 0) {
        return encoderError("cannot encode pictures of " + std::to_string(width) + " x " +
                            std::to_string(height));
    }
    const char* name = codec == VideoCodecKind::H264 ? "libx264" : "libx265";
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (encoder == nullptr) {
        return encoderError(std::string("this FFmpeg has no ") + name + " encoder");
    }
    std::unique_ptr<VideoEncoder> result(new VideoEncoder());
    result->m_context.reset(avcodec_alloc_context3(encoder));
    result->m_frame = ffmpeg::makeFrame();
    if (!result->m_context || !result->m_frame) {
        return encoderError("out of memory for an encoder");
    }
    AVCodecContext* context = result->m_context.get();
    context->width = even(width);
    context->height = even(height);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, timescale};
    // The actual times still come from each picture.
    context->framerate = rateControlFrameRate(framesPerSecond);
    context->gop_size = kKeyFrameInterval;
    // The flags field is a plain int, and the closed-GOP flag is its sign bit.
    context->flags |= static_cast<int>(AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_CLOSED_GOP);
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->sample_aspect_ratio = AVRational{1, 1};
    AVDictionary* options = nullptr;
    if (codec == VideoCodecKind::H264) {
        const bool intermediate = use == EncoderUse::Intermediate;
        av_dict_set(&options, "preset", intermediate ? kX264IntermediatePreset : kX264Preset, 0);
        av_dict_set(&options, "crf", intermediate ? kX264IntermediateQuality : kX264Quality, 0);
        av_dict_set(&options, "profile", "high", 0);
    } else {
        av_dict_set(&options, "preset", kX265Preset, 0);
        av_dict_set(&options, "crf", kX265Quality, 0);
        av_dict_set(&options, "profile", "main", 0);
        const std::string parameters =
            std::string(libraryMessagesShown() ? "log-level=info:" : "log-level=error:") + kX265Parameters;
        av_dict_set(&options, "x265-params", parameters.c_str(), 0);
    }
    ffmpeg::AVDictionaryPtr ownedOptions(options);
    AVDictionary* passed = ownedOptions.release();
    const int opened = avcodec_open2(context, encoder, &passed);
    ownedOptions.reset(passed);
    if (opened < 0) {
        return ffmpegEncoderError(opened, std::string("cannot open ") + name);
    }
    if (context->extradata == nullptr || context->extradata_size <= 0) {
        return encoderError(std::string(name) + " gave no parameter sets");
    }
    result->m_configuration.assign(context->extradata, context->extradata + context->extradata_size);
    result->m_timescale = timescale;
    AVFrame* frame = result->m_frame.get();
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    const int allocated = av_frame_get_buffer(frame, 0);
    if (allocated < 0) {
        return ffmpegEncoderError(allocated, "cannot allocate an encoder picture");
    }
    return result;
}

Status VideoEncoder::encode(const PixelBuffer& picture, Time presentationTime,
                            std::vector<EncodedPacket>& packets) {
    if (!presentationTime.isNumeric()) {
        return encoderError("a picture needs a numeric presentation time");
    }
    const std::int64_t pts = presentationTime.convertScale(m_timescale).value;
    if (m_lastPts != AV_NOPTS_VALUE && pts <= m_lastPts) {
        return encoderError("picture times must increase (" + presentationTime.description() + ")");
    }
    AVFrame* frame = m_frame.get();
    const int writable = av_frame_make_writable(frame);
    if (writable < 0) {
        return ffmpegEncoderError(writable, "cannot reuse the encoder picture");
    }
    if (Status converted = convert(picture, *frame); !converted) {
        return converted;
    }
    frame->pts = pts;
    m_lastPts = pts;
    const int sent = avcodec_send_frame(m_context.get(), frame);
    if (sent < 0) {
        return ffmpegEncoderError(sent, "cannot encode a picture");
    }
    return receive(appendingTo(packets));
}

Status VideoEncoder::convert(const PixelBuffer& picture, AVFrame& frame) {
    // The movie's size, or one sample less for an odd size padded to even: converted directly.
    const bool direct = frame.width - picture.width() >= 0 && frame.width - picture.width() <= 1 &&
                        frame.height - picture.height() >= 0 && frame.height - picture.height() <= 1;
    if (direct && picture.isPlanar()) {
        copyPlanes(picture, frame);
        return {};
    }
    if (direct) {
        rgbToYuv420(picture, YuvPlanes{{frame.data[0], frame.data[1], frame.data[2]},
                                       {frame.linesize[0], frame.linesize[1], frame.linesize[2]},
                                       frame.width,
                                       frame.height});
        return {};
    }
    const AVPixelFormat source = picture.isPlanar()                             ? AV_PIX_FMT_YUV420P
                                 : picture.pixelFormat() == PixelFormat::ARGB32 ? AV_PIX_FMT_ARGB
                                                                                : AV_PIX_FMT_BGRA;
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), picture.width(), picture.height(), source,
                                        frame.width, frame.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                        nullptr, nullptr));
    if (!m_scaler) {
        return encoderError("cannot convert pictures for the encoder");
    }
    // RGB in, BT.709 limited-range YUV out, matching the tags the stream carries; planes are
    // already in those colours.
    if (!picture.isPlanar()) {
        sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }
    const std::uint8_t* sourceData[4] = {picture.baseAddressOfPlane(0), nullptr, nullptr, nullptr};
    int sourceStride[4] = {static_cast<int>(picture.bytesPerRowOfPlane(0)), 0, 0, 0};
    for (int plane = 1; plane < picture.planeCount(); ++plane) {
        sourceData[plane] = picture.baseAddressOfPlane(plane);
        sourceStride[plane] = static_cast<int>(picture.bytesPerRowOfPlane(plane));
    }
    sws_scale(m_scaler.get(), sourceData, sourceStride, 0, picture.height(), frame.data, frame.linesize);
    return {};
}

Status VideoEncoder::flush(const std::function<void(EncodedPacket packet)>& deliver) {
    const int sent = avcodec_send_frame(m_context.get(), nullptr);
    if (sent < 0 && sent != AVERROR_EOF) {
        return ffmpegEncoderError(sent, "cannot finish encoding");
    }
    return receive(deliver);
}

Status VideoEncoder::flush(std::vector<EncodedPacket>& packets) {
    return flush(appendingTo(packets));
}

Status VideoEncoder::receive(const std::function<void(EncodedPacket packet)>& deliver) {
    auto packet = ffmpeg::makePacket();
    if (!packet) {
        return encoderError("out of memory for a packet");
    }
    while (true) {
        const int received = avcodec_receive_packet(m_context.get(), packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return {};
        }
        if (received < 0) {
            return ffmpegEncoderError(received, "cannot encode");
        }
        EncodedPacket out;
        out.data.assign(packet->data, packet->data + packet->size);
        out.presentationTime = Time::make(packet->pts, m_timescale);
        out.decodeTime = Time::make(packet->dts, m_timescale);
        out.duration = packet->duration > 0 ? Time::make(packet->duration, m_timescale) : Time::invalid();
        out.isSync = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet.get());
        deliver(std::move(out));
    }
}

}  // namespace korvane::media_detail
