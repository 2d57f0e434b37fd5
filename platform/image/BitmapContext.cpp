/*
 * Draws images into caller-owned 32-bit pixels with source-over compositing, clears rectangles and
 * copies the pixels out as an image. create() checks the memory layout once, and the drawing
 * methods rely on it without checking again. Both public draw methods meet in draw(), which picks
 * a sampler: a shrunken float copy from prepareSource() for strong downscaling, the bitmap's own
 * bytes otherwise. drawSamples() then walks the device pixels, maps each centre back into the rect
 * and blends a bilinear sample. Samplers yield r, g, b, a as premultiplied floats from 0 to 255,
 * whatever the target's byte order.
 */
#include "platform/image/BitmapContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/image/ImageError.h"

namespace korvane {

namespace {

// Byte positions of the channels in one 32-bit pixel.
struct Layout {
    int a, r, g, b;
};

// The second layout is the first one reversed: alpha moves from byte 0 to byte 3 and blue from
// byte 3 to byte 0. The braces fill Layout in its declared order a, r, g, b, so that order cannot
// change on its own.
Layout layoutFor(BitmapByteOrder order) {
    return order == BitmapByteOrder::big ? Layout{0, 1, 2, 3} : Layout{3, 2, 1, 0};
}

// A premultiplied float copy of a BGRA straight-alpha bitmap, area-averaged down to at most
// (targetWidth × targetHeight), so that strong downscaling does not alias.
struct Source {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // r g b a, premultiplied, 0..255

    // Coordinates outside the picture are clamped to its edge, because sampleBilinear() asks for
    // neighbours at -1 and at width. The edge pixel is repeated there.
    void at(int x, int y, float out[4]) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        const float* in = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x)) *
                                  4];
        std::copy_n(in, 4, out);
    }
};

// The bitmap's own bytes, premultiplied as they are read: for scales where bilinear sampling
// alone does not alias, this saves two full-size float copies per draw.
struct ByteSource {
    // Held by reference, so the bitmap must outlive the sampler. width and height are initialised
    // from it, which is why it has to be declared first.
    const PixelBuffer& bitmap;
    int width = bitmap.width();
    int height = bitmap.height();

    void at(int x, int y, float out[4]) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        const std::uint8_t* in = bitmap.row(y) + static_cast<std::size_t>(x) * 4;
        // The bytes are B G R A with straight alpha: a colour of 200 at alpha 51 becomes 200 * 0.2
        // = 40. Alpha itself stays in 0..255.
        const float alpha = in[3] / 255.f;
        out[0] = in[2] * alpha;
        out[1] = in[1] * alpha;
        out[2] = in[0] * alpha;
        out[3] = in[3];
    }
};

// For each output cell of a 1-D area resampling, the source cells it covers and their weights.
struct Span {
    int first = 0;
    std::vector<float> weights;
};

// Cuts the source into equal stretches of sourceCount / targetCount cells and weights each cell by
// the share of the stretch it fills, so the weights of a span add up to 1. For 5 cells into 2 the
// step is 2.5: the first span starts at 0 with weights 0.4, 0.4, 0.2, the second at 2 with 0.2,
// 0.4, 0.4. Equal counts give a single weight of 1 per span, a plain copy.
std::vector<Span> areaSpans(int sourceCount, int targetCount) {
    std::vector<Span> spans(static_cast<std::size_t>(targetCount));
    const double step = static_cast<double>(sourceCount) / targetCount;
    for (int i = 0; i < targetCount; ++i) {
        const double from = i * step;
        // The cap keeps rounding in the product from pushing the last span past the end of the
        // source.
        const double to = std::min<double>(sourceCount, (i + 1) * step);
        Span& span = spans[static_cast<std::size_t>(i)];
        span.first = static_cast<int>(std::floor(from));
        for (int j = span.first; j < to; ++j) {
            const double overlap = std::min<double>(j + 1, to) - std::max<double>(j, from);
            span.weights.push_back(static_cast<float>(overlap / step));
        }
    }
    return spans;
}

// Averages in two passes, columns first and then lines, so the cost per output pixel grows with
// the sum of the two ratios and not with their product. Sizes are clamped to the bitmap's own, so
// an axis that would grow is copied unchanged and left to the bilinear step.
Source prepareSource(const PixelBuffer& bitmap, int targetWidth, int targetHeight) {
    const int width = std::clamp(targetWidth, 1, bitmap.width());
    const int height = std::clamp(targetHeight, 1, bitmap.height());
    // Horizontal pass straight from the bytes, premultiplying as it goes.
    const std::vector<Span> columns = areaSpans(bitmap.width(), width);
    const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
    // Both passes accumulate with +=, so their buffers must start at zero.
    std::vector<float> rows(rowFloats * static_cast<std::size_t>(bitmap.height()), 0.f);
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* line = bitmap.row(y);
        float* out = &rows[static_cast<std::size_t>(y) * rowFloats];
        for (int x = 0; x < width; ++x, out += 4) {
            const Span& span = columns[static_cast<std::size_t>(x)];
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const std::uint8_t* in =
                    line + static_cast<std::size_t>(span.first + static_cast<int>(k)) * 4;
                const float weight = span.weights[k];
                // Colours are premultiplied before averaging so that transparent pixels add no
                // colour. Opaque red averaged with a fully transparent green gives red 127.5 and
                // alpha 127.5, which is still pure red at half coverage.
                const float alpha = in[3] / 255.f;
                out[0] += weight * in[2] * alpha;
                out[1] += weight * in[1] * alpha;
                out[2] += weight * in[0] * alpha;
                out[3] += weight * in[3];
            }
        }
    }
    Source source;
    source.width = width;
    source.height = height;
    source.pixels.assign(rowFloats * static_cast<std::size_t>(height), 0.f);
    const std::vector<Span> lines = areaSpans(bitmap.height(), height);
    for (int y = 0; y < height; ++y) {
        const Span& span = lines[static_cast<std::size_t>(y)];
        float* out = &source.pixels[static_cast<std::size_t>(y) * rowFloats];
        for (std::size_t k = 0; k < span.weights.size(); ++k) {
            const float* in = &rows[static_cast<std::size_t>(span.first + static_cast<int>(k)) * rowFloats];
            const float weight = span.weights[k];
            for (int i = 0; i < width * 4; ++i) {
                out[i] += weight * in[i];
            }
        }
    }
    return source;
}

// Pixel centres lie at half coordinates, hence the shift by 0.5: sx = 1.25 gives fx = 0.75, a mix
// of one quarter pixel 0 and three quarters pixel 1. floor() matters at the border, where fx can
// be -0.5: a cast would round it to 0 and make tx negative, while floor() gives -1, which at()
// clamps.
template <typename Samples>
void sampleBilinear(const Samples& source, double sx, double sy, float out[4]) {
    const double fx = sx - 0.5;
    const double fy = sy - 0.5;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const float tx = static_cast<float>(fx - x0);
    const float ty = static_cast<float>(fy - y0);
    float p00[4], p10[4], p01[4], p11[4];
    source.at(x0, y0, p00);
    source.at(x0 + 1, y0, p10);
    source.at(x0, y0 + 1, p01);
    source.at(x0 + 1, y0 + 1, p11);
    for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * tx;
        const float bottom = p01[c] + (p11[c] - p01[c]) * tx;
        out[c] = top + (bottom - top) * ty;
    }
}

// Rounds to nearest by adding a half and truncating. The clamp comes before the cast because
// converting an out-of-range float to a byte is undefined.
std::uint8_t toByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.f, 255.f));
}

}  // namespace

Result<std::unique_ptr<BitmapContext>> BitmapContext::create(void* data, int width, int height,
                                                             int bitsPerComponent, std::size_t bytesPerRow,
                                                             ColorSpace, ImageAlphaInfo alphaInfo,
                                                             BitmapByteOrder order) {
    if (data == nullptr || width <= 0 || height <= 0) {
        return imageError(ImageErrorCode::badArgument, "a bitmap context needs memory and a non-empty size");
    }
    if (bitsPerComponent != 8) {
        return imageError(ImageErrorCode::unsupported, "bitmap contexts draw 8 bits per component, not " +
                                                           std::to_string(bitsPerComponent));
    }
    // Runs after the width check, so the conversion to size_t cannot turn a negative width into a
    // huge one. Rows may be longer than width * 4; drawing leaves the extra bytes alone.
    if (bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return imageError(ImageErrorCode::badArgument, "rows of " + std::to_string(bytesPerRow) +
                                                           " bytes cannot hold " + std::to_string(width) +
                                                           " pixels");
    }
    if (alphaInfo != ImageAlphaInfo::premultipliedFirst && alphaInfo != ImageAlphaInfo::noneSkipFirst) {
        return imageError(ImageErrorCode::unsupported, "unsupported alpha info");
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<BitmapContext>(
        new BitmapContext(static_cast<std::uint8_t*>(data), width, height, bytesPerRow, alphaInfo, order));
}

// ARGB32 selects A R G B words; other formats are treated as B G R A. The checks, including the
// one for a null base address, happen in the create() above.
Result<std::unique_ptr<BitmapContext>> BitmapContext::create(PixelBuffer& buffer, ImageAlphaInfo alphaInfo) {
    const BitmapByteOrder order =
        buffer.pixelFormat() == PixelFormat::ARGB32 ? BitmapByteOrder::big : BitmapByteOrder::little32;
    return create(buffer.baseAddress(), buffer.width(), buffer.height(), 8, buffer.bytesPerRow(),
                  ColorSpace::deviceRGB, alphaInfo, order);
}

// Rounds outwards, so partly covered pixels are included: x from 1.2 to 3.5 gives columns 1 up to
// but not including 4. Rows are flipped: with a height of 100, device y from 10 to 30 becomes rows
// 70 to 90. A rect outside the picture yields an end at or before its start, which callers must
// treat as empty.
void BitmapContext::deviceBounds(const Rect& rect, int& x0, int& y0, int& x1, int& y1) const {
    const Rect device = m_ctm.apply(rect.standardized());
    // Device y grows upwards from the last row; rows of memory grow downwards from the first.
    x0 = std::max(0, static_cast<int>(std::floor(device.minX())));
    x1 = std::min(m_width, static_cast<int>(std::ceil(device.maxX())));
    y0 = std::max(0, static_cast<int>(std::floor(m_height - device.maxY())));
    y1 = std::min(m_height, static_cast<int>(std::ceil(m_height - device.minY())));
}

void BitmapContext::clearRect(const Rect& rect) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    deviceBounds(rect, x0, y0, x1, y1);
    for (int y = y0; y < y1; ++y) {
        // Without this test an empty range would give a negative count, which becomes enormous as
        // size_t.
        if (x1 > x0) {
            std::fill_n(
                m_data + static_cast<std::size_t>(y) * m_bytesPerRow + static_cast<std::size_t>(x0) * 4,
                static_cast<std::size_t>(x1 - x0) * 4, std::uint8_t{0});
        }
    }
}

Status BitmapContext::drawImage(const Rect& rect, const Image& image) {
    return draw(rect, image.bitmap(), false);
}

// The upright image stays in a local until draw() returns, because ByteSource only refers to its
// bitmap.
Status BitmapContext::drawOrientedImage(const Rect& rect, const Image& image) {
    auto upright = image.upright();
    if (!upright) {
        return upright.error();
    }
    return draw(rect, upright->bitmap(), true);
}

Status BitmapContext::draw(const Rect& userRect, const PixelBuffer& bitmap, bool topAtMinY) {
    const Rect rect = userRect.standardized();
    // An empty rect or a transform without an inverse draws nothing and still counts as success;
    // drawSamples() divides by the rect's size and inverts the transform.
    if (rect.width() <= 0 || rect.height() <= 0 || !m_ctm.isInvertible()) {
        return {};
    }
    // The rect's size on the device, along the image's own axes (rotations swap them).
    const Size across = m_ctm.apply(Size{rect.width(), 0});
    const Size down = m_ctm.apply(Size{0, rect.height()});
    const int targetWidth = static_cast<int>(std::ceil(std::hypot(across.width, across.height)));
    const int targetHeight = static_cast<int>(std::ceil(std::hypot(down.width, down.height)));
    // Bilinear sampling alone aliases only when shrinking by more than half.
    if (bitmap.width() > 2 * targetWidth || bitmap.height() > 2 * targetHeight) {
        drawSamples(rect, prepareSource(bitmap, targetWidth, targetHeight), topAtMinY);
    } else {
        drawSamples(rect, ByteSource{bitmap}, topAtMinY);
    }
    return {};
}

// Works backwards from device to image, so each covered pixel is written exactly once and no gaps
// appear when enlarging. u and v are the position within the rect, from 0 to 1, measured from its
// minimum x and y.
template <typename Samples>
void BitmapContext::drawSamples(const Rect& rect, const Samples& source, bool topAtMinY) {
    const AffineTransform toUser = m_ctm.inverted();
    // One device pixel to the right moves the user point by a constant step.
    const Size step = toUser.apply(Size{1, 0});
    const double uStep = step.width / rect.width();
    const double vStep = step.height / rect.height();
    const Layout layout = layoutFor(m_order);
    const bool opaqueTarget = m_alphaInfo == ImageAlphaInfo::noneSkipFirst;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    deviceBounds(rect, x0, y0, x1, y1);
    for (int row = y0; row < y1; ++row) {
        std::uint8_t* line = m_data + static_cast<std::size_t>(row) * m_bytesPerRow;
        // Samples at the pixel's centre. Memory row 0 is the top of the picture, so its centre has
        // device y m_height - 0.5.
        const Point first = toUser.apply(Point{x0 + 0.5, m_height - row - 0.5});
        const double u0 = (first.x - rect.minX()) / rect.width();
        const double v0 = (first.y - rect.minY()) / rect.height();
        for (int x = x0; x < x1; ++x) {
            const double u = u0 + (x - x0) * uStep;
            const double v = v0 + (x - x0) * vStep;
            // deviceBounds() rounds outwards, so border pixels may have centres outside the rect.
            // The half-open range gives a centre on an edge shared by two rects to just one of
            // them.
            if (u < 0 || u >= 1 || v < 0 || v >= 1) {
                continue;
            }
            float color[4];
            // v grows from the rect's minimum y while bitmap rows count from the top, hence the
            // flip unless the top row belongs at minimum y: v = 0.9 in a source 100 high samples
            // at 10.
            sampleBilinear(source, u * source.width, (topAtMinY ? v : 1 - v) * source.height, color);
            std::uint8_t* pixel = line + static_cast<std::size_t>(x) * 4;
            // Source-over for premultiplied colours: the sample is added and the old pixel keeps
            // what the sample's alpha leaves. Red 127.5 at alpha 127.5 over red 255 gives 127.5 +
            // 255 * 0.5 = 255.
            const float keep = 1.f - color[3] / 255.f;
            const float dstAlpha = opaqueTarget ? 255.f : pixel[layout.a];
            pixel[layout.r] = toByte(color[0] + pixel[layout.r] * keep);
            pixel[layout.g] = toByte(color[1] + pixel[layout.g] * keep);
            pixel[layout.b] = toByte(color[2] + pixel[layout.b] * keep);
            pixel[layout.a] = opaqueTarget ? 255 : toByte(color[3] + dstAlpha * keep);
        }
    }
}

// Converts into a new buffer, so later drawing does not change the returned image.
Result<Image> BitmapContext::makeImage() const {
    auto copy = PixelBuffer::create(m_width, m_height, PixelFormat::BGRA32);
    if (!copy) {
        return copy.error();
    }
    const Layout layout = layoutFor(m_order);
    const bool opaque = m_alphaInfo == ImageAlphaInfo::noneSkipFirst;
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* in = m_data + static_cast<std::size_t>(y) * m_bytesPerRow;
        std::uint8_t* out = (*copy)->row(y);
        for (int x = 0; x < m_width; ++x, in += 4, out += 4) {
            const int alpha = opaque ? 255 : in[layout.a];
            // Divides alpha back out, rounding to nearest: 64 at alpha 128 gives (16320 + 64) /
            // 128 = 128. Alpha 0 would divide by zero and becomes black. The cap is for colours
            // above their alpha, which the caller's memory may hold: 200 at alpha 100 would give
            // 510.
            auto straight = [alpha](int c) {
                return static_cast<std::uint8_t>(alpha == 0 ? 0
                                                            : std::min(255, (c * 255 + alpha / 2) / alpha));
            };
            out[0] = straight(in[layout.b]);
            out[1] = straight(in[layout.g]);
            out[2] = straight(in[layout.r]);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return Image::withBitmap(*copy, !opaque);
}

}  // namespace korvane
