// A bitmap drawing context over memory the caller owns (or over a PixelBuffer): 8-bit ARGB or
// BGRA words, alpha premultiplied-first or none-skip-first, device RGB taken as sRGB. The user
// space starts y-up with its origin at the bottom-left of the picture, as on the phone platform;
// translate/scale change the current transform. platform/image. Not thread-safe; the memory must
// outlive the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/Error.h"
#include "platform/image/Image.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane {

// The platform's alpha-info values.
enum class ImageAlphaInfo : std::uint32_t {
    premultipliedFirst = 2,
    noneSkipFirst = 6,
};

enum class BitmapByteOrder {
    big,       // A R G B in memory (the default)
    little32,  // B G R A in memory
};

// Device RGB is sRGB: pixels are drawn and stored without conversion.
enum class ColorSpace { deviceRGB };

class BitmapContext {
public:
    // An Error for a null base, empty size, bits per component other than 8, or rows too short.
    static Result<std::unique_ptr<BitmapContext>> create(void* data, int width, int height,
                                                         int bitsPerComponent, std::size_t bytesPerRow,
                                                         ColorSpace space, ImageAlphaInfo alphaInfo,
                                                         BitmapByteOrder order = BitmapByteOrder::big);
    // Over a locked PixelBuffer; the byte order follows its pixel format.
    static Result<std::unique_ptr<BitmapContext>> create(PixelBuffer& buffer, ImageAlphaInfo alphaInfo);

    int width() const { return m_width; }
    int height() const { return m_height; }
    const AffineTransform& ctm() const { return m_ctm; }

    void translateCTM(double tx, double ty) { m_ctm = m_ctm.translated(tx, ty); }
    void scaleCTM(double sx, double sy) { m_ctm = m_ctm.scaled(sx, sy); }

    // Every pixel the rect covers becomes transparent black.
    void clearRect(const Rect& rect);
    // Draws the stored bitmap (orientation ignored) into `rect`, its top row at the rect's
    // maximum y: upright in the default y-up space. Bilinear sampling after an area pre-filter.
    Status drawImage(const Rect& rect, const Image& image);
    // Draws the image as a y-down toolkit does (its orientation applied, its top row at the
    // rect's minimum y): upright once the context is flipped by translate(0, H), scale(1, -1).
    Status drawOrientedImage(const Rect& rect, const Image& image);

    // A copy of the pixels as an image (straight alpha; opaque for none-skip-first).
    Result<Image> makeImage() const;

private:
    BitmapContext(std::uint8_t* data, int width, int height, std::size_t bytesPerRow,
                  ImageAlphaInfo alphaInfo, BitmapByteOrder order)
        : m_data(data),
          m_width(width),
          m_height(height),
          m_bytesPerRow(bytesPerRow),
          m_alphaInfo(alphaInfo),
          m_order(order) {}

    Status draw(const Rect& rect, const PixelBuffer& bitmap, bool topAtMinY);
    // Composites premultiplied samples (`Samples::at(x, y, rgba)`) over the device pixels of rect.
    template <typename Samples>
    void drawSamples(const Rect& rect, const Samples& source, bool topAtMinY);
    // Device pixel bounds covered by a rect in user space, clipped to the picture.
    void deviceBounds(const Rect& rect, int& x0, int& y0, int& x1, int& y1) const;

    std::uint8_t* m_data;
    int m_width;
    int m_height;
    std::size_t m_bytesPerRow;
    ImageAlphaInfo m_alphaInfo;
    BitmapByteOrder m_order;
    AffineTransform m_ctm;
};

}  // namespace korvane
