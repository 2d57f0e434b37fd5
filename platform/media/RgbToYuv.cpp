#include "platform/media/RgbToYuv.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvane::media_detail {

YuvPlanes yuvPlanesOf(PixelBuffer& picture) {
    return YuvPlanes{
        {picture.baseAddressOfPlane(0), picture.baseAddressOfPlane(1), picture.baseAddressOfPlane(2)},
        {static_cast<int>(picture.bytesPerRowOfPlane(0)), static_cast<int>(picture.bytesPerRowOfPlane(1)),
         static_cast<int>(picture.bytesPerRowOfPlane(2))},
        picture.width(),
        picture.height()};
}

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// BT.709 in limited range, in 1/65536: Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B),
// Cb = 128 + 224/255 (B - Y') / 1.8556, Cr = 128 + 224/255 (R - Y') / 1.5748. Each chroma row sums
// to zero so grey stays exactly 128.
constexpr std::int32_t kYR = 11966, kYG = 40254, kYB = 4064;
constexpr std::int32_t kCbR = -6596, kCbG = -22188, kCbB = 28784;
constexpr std::int32_t kCrR = 28784, kCrG = -26145, kCrB = -2639;
constexpr std::int32_t kYBias = (16 << 16) + (1 << 15);
// Chroma comes from the sum of four pixels: two more bits to shift away.
constexpr std::int32_t kCBias = (128 << 18) + (1 << 17);

// Chroma samples per chunk; the loops over a chunk have constant trip counts so that the
// compiler vectorises them at -O2. The tail of the last chunk is computed and not stored.
constexpr int kChunk = 64;
constexpr int kPixels = 2 * kChunk;

// Where each channel sits in a pixel read as a little-endian word: ARGB32 is A R G B in memory,
// BGRA32 is B G R A.
template <PixelFormat format>
struct Shifts {
    static constexpr int r = format == PixelFormat::ARGB32 ? 8 : 16;
    static constexpr int g = format == PixelFormat::ARGB32 ? 16 : 8;
    static constexpr int b = format == PixelFormat::ARGB32 ? 24 : 0;
};

// One row of a chunk split into channels.
struct Channels {
    std::int16_t r[kPixels];
    std::int16_t g[kPixels];
    std::int16_t b[kPixels];
};

struct Scratch {
    std::uint32_t words[kPixels];
    Channels rows[2];
    std::uint8_t luma[2][kPixels];
    std::uint8_t cb[kChunk];
    std::uint8_t cr[kChunk];
};

// The chunk's pixels of one source row as words; past the picture's right edge its last pixel
// repeats.
void loadWords(const std::uint8_t* row, int pictureWidth, int begin, std::uint32_t* words) {
    const int available = std::clamp(pictureWidth - begin, 0, kPixels);
    if (available > 0) {
        std::memcpy(words, row + static_cast<std::size_t>(begin) * 4,
                    static_cast<std::size_t>(available) * 4);
    }
    std::uint32_t last = 0;
    std::memcpy(&last, row + static_cast<std::size_t>(pictureWidth - 1) * 4, sizeof last);
    std::fill(words + available, words + kPixels, last);
}

template <PixelFormat format>
void split(const std::uint32_t* __restrict words, std::int16_t* __restrict r, std::int16_t* __restrict g,
           std::int16_t* __restrict b) {
    for (int i = 0; i < kPixels; ++i) {
        r[i] = static_cast<std::int16_t>((words[i] >> Shifts<format>::r) & 0xFF);
        g[i] = static_cast<std::int16_t>((words[i] >> Shifts<format>::g) & 0xFF);
        b[i] = static_cast<std::int16_t>((words[i] >> Shifts<format>::b) & 0xFF);
    }
}

void luma(const std::int16_t* __restrict r, const std::int16_t* __restrict g,
          const std::int16_t* __restrict b, std::uint8_t* __restrict out) {
    for (int i = 0; i < kPixels; ++i) {
        out[i] = static_cast<std::uint8_t>((kYR * r[i] + kYG * g[i] + kYB * b[i] + kYBias) >> 16);
    }
}

void chroma(const Channels& top, const Channels& bottom, std::uint8_t* __restrict cb,
            std::uint8_t* __restrict cr) {
    for (int i = 0; i < kChunk; ++i) {
        const std::int32_t r = top.r[2 * i] + top.r[2 * i + 1] + bottom.r[2 * i] + bottom.r[2 * i + 1];
        const std::int32_t g = top.g[2 * i] + top.g[2 * i + 1] + bottom.g[2 * i] + bottom.g[2 * i + 1];
        const std::int32_t b = top.b[2 * i] + top.b[2 * i + 1] + bottom.b[2 * i] + bottom.b[2 * i + 1];
        cb[i] = static_cast<std::uint8_t>((kCbR * r + kCbG * g + kCbB * b + kCBias) >> 18);
        cr[i] = static_cast<std::uint8_t>((kCrR * r + kCrG * g + kCrB * b + kCBias) >> 18);
    }
}

template <PixelFormat format>
void convertRows(const PixelBuffer& picture, const YuvPlanes& planes) {
    const int chromaWidth = (planes.width + 1) / 2;
    const int chromaHeight = (planes.height + 1) / 2;
    Scratch scratch;
    for (int cy = 0; cy < chromaHeight; ++cy) {
        const int lumaRows[2] = {2 * cy, 2 * cy + 1};
        for (int begin = 0; begin < chromaWidth; begin += kChunk) {
            const int pixelBegin = 2 * begin;
            for (int k = 0; k < 2; ++k) {
                const std::uint8_t* source = picture.row(std::min(lumaRows[k], picture.height() - 1));
                loadWords(source, picture.width(), pixelBegin, scratch.words);
                Channels& channels = scratch.rows[k];
                split<format>(scratch.words, channels.r, channels.g, channels.b);
                luma(channels.r, channels.g, channels.b, scratch.luma[k]);
            }
            chroma(scratch.rows[0], scratch.rows[1], scratch.cb, scratch.cr);
            const int lumaCount = std::min(kPixels, planes.width - pixelBegin);
            for (int k = 0; k < 2; ++k) {
                if (lumaRows[k] < planes.height) {
                    std::uint8_t* out = planes.data[0] + static_cast<std::size_t>(lumaRows[k]) *
                                                             static_cast<std::size_t>(planes.stride[0]);
                    std::memcpy(out + pixelBegin, scratch.luma[k], static_cast<std::size_t>(lumaCount));
                }
            }
            const auto chromaCount = static_cast<std::size_t>(std::min(kChunk, chromaWidth - begin));
            std::memcpy(planes.data[1] +
                            static_cast<std::size_t>(cy) * static_cast<std::size_t>(planes.stride[1]) +
                            static_cast<std::size_t>(begin),
                        scratch.cb, chromaCount);
            std::memcpy(planes.data[2] +
                            static_cast<std::size_t>(cy) * static_cast<std::size_t>(planes.stride[2]) +
                            static_cast<std::size_t>(begin),
                        scratch.cr, chromaCount);
        }
    }
}

}  // namespace

void rgbToYuv420(const PixelBuffer& picture, const YuvPlanes& planes) {
    if (picture.pixelFormat() == PixelFormat::ARGB32) {
        convertRows<PixelFormat::ARGB32>(picture, planes);
    } else {
        convertRows<PixelFormat::BGRA32>(picture, planes);
    }
}

}  // namespace korvane::media_detail
