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
    // Three 8-bit planes, Y then Cb then Cr, the chroma planes at half the width and height
    // (rounded up), each chroma sample centred on its 2 × 2 luma samples; BT.709 colours in
    // limited range, what our encoders take. Decoders hand it out and renderers draw it so a
    // picture that is only moved or scaled never goes through RGB.
    YUV420Planar = 0x79343230,  // 'y420'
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
    bool isPlanar() const { return m_planeCount > 1; }
    // The first plane: the whole picture of a packed format, the luma of a planar one.
    std::size_t bytesPerRow() const { return m_planes[0].bytesPerRow; }
    std::uint8_t* baseAddress() { return m_data.get(); }
    const std::uint8_t* baseAddress() const { return m_data.get(); }
    std::uint8_t* row(int y) { return rowOfPlane(0, y); }
    const std::uint8_t* row(int y) const { return rowOfPlane(0, y); }

    // One plane for packed formats, three for YUV420Planar.
    int planeCount() const { return m_planeCount; }
    int widthOfPlane(int plane) const { return m_planes[plane].width; }
    int heightOfPlane(int plane) const { return m_planes[plane].height; }
    std::size_t bytesPerRowOfPlane(int plane) const { return m_planes[plane].bytesPerRow; }
    std::uint8_t* baseAddressOfPlane(int plane) { return m_data.get() + m_planes[plane].offset; }
    const std::uint8_t* baseAddressOfPlane(int plane) const { return m_data.get() + m_planes[plane].offset; }
    std::uint8_t* rowOfPlane(int plane, int y) {
        return baseAddressOfPlane(plane) + static_cast<std::size_t>(y) * m_planes[plane].bytesPerRow;
    }
    const std::uint8_t* rowOfPlane(int plane, int y) const {
        return baseAddressOfPlane(plane) + static_cast<std::size_t>(y) * m_planes[plane].bytesPerRow;
    }

    // Pixel memory lives as long as the buffer; these keep the platform's call pattern and count
    // locks so a writer can tell a buffer still being drawn into.
    void lockBaseAddress() { ++m_locks; }
    void unlockBaseAddress() { --m_locks; }
    bool isLocked() const { return m_locks > 0; }

private:
    PixelBuffer() = default;

    struct Plane {
        int width = 0;
        int height = 0;
        std::size_t bytesPerRow = 0;
        std::size_t offset = 0;
    };

    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::BGRA32;
    int m_planeCount = 0;  // set by create
    Plane m_planes[3];
    std::unique_ptr<std::uint8_t[]> m_data;
    int m_locks = 0;
};

}  // namespace korvane
