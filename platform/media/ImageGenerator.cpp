#include "platform/media/ImageGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/media/Demuxer.h"
#include "platform/media/VideoDecoder.h"

namespace korvane {

using media_detail::framePts;
using media_detail::streamTimestamp;
using media_detail::timeFromStream;

struct ImageGenerator::Chosen {
    ffmpeg::AVFramePtr frame;
    Time time;
    AffineTransform transform;
};

namespace {

Error generatorError(int code, const std::string& text) {
    return Error(kMediaErrorDomain, code, text);
}

// "1.50 s" of a requested time, as a person reads it.
std::string secondsText(const Time& time) {
    if (!time.isNumeric()) {
        return "the requested time";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", time.seconds());
    return text;
}

// A tolerance in stream ticks; infinite (or invalid) tolerances allow anything.
std::int64_t toleranceTicks(const Time& tolerance, AVRational timeBase) {
    if (!tolerance.isNumeric()) {
        return std::numeric_limits<std::int64_t>::max() / 4;
    }
    return std::max<std::int64_t>(0, streamTimestamp(tolerance, timeBase));
}

// Rotations by quarter turns and mirrorings: the only matrices a picture can be turned by
// without resampling, and the only ones phones write.
bool isQuarterTurn(const AffineTransform& t) {
    const auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    return unit(t.a) && unit(t.b) && unit(t.c) && unit(t.d) && std::abs(t.a * t.d - t.b * t.c) == 1;
}

// The picture turned by the linear part of `t` (a quarter turn or mirroring), kept in the
// positive quadrant.
Result<PixelBufferPtr> turn(const PixelBuffer& source, const AffineTransform& t) {
    const bool swaps = t.a == 0;
    const int width = swaps ? source.height() : source.width();
    const int height = swaps ? source.width() : source.height();
    auto result = PixelBuffer::create(width, height, source.pixelFormat());
    if (!result) {
        return result;
    }
    // Destination pixel centres map back through the transpose (the inverse of an orthogonal
    // matrix); the offsets put the turned picture's corner at the origin.
    const Rect turned =
        AffineTransform{t.a, t.b, t.c, t.d, 0, 0}.apply(Rect::make(0, 0, source.width(), source.height()));
    const double tx = -turned.origin.x;
    const double ty = -turned.origin.y;
    PixelBuffer& out = **result;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out.row(y));
        const double dy = y + 0.5 - ty;
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - tx;
            const int sx = static_cast<int>(std::floor(t.a * dx + t.b * dy));
            const int sy = static_cast<int>(std::floor(t.c * dx + t.d * dy));
            row[x] = reinterpret_cast<const std::uint32_t*>(source.row(sy))[sx];
        }
    }
    return result;
}

}  // namespace

ImageGeneratorPtr ImageGenerator::make(AssetPtr asset) {
    return ImageGeneratorPtr(new ImageGenerator(std::move(asset)));
}

ImageGenerator::ImageGenerator(AssetPtr asset)
    : m_asset(std::move(asset)),
      m_queue(DispatchQueue::make("ImageGenerator", DispatchQueue::Kind::Serial)) {}

ImageGenerator::~ImageGenerator() = default;

korvane::Result<ImageGenerator::Chosen> ImageGenerator::decodeFrameAt(Time requestedTime) {
    const korvane::Status loaded = m_asset->load();
    if (!loaded) {
        return loaded.error();
    }
    const auto tracks = m_asset->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        return generatorError(kMediaErrorNoVideoTrack,
                              "cannot make an image: " + m_asset->url().path() + " has no video track");
    }
    if (!requestedTime.isNumeric()) {
        return generatorError(kMediaErrorOperationNotAllowed,
                              "cannot make an image at " + requestedTime.description());
    }
    if (!m_decoder) {
        auto decoder = media_detail::VideoDecoder::open(m_asset->url().path(), tracks.front()->streamIndex());
        if (!decoder) {
            return decoder.error();
        }
        m_decoder = std::move(decoder.value());
        m_converter = std::make_unique<media_detail::PixelConverter>();
    }
    const AVRational timeBase = m_decoder->stream()->time_base;
    const std::int64_t target = streamTimestamp(requestedTime, timeBase);
    const std::int64_t lower = target - toleranceTicks(m_toleranceBefore, timeBase);
    // Any picture inside the tolerance may be the answer, so only those before it may be skipped.
    const korvane::Status seeked = m_decoder->seekBefore(target, lower);
    if (!seeked) {
        return seeked.error();
    }
    // Forward from the key frame: the first frame inside the tolerance window at or before the
    // time is good enough; otherwise the frame on screen at the time (the last one that starts
    // at or before it), or the first frame after it when the time comes before every frame.
    ffmpeg::AVFramePtr best;
    while (true) {
        auto next = m_decoder->next();
        if (!next) {
            return next.error();
        }
        ffmpeg::AVFramePtr frame = std::move(next.value());
        if (!frame) {
            break;
        }
        const std::int64_t pts = framePts(*frame);
        if (pts <= target) {
            const bool inWindow = pts >= lower;
            best = std::move(frame);
            if (inWindow) {
                break;
            }
            continue;
        }
        if (!best) {
            best = std::move(frame);
        }
        break;
    }
    if (!best) {
        // Said without the file: it may be a working copy the user never named.
        return generatorError(kMediaErrorNoDataCaptured, "cannot decode any of the video's pictures around " +
                                                             secondsText(requestedTime) +
                                                             ": the video is damaged");
    }
    const Time actual = timeFromStream(framePts(*best), timeBase);
    return Chosen{std::move(best), actual, tracks.front()->preferredTransform()};
}

korvane::Result<PixelBufferPtr> ImageGenerator::render(const Chosen& chosen) {
    const AVFrame& frame = *chosen.frame;
    const bool turns =
        m_appliesTransform && isQuarterTurn(chosen.transform) && !chosen.transform.isIdentity();
    const bool swaps = turns && chosen.transform.a == 0;
    double width = swaps ? frame.height : frame.width;
    double height = swaps ? frame.width : frame.height;
    double scale = 1.0;
    if (m_maximumSize.width > 0) {
        scale = std::min(scale, m_maximumSize.width / width);
    }
    if (m_maximumSize.height > 0) {
        scale = std::min(scale, m_maximumSize.height / height);
    }
    width = std::max(1.0, std::round(width * scale));
    height = std::max(1.0, std::round(height * scale));
    const int scaledWidth = static_cast<int>(swaps ? height : width);
    const int scaledHeight = static_cast<int>(swaps ? width : height);
    auto picture = m_converter->convert(frame, PixelFormat::BGRA32, scaledWidth, scaledHeight);
    if (!picture || !turns) {
        return picture;
    }
    return turn(**picture, chosen.transform);
}

korvane::Result<PixelBufferPtr> ImageGenerator::copyCGImageAtTime(Time requestedTime, Time* actualTime) {
    std::lock_guard lock(m_mutex);
    auto chosen = decodeFrameAt(requestedTime);
    if (!chosen) {
        // A failed decoder may be in any state; the next request starts afresh.
        m_decoder.reset();
        return chosen.error();
    }
    auto image = render(*chosen);
    if (image && actualTime != nullptr) {
        *actualTime = chosen->time;
    }
    return image;
}

void ImageGenerator::generateCGImagesAsynchronouslyForTimes(std::vector<Time> times,
                                                            CompletionHandler handler) {
    auto self = shared_from_this();
    m_queue->async([self, times = std::move(times), handler = std::move(handler)] {
        for (const Time& requested : times) {
            Time actual = Time::invalid();
            auto image = self->copyCGImageAtTime(requested, &actual);
            if (!image) {
                handler(requested, nullptr, Time::invalid(), Result::Failed, image.error());
                continue;
            }
            handler(requested, std::move(image.value()), actual, Result::Succeeded, std::nullopt);
        }
    });
}

}  // namespace korvane
