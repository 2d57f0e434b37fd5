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

Layout layoutFor(BitmapByteOrder order) {
    return order == BitmapByteOrder::big ? Layout{0, 1, 2, 3} : Layout{3, 2, 1, 0};
}

// A premultiplied float copy of a BGRA straight-alpha bitmap, reduced by an integer factor with
// a box filter, so that strong downscaling does not alias.
struct Source {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // r g b a, premultiplied, 0..255

    const float* at(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

Source prepareSource(const PixelBuffer& bitmap, int factor) {
    Source source;
    source.width = std::max(1, bitmap.width() / factor);
    source.height = std::max(1, bitmap.height() / factor);
    source.pixels.assign(static_cast<std::size_t>(source.width) * source.height * 4, 0.f);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            int n = 0;
            for (int dy = 0; dy < factor && y * factor + dy < bitmap.height(); ++dy) {
                const std::uint8_t* in = bitmap.row(y * factor + dy) + static_cast<std::size_t>(x) * factor * 4;
                for (int dx = 0; dx < factor && x * factor + dx < bitmap.width(); ++dx, in += 4) {
                    const float alpha = in[3] / 255.f;
                    sum[0] += in[2] * alpha;
                    sum[1] += in[1] * alpha;
                    sum[2] += in[0] * alpha;
                    sum[3] += in[3];
                    ++n;
                }
            }
            float* out = &source.pixels[(static_cast<std::size_t>(y) * source.width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                out[c] = sum[c] / static_cast<float>(std::max(n, 1));
            }
        }
    }
    return source;
}

void sampleBilinear(const Source& source, double sx, double sy, float out[4]) {
    const double fx = sx - 0.5;
    const double fy = sy - 0.5;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const float tx = static_cast<float>(fx - x0);
    const float ty = static_cast<float>(fy - y0);
    const float* p00 = source.at(x0, y0);
    const float* p10 = source.at(x0 + 1, y0);
    const float* p01 = source.at(x0, y0 + 1);
    const float* p11 = source.at(x0 + 1, y0 + 1);
    for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * tx;
        const float bottom = p01[c] + (p11[c] - p01[c]) * tx;
        out[c] = top + (bottom - top) * ty;
    }
}

std::uint8_t toByte(float value) { return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.f, 255.f)); }

}  // namespace

Result<std::unique_ptr<BitmapContext>> BitmapContext::create(void* data, int width, int height, int bitsPerComponent,
                                                             std::size_t bytesPerRow, ColorSpace,
                                                             ImageAlphaInfo alphaInfo, BitmapByteOrder order) {
    if (data == nullptr || width <= 0 || height <= 0) {
        return imageError(ImageErrorCode::badArgument, "a bitmap context needs memory and a non-empty size");
    }
    if (bitsPerComponent != 8) {
        return imageError(ImageErrorCode::unsupported, "bitmap contexts draw 8 bits per component, not " +
                                                           std::to_string(bitsPerComponent));
    }
    if (bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return imageError(ImageErrorCode::badArgument, "rows of " + std::to_string(bytesPerRow) +
                                                           " bytes cannot hold " + std::to_string(width) + " pixels");
    }
    if (alphaInfo != ImageAlphaInfo::premultipliedFirst && alphaInfo != ImageAlphaInfo::noneSkipFirst) {
        return imageError(ImageErrorCode::unsupported, "unsupported alpha info");
    }
    return std::unique_ptr<BitmapContext>(
        new BitmapContext(static_cast<std::uint8_t*>(data), width, height, bytesPerRow, alphaInfo, order));
}

Result<std::unique_ptr<BitmapContext>> BitmapContext::create(PixelBuffer& buffer, ImageAlphaInfo alphaInfo) {
    const BitmapByteOrder order =
        buffer.pixelFormat() == PixelFormat::ARGB32 ? BitmapByteOrder::big : BitmapByteOrder::little32;
    return create(buffer.baseAddress(), buffer.width(), buffer.height(), 8, buffer.bytesPerRow(),
                  ColorSpace::deviceRGB, alphaInfo, order);
}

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
        if (x1 > x0) {
            std::fill_n(m_data + static_cast<std::size_t>(y) * m_bytesPerRow + static_cast<std::size_t>(x0) * 4,
                        static_cast<std::size_t>(x1 - x0) * 4, std::uint8_t{0});
        }
    }
}

Status BitmapContext::drawImage(const Rect& rect, const Image& image) { return draw(rect, image.bitmap(), false); }

Status BitmapContext::drawOrientedImage(const Rect& rect, const Image& image) {
    auto upright = image.upright();
    if (!upright) {
        return upright.error();
    }
    return draw(rect, upright->bitmap(), true);
}

Status BitmapContext::draw(const Rect& userRect, const PixelBuffer& bitmap, bool topAtMinY) {
    const Rect rect = userRect.standardized();
    if (rect.width() <= 0 || rect.height() <= 0 || !m_ctm.isInvertible()) {
        return {};
    }
    const Rect device = m_ctm.apply(rect);
    const double factorX = bitmap.width() / std::max(device.width(), 1e-9);
    const double factorY = bitmap.height() / std::max(device.height(), 1e-9);
    const int factor = std::max(1, static_cast<int>(std::floor(std::min(factorX, factorY))));
    const Source source = prepareSource(bitmap, factor);
    const AffineTransform toUser = m_ctm.inverted();
    const Layout layout = layoutFor(m_order);
    const bool opaqueTarget = m_alphaInfo == ImageAlphaInfo::noneSkipFirst;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    deviceBounds(rect, x0, y0, x1, y1);
    for (int row = y0; row < y1; ++row) {
        std::uint8_t* line = m_data + static_cast<std::size_t>(row) * m_bytesPerRow;
        for (int x = x0; x < x1; ++x) {
            const Point user = toUser.apply(Point{x + 0.5, m_height - row - 0.5});
            const double u = (user.x - rect.minX()) / rect.width();
            const double v = (user.y - rect.minY()) / rect.height();
            if (u < 0 || u >= 1 || v < 0 || v >= 1) {
                continue;
            }
            float color[4];
            sampleBilinear(source, u * source.width, (topAtMinY ? v : 1 - v) * source.height, color);
            std::uint8_t* pixel = line + static_cast<std::size_t>(x) * 4;
            const float keep = 1.f - color[3] / 255.f;
            const float dstAlpha = opaqueTarget ? 255.f : pixel[layout.a];
            pixel[layout.r] = toByte(color[0] + pixel[layout.r] * keep);
            pixel[layout.g] = toByte(color[1] + pixel[layout.g] * keep);
            pixel[layout.b] = toByte(color[2] + pixel[layout.b] * keep);
            pixel[layout.a] = opaqueTarget ? 255 : toByte(color[3] + dstAlpha * keep);
        }
    }
    return {};
}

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
            auto straight = [alpha](int c) {
                return static_cast<std::uint8_t>(alpha == 0 ? 0 : std::min(255, (c * 255 + alpha / 2) / alpha));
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
