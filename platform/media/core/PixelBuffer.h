// Pixel buffers: a picture in memory with a pixel format and a row stride, what decoders hand
// out, encoders take and bitmap contexts draw into. platform/media (no FFmpeg).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Error.h"

namespace korvane {

inline constexpr const char* kPixelBufferErrorDomain = "PixelBuffer";
// The phone platform's codes for the same failures, so that logged errors read alike.
enum class PixelBufferErrorCode : int {
    invalidArgument = -6661,   // a size that is not positive or past the limits
    allocationFailed = -6662,  // no memory for the pixels
};

enum class PixelFormat : std::uint32_t {
    // 32-bit words with alpha (or padding) first: A R G B in memory.
    ARGB32 = 32,
    // B G R A in memory.
    BGRA32 = 0x42475241,  // 'BGRA'
};

class PixelBuffer;
using PixelBufferPtr = std::shared_ptr<PixelBuffer>;

class PixelBuffer {
public:
    // Largest picture we allocate: 16384 × 16384 (a quarter of a gigapixel).
    static constexpr std::int64_t kMaxPixels = 16384LL * 16384LL;
    static constexpr int kMaxDimension = 16384;

    // A zero-filled buffer; an Error for empty, negative or oversized dimensions.
    static Result<PixelBufferPtr> create(int width, int height, PixelFormat format);

    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat pixelFormat() const { return m_format; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    std::uint8_t* baseAddress() { return m_data.get(); }
    const std::uint8_t* baseAddress() const { return m_data.get(); }
    std::uint8_t* row(int y) { return m_data.get() + static_cast<std::size_t>(y) * m_bytesPerRow; }
    const std::uint8_t* row(int y) const {
        return m_data.get() + static_cast<std::size_t>(y) * m_bytesPerRow;
    }

    // Pixel memory lives as long as the buffer; these keep the platform's call pattern and count
    // locks so a writer can tell a buffer still being drawn into.
    void lockBaseAddress() { ++m_locks; }
    void unlockBaseAddress() { --m_locks; }
    bool isLocked() const { return m_locks > 0; }

private:
    PixelBuffer() = default;

    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::BGRA32;
    std::size_t m_bytesPerRow = 0;
    std::unique_ptr<std::uint8_t[]> m_data;
    int m_locks = 0;
};

}  // namespace korvane
