#include "platform/media/YuvToRgb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace korvane::media_detail {

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are written as little-endian words");

// Pixels per chunk; the loops over a chunk have constant trip counts so that the compiler
// vectorises them at -O2. The tail of a row's last chunk is computed and not stored.
constexpr int kPixels = 128;
constexpr int kFractionBits = 16;
constexpr std::int32_t kHalf = 1 << (kFractionBits - 1);

// The matrix in 1/65536: R = y·(Y − yOffset) + crR·(Cr − 128), and so on.
struct Coefficients {
    std::int32_t yOffset;
    std::int32_t y;
    std::int32_t crR;
    std::int32_t cbG;
    std::int32_t crG;
    std::int32_t cbB;
};

std::int32_t fixed(double value) {
    return static_cast<std::int32_t>(std::lround(value * (1 << kFractionBits)));
}

Coefficients coefficientsFor(const YuvMatrix& matrix) {
    const double kg = 1.0 - matrix.kr - matrix.kb;
    const double lumaScale = matrix.fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaScale = matrix.fullRange ? 1.0 : 255.0 / 224.0;
    const double crToR = chromaScale * 2.0 * (1.0 - matrix.kr);
    const double cbToB = chromaScale * 2.0 * (1.0 - matrix.kb);
    return Coefficients{
        matrix.fullRange ? 0 : 16,      fixed(lumaScale), fixed(crToR), fixed(-cbToB * matrix.kb / kg),
        fixed(-crToR * matrix.kr / kg), fixed(cbToB)};
}

// Where each channel sits in a pixel written as a little-endian word: ARGB32 is A R G B in memory,
// BGRA32 is B G R A.
template <PixelFormat format>
struct Shifts {
    static constexpr int a = format == PixelFormat::ARGB32 ? 0 : 24;
    static constexpr int r = format == PixelFormat::ARGB32 ? 8 : 16;
    static constexpr int g = format == PixelFormat::ARGB32 ? 16 : 8;
    static constexpr int b = format == PixelFormat::ARGB32 ? 24 : 0;
};

struct Scratch {
    std::int32_t y[kPixels];
    std::int32_t cb[kPixels];
    std::int32_t cr[kPixels];
    std::uint32_t words[kPixels];
};

// The chunk's samples of one row, centred, with each chroma sample repeated for its two pixels.
// A chunk inside the row reads straight through; past the picture's right edge the last samples
// repeat.
void loadSamples(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                 int begin, std::int32_t yOffset, Scratch& scratch) {
    if (begin + kPixels <= width) {
        luma += begin;
        cb += begin / 2;
        cr += begin / 2;
        for (int i = 0; i < kPixels; ++i) {
            scratch.y[i] = luma[i] - yOffset;
            scratch.cb[i] = cb[i / 2] - 128;
            scratch.cr[i] = cr[i / 2] - 128;
        }
        return;
    }
    for (int i = 0; i < kPixels; ++i) {
        const int x = std::min(begin + i, width - 1);
        scratch.y[i] = luma[x] - yOffset;
        scratch.cb[i] = cb[x / 2] - 128;
        scratch.cr[i] = cr[x / 2] - 128;
    }
}

std::uint32_t channel(std::int32_t value, int shift) {
    return static_cast<std::uint32_t>(std::clamp((value + kHalf) >> kFractionBits, 0, 255)) << shift;
}

template <PixelFormat format>
void pack(const Coefficients& c, Scratch& scratch) {
    using S = Shifts<format>;
    for (int i = 0; i < kPixels; ++i) {
        const std::int32_t y = c.y * scratch.y[i];
        const std::int32_t r = y + c.crR * scratch.cr[i];
        const std::int32_t g = y + c.cbG * scratch.cb[i] + c.crG * scratch.cr[i];
        const std::int32_t b = y + c.cbB * scratch.cb[i];
        scratch.words[i] = channel(r, S::r) | channel(g, S::g) | channel(b, S::b) | (0xFFu << S::a);
    }
}

template <PixelFormat format>
void convertRows(const ConstYuvPlanes& planes, const Coefficients& c, PixelBuffer& picture) {
    const int width = picture.width();
    Scratch scratch;
    for (int row = 0; row < picture.height(); ++row) {
        const auto lumaOffset = static_cast<std::ptrdiff_t>(row) * planes.stride[0];
        const auto cbOffset = static_cast<std::ptrdiff_t>(row / 2) * planes.stride[1];
        const auto crOffset = static_cast<std::ptrdiff_t>(row / 2) * planes.stride[2];
        std::uint8_t* out = picture.row(row);
        for (int begin = 0; begin < width; begin += kPixels) {
            loadSamples(planes.data[0] + lumaOffset, planes.data[1] + cbOffset, planes.data[2] + crOffset,
                        width, begin, c.yOffset, scratch);
            pack<format>(c, scratch);
            const int count = std::min(kPixels, width - begin);
            std::memcpy(out + static_cast<std::size_t>(begin) * 4, scratch.words,
                        static_cast<std::size_t>(count) * 4);
        }
    }
}

}  // namespace

void yuv420ToRgb(const ConstYuvPlanes& planes, const YuvMatrix& matrix, PixelBuffer& picture) {
    const Coefficients coefficients = coefficientsFor(matrix);
    if (picture.pixelFormat() == PixelFormat::ARGB32) {
        convertRows<PixelFormat::ARGB32>(planes, coefficients, picture);
    } else {
        convertRows<PixelFormat::BGRA32>(planes, coefficients, picture);
    }
}

}  // namespace korvane::media_detail
