/*
 * Reads a photo's header first and decodes pixels when a smaller picture or a preview has to be
 * drawn. A request opens the file, wraps it as a still encoded PhotoImage, compares its displayed
 * pixel size with the target to get a shrink factor, and then hands back either the encoded
 * picture or a reduced bitmap. The work of one request is a single block on the manager's queue,
 * so the degraded preview is delivered before the final picture, and a failure ends the request
 * with an error.
 */
#include "platform/photos/ImageManager.h"

#include <algorithm>
#include <cmath>

#include "platform/image/BitmapContext.h"
#include "platform/image/ImageError.h"

namespace korvane {

PhotoImage::PhotoImage(Image image)
    : m_content(image),
      m_pixelWidth(image.pixelWidth()),
      m_pixelHeight(image.pixelHeight()),
      m_scale(image.scale()),
      m_orientation(image.orientation()) {}

// Nothing here sets a scale, so an encoded photo keeps the default of 1 and its size in points
// equals its size in pixels.
Result<PhotoImage> PhotoImage::encoded(ImageSourcePtr source, int index) {
    auto properties = source->copyPropertiesAtIndex(index);
    if (!properties) {
        return properties.error();
    }
    // Later steps divide by these dimensions, so a zero must not get past this point.
    if (properties->pixelWidth <= 0 || properties->pixelHeight <= 0) {
        return imageError(ImageErrorCode::corruptData, "the picture has no pixels");
    }
    return PhotoImage(Encoded{std::move(source), index}, properties->pixelWidth, properties->pixelHeight,
                      properties->orientation);
}

Size PhotoImage::size() const {
    const double width = m_pixelWidth / m_scale;
    const double height = m_pixelHeight / m_scale;
    // A stored 4000 × 3000 picture with orientation 6 at scale 1 reports 3000 × 4000.
    return m_orientation >= 5 && m_orientation <= 8 ? Size{height, width} : Size{width, height};
}

Result<Image> PhotoImage::image() const {
    // Such a large minimum on both sides keeps the source from picking a reduced decode.
    return image(Size{static_cast<double>(PixelBuffer::kMaxDimension),
                      static_cast<double>(PixelBuffer::kMaxDimension)});
}

Result<Image> PhotoImage::image(Size minimumPixels) const {
    // A decoded picture comes back at its own size, whatever minimum was asked for.
    if (const Image* decoded = std::get_if<Image>(&m_content)) {
        return *decoded;
    }
    const Encoded& encoded = std::get<Encoded>(m_content);
    const bool turned = m_orientation >= 5 && m_orientation <= 8;
    // The minimum is in displayed orientation but the source counts in stored pixels, so turned
    // pictures swap the sides. Rounding up keeps the minimum: orientation 6 with 150.2 × 200 asks
    // for 200 across and 151 down.
    const int across = static_cast<int>(std::ceil(turned ? minimumPixels.height : minimumPixels.width));
    const int down = static_cast<int>(std::ceil(turned ? minimumPixels.width : minimumPixels.height));
    return encoded.source->createImageAtIndex(encoded.index, across, down);
}

namespace {

// The photo at `factor` times its full size (factor ≤ 1), decoded no larger than needed, with its
// orientation kept.
Result<Image> downscaled(const PhotoImage& photo, double factor) {
    // size() is in points, so multiplying by the scale restores pixels before the factor applies.
    const Size displayed{photo.size().width * photo.scale() * factor,
                         photo.size().height * photo.scale() * factor};
    // The decode may be larger than asked; the draw below brings it to the exact size.
    auto decoded = photo.image(displayed);
    if (!decoded) {
        return decoded.error();
    }
    const Image& image = *decoded;
    const bool turned = image.orientation() >= 5 && image.orientation() <= 8;
    // The bitmap is laid out as stored, hence the swap back. The floor of 1 matters for thin
    // pictures: 10000 × 10 at factor 0.0256 would otherwise round to 256 × 0.
    const int width = std::max(1, static_cast<int>(std::lround(turned ? displayed.height : displayed.width)));
    const int height =
        std::max(1, static_cast<int>(std::lround(turned ? displayed.width : displayed.height)));
    auto buffer = PixelBuffer::create(width, height, PixelFormat::BGRA32);
    if (!buffer) {
        return buffer.error();
    }
    auto context = BitmapContext::create(**buffer, ImageAlphaInfo::premultipliedFirst);
    if (!context) {
        return context.error();
    }
    if (Status drawn = (*context)->drawImage(Rect::make(0, 0, width, height), image); !drawn) {
        return drawn.error();
    }
    auto made = (*context)->makeImage();
    if (!made) {
        return made.error();
    }
    return Image::fromPixelBuffer(made->bitmap(), image.scale(), image.orientation(), image.hasAlpha());
}

// How much a picture of `pixels` (oriented) shrinks to meet the target; 1 for the full picture.
double targetFactor(Size pixels, Size target, ContentMode mode) {
    // One side at or below zero is enough to mean the full picture, which is how
    // kImageManagerMaximumSize works.
    if (target.width <= 0 || target.height <= 0) {
        return 1;
    }
    const double across = target.width / pixels.width;
    const double down = target.height / pixels.height;
    // For 4000 × 3000 and a 1000 × 1000 target the ratios are 0.25 and 0.333: fit takes 0.25 and
    // gives 1000 × 750, fill takes 0.333 and gives about 1333 × 1000. The cap at 1 prevents
    // enlarging.
    return std::min(1.0, mode == ContentMode::AspectFill ? std::max(across, down) : std::min(across, down));
}

Size pixelSize(const PhotoImage& image) {
    return {image.size().width * image.scale(), image.size().height * image.scale()};
}

// The cause, naming the photo once.
Error requestError(const Url& url, const Error& cause) {
    if (cause.localizedDescription().find(url.path()) != std::string::npos) {
        return cause;
    }
    return cause.withContext(url.path());
}

}  // namespace

ImageManager::ImageManager() : m_queue(DispatchQueue::make("ImageManager.requests")) {}

ImageManager& ImageManager::defaultManager() {
    // The local static is initialised once even when several threads make the first call together.
    static auto* manager = new ImageManager();  // never destroyed: see DispatchQueue.h
    return *manager;
}

void ImageManager::requestImage(const Url& fileURL, Size targetSize, ContentMode contentMode,
                                const ImageRequestOptions& options, ResultHandler resultHandler) {
    // The block holds its own copies of the arguments because the caller's references may be gone
    // when it runs.
    m_queue->async([fileURL, targetSize, contentMode, options, handler = std::move(resultHandler)] {
        const auto fail = [&](const Error& cause) {
            handler(std::nullopt, {false, requestError(fileURL, cause)});
        };
        auto source = ImageSource::createWithURL(fileURL);
        if (!source) {
            return fail(source.error());
        }
        auto full = PhotoImage::encoded(*source);
        if (!full) {
            return fail(full.error());
        }
        const Size pixels = pixelSize(*full);
        const double factor = targetFactor(pixels, targetSize, contentMode);
        const bool preview = options.deliveryMode == ImageRequestOptions::DeliveryMode::opportunistic;
        if (!preview && factor >= 1) {
            // The final picture stays encoded; its header has been read, its pixels are read when drawn.
            return handler(*full, {false, std::nullopt});
        }
        if (preview) {
            // The preview never exceeds the final size. For 4000 × 3000 and factor 0.25 the limit
            // of 256 wins, giving 0.064 and 256 × 192; at factor 0.025 the target wins and the
            // preview is 100 × 75.
            const double previewFactor = std::min(
                {1.0, factor, ImageManager::kPreviewMaxDimension / std::max(pixels.width, pixels.height)});
            auto quick = downscaled(*full, previewFactor);
            if (!quick) {
                return fail(quick.error());
            }
            handler(PhotoImage(*quick), {true, std::nullopt});
        }
        if (factor >= 1) {
            // The preview has decoded every part of the file, so the final picture can stay encoded.
            return handler(*full, {false, std::nullopt});
        }
        // This starts again from the encoded photo, not from the preview, which may have fewer
        // pixels than the target needs.
        auto fitted = downscaled(*full, factor);
        if (!fitted) {
            return fail(fitted.error());
        }
        handler(PhotoImage(*fitted), {false, std::nullopt});
    });
}

}  // namespace korvane
