// Packed 8-bit RGB pictures to the BT.709 limited-range 4:2:0 planes our encoders take.
// platform/media (internal).
#pragma once

#include <cstdint>

#include "platform/media/core/PixelBuffer.h"

namespace korvane::media_detail {

// Three planes (Y, Cb, Cr) of `width` × `height` luma samples; chroma planes are half size,
// rounded up. The memory belongs to the caller.
struct YuvPlanes {
    std::uint8_t* data[3];
    int stride[3];
    int width;
    int height;
};

// The planes of a YUV420Planar picture.
YuvPlanes yuvPlanesOf(PixelBuffer& picture);

// Writes `picture` (ARGB32 or BGRA32, opaque) into `planes`. Each chroma sample is the average of
// its 2 × 2 pixels, so chroma that was repeated over 2 × 2 pixels on the way to RGB comes back as
// it was. Planes may be up to one sample wider and taller than the picture (an odd picture padded
// to the even size 4:2:0 needs): the last column and row repeat. Any other size is not handled
// here (the caller scales). Safe on any thread; touches nothing but its arguments.
void rgbToYuv420(const PixelBuffer& picture, const YuvPlanes& planes);

}  // namespace korvane::media_detail
