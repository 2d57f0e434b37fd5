/*
 * Opens a media file with FFmpeg and translates between FFmpeg's stream data and the platform's
 * own times and transforms. Opening runs in a fixed order: the sample tables are checked, then
 * FFmpeg opens the container, then it probes the streams under a picture size cap. The conversion
 * helpers work on single values and keep no state; the decode timestamp helper relies on its
 * caller to carry the previous value from packet to packet.
 */
#include "platform/media/Demuxer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/base/MediaKind.h"
#include "platform/base/Url.h"
#include "platform/media/Asset.h"
#include "platform/quicktime/Movie.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/display.h>
}

namespace korvane::media_detail {

namespace {

// FFmpeg lays out an index entry for every sample a QuickTime table declares before it reads one,
// so a small file whose tables claim millions of samples would take gigabytes. Our own reader
// checks the tables against the file's bytes and the limits first; other damage is left for
// FFmpeg to read through or name.
Status checkSampleTables(const std::string& path) {
    auto kind = sniffMediaKind(Url::fileURLWithPath(path));
    // A file whose kind cannot be sniffed passes too, which leaves the error to
    // avformat_open_input.
    if (!kind || *kind != MediaKind::quickTimeMovie) {
        return {};
    }
    auto movie = quicktime::Movie::open(path);
    if (movie || movie.error().domain() != quicktime::kQuickTimeErrorDomain ||
        movie.error().code() != quicktime::kQuickTimeErrorLimit) {
        return {};
    }
    return Error(kMediaErrorDomain, kMediaErrorFileFormatNotRecognized,
                 "cannot open " + path + ": " + movie.error().localizedDescription());
}

}  // namespace

Result<ffmpeg::AVFormatContextPtr> openInput(const std::string& path) {
    ffmpeg::quietLogging();
    if (Status checked = checkSampleTables(path); !checked) {
        return checked.error();
    }
    // avformat_open_input frees the context itself when it fails, so raw needs an owner only after
    // success.
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        const int code =
            result == AVERROR_INVALIDDATA ? kMediaErrorFileFormatNotRecognized : kMediaErrorUnknown;
        return ffmpeg::makeError(kMediaErrorDomain, code, result, "cannot open " + path);
    }
    ffmpeg::AVFormatContextPtr context(raw);
    // FFmpeg takes one dictionary per stream, indexed like the streams found so far.
    std::vector<AVDictionary*> probing(context->nb_streams, nullptr);
    for (AVDictionary*& options : probing) {
        av_dict_set_int(&options, "max_pixels", kMaxDecodedPixels, 0);
    }
    result = avformat_find_stream_info(context.get(), probing.data());
    // Freed before the result is looked at, so a failed probe does not leak them.
    for (AVDictionary*& options : probing) {
        av_dict_free(&options);
    }
    if (result < 0) {
        return ffmpeg::makeError(kMediaErrorDomain, kMediaErrorFileFormatNotRecognized, result,
                                 "cannot read the streams of " + path);
    }
    return context;
}

Time timeFromStream(std::int64_t timestamp, AVRational timeBase) {
    if (timestamp == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
        return Time::invalid();
    }
    // With 1/90000, timestamp 180000 stays exact as 180000/90000, two seconds. With 1001/30000,
    // timestamp 30 becomes 1001000 microseconds.
    if (timeBase.num == 1) {
        return Time::make(timestamp, timeBase.den);
    }
    return Time::make(av_rescale_q(timestamp, timeBase, AVRational{1, 1'000'000}), 1'000'000);
}

std::int64_t streamTimestamp(const Time& time, AVRational timeBase) {
    if (!time.isNumeric()) {
        return AV_NOPTS_VALUE;
    }
    return av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, timeBase,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::int64_t risingDecodeTimestamp(std::optional<std::int64_t>& previous, std::int64_t dts, std::int64_t pts,
                                   std::int64_t duration, int reorderDelay) {
    // At least one tick, so packets without a duration still advance.
    const std::int64_t step = std::max<std::int64_t>(duration, 1);
    if (dts == AV_NOPTS_VALUE && previous) {
        dts = *previous + step;
    } else if (dts == AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE) {
        // With step 40 and a delay of 2, a first pts of 0 gives -80; the next unknown dts gives
        // -40, and a stored -40 after that becomes -39.
        dts = pts - reorderDelay * step;
    }
    if (dts == AV_NOPTS_VALUE) {
        return dts;
    }
    if (previous && dts <= *previous) {
        dts = *previous + 1;
    }
    previous = dts;
    return dts;
}

AffineTransform streamTransform(const AVStream* stream) {
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (matrix == nullptr) {
        return AffineTransform::identity();
    }
    // 16.16 fixed point, stored a b u / c d v / tx ty w as in the QuickTime track header.
    constexpr double kOne = 65536.0;
    AffineTransform transform{matrix[0] / kOne, matrix[1] / kOne, matrix[3] / kOne,
                              matrix[4] / kOne, matrix[6] / kOne, matrix[7] / kOne};
    if (transform.tx != 0 || transform.ty != 0 || transform.isIdentity()) {
        return transform;
    }
    // A quarter turn with a = 0, b = 1, c = -1, d = 0 puts a 1920 x 1080 picture at x from -1080
    // to 0, so tx becomes 1080.
    const Rect picture = Rect::make(0, 0, stream->codecpar->width, stream->codecpar->height);
    const Rect turned = transform.apply(picture);
    transform.tx = -turned.origin.x;
    transform.ty = -turned.origin.y;
    return transform;
}

}  // namespace korvane::media_detail
