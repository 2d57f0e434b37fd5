/*
 * Creates pixel buffers in a fixed order: check the size, lay the planes end to end, then make one
 * allocation that they share through offsets. Failures come back as an Error.
 */
#include "platform/media/core/PixelBuffer.h"

#include <new>
#include <string>

namespace korvane {

Result<PixelBufferPtr> PixelBuffer::create(int width, int height, PixelFormat format) {
    // The area is multiplied in 64 bits; a size exactly at the limits passes.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        static_cast<std::int64_t>(width) * height > kMaxPixels) {
        return Error(
            kPixelBufferErrorDomain, static_cast<int>(PixelBufferErrorCode::invalidArgument),
            "cannot make a pixel buffer of " + std::to_string(width) + " x " + std::to_string(height));
    }
    // The constructor is private, so std::make_shared could not reach it.
    PixelBufferPtr buffer(new PixelBuffer());
    buffer->m_width = width;
    buffer->m_height = height;
    buffer->m_format = format;
    // Rows padded to 64 bytes so vector loops and encoders can read whole lines.
    const auto padded = [](std::size_t bytes) { return (bytes + 63) & ~std::size_t{63}; };
    std::size_t total = 0;
    const auto addPlane = [&](int planeWidth, int planeHeight, std::size_t bytesPerPixel) {
        PixelBuffer::Plane& plane = buffer->m_planes[buffer->m_planeCount++];
        plane.width = planeWidth;
        plane.height = planeHeight;
        plane.bytesPerRow = padded(static_cast<std::size_t>(planeWidth) * bytesPerPixel);
        // The offset is taken before `total` grows. A 5 x 3 planar picture has 64-byte rows, with
        // planes at 0, 192 and 320, 448 bytes in all.
        plane.offset = total;
        total += plane.bytesPerRow * static_cast<std::size_t>(planeHeight);
    };
    if (format == PixelFormat::YUV420Planar) {
        addPlane(width, height, 1);
        // Rounding up keeps a chroma sample for the last column and row of odd sizes.
        addPlane((width + 1) / 2, (height + 1) / 2, 1);
        addPlane((width + 1) / 2, (height + 1) / 2, 1);
    } else {
        addPlane(width, height, 4);
    }
    // The nothrow form returns null for the check below, and the trailing () zeroes the pixels.
    buffer->m_data.reset(new (std::nothrow) std::uint8_t[total]());
    if (!buffer->m_data) {
        return Error(kPixelBufferErrorDomain, static_cast<int>(PixelBufferErrorCode::allocationFailed),
                     "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixel buffer");
    }
    return buffer;
}

}  // namespace korvane
