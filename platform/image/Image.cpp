/*
 * Builds images from encoded bytes, files or packed frames, and encodes them as JPEG, PNG or HEIC.
 * Pixels stay as stored, with the orientation carried beside them as a number until something
 * needs upright pixels. PNG and HEIC output goes through upright(), which rearranges the pixels,
 * while JPEG output keeps the stored pixels and records the orientation in EXIF. Failures are
 * passed back as the error of the step that failed.
 */
#include "platform/image/Image.h"

#include <cstring>

#include "platform/image/ExifCodec.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageError.h"
#include "platform/image/ImageSource.h"

namespace korvane {

namespace {

// Orientations 5 to 8 involve a transpose, so the upright width is the stored height and the other
// way round.
bool swapsAxes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Where the upright pixel (x, y) comes from in a stored picture of w × h.
void sourceOf(int orientation, int x, int y, int w, int h, int& sx, int& sy) {
    // Maps backwards, from upright to stored. For orientation 6 with a stored picture of 4 × 3,
    // the upright one is 3 × 4: its (0, 0) comes from stored (0, 2) and its (2, 3) from stored (3,
    // 0). For 5 to 8, x runs up to h - 1 and y up to w - 1, which keeps the results in range.
    // Orientation 1 and values outside 1 to 8 copy straight through.
    switch (orientation) {
        case 2:
            sx = w - 1 - x;
            sy = y;
            break;
        case 3:
            sx = w - 1 - x;
            sy = h - 1 - y;
            break;
        case 4:
            sx = x;
            sy = h - 1 - y;
            break;
        case 5:
            sx = y;
            sy = x;
            break;
        case 6:
            sx = y;
            sy = h - 1 - x;
            break;
        case 7:
            sx = w - 1 - y;
            sy = h - 1 - x;
            break;
        case 8:
            sx = w - 1 - y;
            sy = x;
            break;
        default:
            sx = x;
            sy = y;
            break;
    }
}

}  // namespace

// Walks the target and pulls each pixel from the source, so every target pixel is written exactly
// once. The source must have 4 bytes per pixel, since the copy below steps by that size without
// checking the format.
Result<PixelBufferPtr> applyOrientation(const PixelBuffer& source, int orientation) {
    const int w = source.width();
    const int h = source.height();
    auto out = PixelBuffer::create(swapsAxes(orientation) ? h : w, swapsAxes(orientation) ? w : h,
                                   PixelFormat::BGRA32);
    if (!out) {
        return out.error();
    }
    PixelBuffer& target = **out;
    for (int y = 0; y < target.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(target.row(y));
        for (int x = 0; x < target.width(); ++x) {
            int sx = 0, sy = 0;
            sourceOf(orientation, x, y, w, h, sx, sy);
            // The source row is looked up for each pixel because sy changes along a target row
            // when the axes are swapped.
            std::memcpy(&row[x], source.row(sy) + static_cast<std::size_t>(sx) * 4, 4);
        }
    }
    return out;
}

Result<Image> Image::fromData(std::string_view data, const ReaderLimits& limits) {
    auto source = ImageSource::createWithData(std::string(data), limits);
    if (!source) {
        return source.error();
    }
    return (*source)->createImageAtIndex(0);
}

Result<Image> Image::fromFile(const Url& url, const ReaderLimits& limits) {
    auto source = ImageSource::createWithURL(url, limits);
    if (!source) {
        return source.error();
    }
    return (*source)->createImageAtIndex(0);
}

Result<Image> Image::fromPixelBuffer(const PixelBuffer& frame, double scale, int orientation, bool hasAlpha) {
    // The copy loop reads one plane at 4 bytes per pixel, which a planar layout doesn't have.
    if (frame.isPlanar()) {
        return imageError(ImageErrorCode::unsupported,
                          "an image is made from packed RGB pictures, not planar ones");
    }
    auto copy = PixelBuffer::create(frame.width(), frame.height(), PixelFormat::BGRA32);
    if (!copy) {
        return copy.error();
    }
    // ARGB32 holds its bytes in the reverse order of BGRA32, so 255, 10, 20, 30 becomes 30, 20,
    // 10, 255.
    const bool argb = frame.pixelFormat() == PixelFormat::ARGB32;
    for (int y = 0; y < frame.height(); ++y) {
        const std::uint8_t* in = frame.row(y);
        std::uint8_t* out = (*copy)->row(y);
        for (int x = 0; x < frame.width(); ++x, in += 4, out += 4) {
            out[0] = argb ? in[3] : in[0];
            out[1] = argb ? in[2] : in[1];
            out[2] = argb ? in[1] : in[2];
            // Without alpha, the source's alpha byte is ignored and 255 is written, whatever the
            // frame held there.
            out[3] = hasAlpha ? (argb ? in[0] : in[3]) : 255;
        }
    }
    return withBitmap(*copy, hasAlpha, scale, orientation);
}

// Replaces unusable values instead of failing: a scale of 0, below 0 or NaN becomes 1, and an
// orientation outside 1 to 8 becomes 1. The private constructor doesn't check, so this is what
// keeps size() from dividing by zero.
Image Image::withBitmap(PixelBufferPtr bgra, bool hasAlpha, double scale, int orientation) {
    return Image(std::move(bgra), hasAlpha, scale > 0 ? scale : 1,
                 orientation >= 1 && orientation <= 8 ? orientation : 1);
}

// A 4032 × 3024 bitmap at scale 2 with orientation 6 gives 1512 × 2016 points.
Size Image::size() const {
    const double w = m_bitmap->width() / m_scale;
    const double h = m_bitmap->height() / m_scale;
    return swapsAxes(m_orientation) ? Size{h, w} : Size{w, h};
}

// An already upright image is returned as a copy sharing the same bitmap; otherwise a new buffer
// is allocated, which can fail.
Result<Image> Image::upright() const {
    if (m_orientation == 1) {
        return *this;
    }
    auto pixels = applyOrientation(*m_bitmap, m_orientation);
    if (!pixels) {
        return pixels.error();
    }
    // Orientation goes back to 1 because the pixels now include it; keeping the old value would
    // turn the picture twice.
    return Image(*pixels, m_hasAlpha, m_scale, 1);
}

Result<std::string> Image::jpegRepresentation(double quality) const {
    EncodeOptions options;
    options.quality = quality;
    // Orientation 1 is what a reader assumes without EXIF, so no block is written for it.
    if (m_orientation != 1) {
        auto exif = exif::writeExif({}, m_orientation);
        if (!exif) {
            return exif.error();
        }
        options.exif = std::move(*exif);
    }
    return jpeg::kCodec.encode(*m_bitmap, false, options);
}

// The encoder gets default options with no orientation set, so the pixels have to be upright
// before they reach it.
Result<std::string> Image::pngRepresentation() const {
    auto image = upright();
    if (!image) {
        return image.error();
    }
    return png::kCodec.encode(image->bitmap(), m_hasAlpha, EncodeOptions{});
}

Result<std::string> Image::heicRepresentation(double quality) const {
    auto image = upright();
    if (!image) {
        return image.error();
    }
    EncodeOptions options;
    options.quality = quality;
    return heic::kCodec.encode(image->bitmap(), m_hasAlpha, options);
}

}  // namespace korvane
