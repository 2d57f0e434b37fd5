#include "platform/media/core/PixelBuffer.h"

#include <new>
#include <string>

namespace korvane {

Result<PixelBufferPtr> PixelBuffer::create(int width, int height, PixelFormat format) {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        static_cast<std::int64_t>(width) * height > kMaxPixels) {
        return Error(
            kPixelBufferErrorDomain, static_cast<int>(PixelBufferErrorCode::invalidArgument),
            "cannot make a pixel buffer of " + std::to_string(width) + " x " + std::to_string(height));
    }
    PixelBufferPtr buffer(new PixelBuffer());
    buffer->m_width = width;
    buffer->m_height = height;
    buffer->m_format = format;
    // Rows padded to 64 bytes so vector loops and encoders can read whole lines.
    buffer->m_bytesPerRow = (static_cast<std::size_t>(width) * 4 + 63) & ~std::size_t{63};
    buffer->m_data.reset(new (std::nothrow)
                             std::uint8_t[buffer->m_bytesPerRow * static_cast<std::size_t>(height)]());
    if (!buffer->m_data) {
        return Error(kPixelBufferErrorDomain, static_cast<int>(PixelBufferErrorCode::allocationFailed),
                     "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixel buffer");
    }
    return buffer;
}

}  // namespace korvane
