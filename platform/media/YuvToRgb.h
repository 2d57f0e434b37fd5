// Decoded 8-bit 4:2:0 planes to the packed RGB pictures the readers hand out, rounded to the
// nearest code. platform/media (internal).
#pragma once

#include <cstdint>

#include "platform/media/core/PixelBuffer.h"

namespace korvane::media_detail {

// How a picture's Y, Cb and Cr were made from R'G'B': the luma weights of red and blue, and
// whether the codes span 0-255 (full range) or 16-235 / 16-240 (limited range).
struct YuvMatrix {
    double kr;
    double kb;
    bool fullRange;

    static YuvMatrix bt709(bool fullRange) { return {0.2126, 0.0722, fullRange}; }
    static YuvMatrix bt601(bool fullRange) { return {0.299, 0.114, fullRange}; }
    static YuvMatrix bt2020(bool fullRange) { return {0.2627, 0.0593, fullRange}; }
};

// Three read-only planes (Y, Cb, Cr) of a 4:2:0 picture; chroma planes are half size, rounded up.
struct ConstYuvPlanes {
    const std::uint8_t* data[3];
    int stride[3];
};

// Writes the 4:2:0 `planes` of a picture the size of `picture` into `picture` (ARGB32 or BGRA32,
// opaque). Each chroma sample covers its 2 × 2 pixels unchanged, so rgbToYuv420's averaging
// gives it back; every channel is rounded to the nearest code (swscale's fast path truncates,
// which took a code off luma on every RGB round trip). Safe on any thread.
void yuv420ToRgb(const ConstYuvPlanes& planes, const YuvMatrix& matrix, PixelBuffer& picture);

}  // namespace korvane::media_detail
