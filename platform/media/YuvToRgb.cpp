#include "platform/media/YuvToRgb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace korvane::media_detail {

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are written as little-endian words");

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

// Eight pixels at a time in GCC's portable vectors, which AVX2 holds in one register: three times
// faster than plain loops over a row, which stayed scalar, and within twice swscale's
// truncating assembly.
using Lanes = std::int32_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// The eight pixels from `x` on: luma one to one, each chroma sample for two pixels.
template <PixelFormat format>
[[gnu::always_inline]] inline void convertEight(const std::uint8_t* luma, const std::uint8_t* cbRow,
                                                const std::uint8_t* crRow, int x, const Coefficients& c,
                                                std::uint8_t* out) {
    using S = Shifts<format>;
    const std::uint8_t* l = luma + x;
    const std::uint8_t* u = cbRow + x / 2;
    const std::uint8_t* v = crRow + x / 2;
    const Lanes y = (Lanes{l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]} - c.yOffset) * c.y;
    const Lanes cb = Lanes{u[0], u[0], u[1], u[1], u[2], u[2], u[3], u[3]} - 128;
    const Lanes cr = Lanes{v[0], v[0], v[1], v[1], v[2], v[2], v[3], v[3]} - 128;
    Lanes rgb[3] = {y + c.crR * cr, y + c.cbG * cb + c.crG * cr, y + c.cbB * cb};
    for (Lanes& value : rgb) {
        value = (value + kHalf) >> kFractionBits;
        value = value < 0 ? 0 : value;
        value = value > 255 ? 255 : value;
    }
    const Lanes words =
        (rgb[0] << S::r) | (rgb[1] << S::g) | (rgb[2] << S::b) | static_cast<std::int32_t>(0xFFu << S::a);
    std::memcpy(out + static_cast<std::size_t>(x) * 4, &words, sizeof words);
}

// A pixel at a time, for the last few of a row.
template <PixelFormat format>
void convertOne(const std::uint8_t* luma, const std::uint8_t* cbRow, const std::uint8_t* crRow, int x,
                const Coefficients& c, std::uint8_t* out) {
    using S = Shifts<format>;
    const std::int32_t y = (luma[x] - c.yOffset) * c.y;
    const std::int32_t cb = cbRow[x / 2] - 128;
    const std::int32_t cr = crRow[x / 2] - 128;
    const auto scalar = [](std::int32_t value) {
        return static_cast<std::uint32_t>(std::clamp((value + kHalf) >> kFractionBits, 0, 255));
    };
    const std::uint32_t word = scalar(y + c.crR * cr) << S::r | scalar(y + c.cbG * cb + c.crG * cr) << S::g |
                               scalar(y + c.cbB * cb) << S::b | 0xFFu << S::a;
    std::memcpy(out + static_cast<std::size_t>(x) * 4, &word, sizeof word);
}

template <PixelFormat format>
[[gnu::always_inline]] inline void convertRow(const std::uint8_t* luma, const std::uint8_t* cb,
                                              const std::uint8_t* cr, const Coefficients& c, int width,
                                              std::uint8_t* out) {
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
        convertEight<format>(luma, cb, cr, x, c, out);
    }
    for (; x < width; ++x) {
        convertOne<format>(luma, cb, cr, x, c, out);
    }
}

// Built for AVX2 as well as the baseline, chosen when the program loads. Not a template: compilers
// cannot clone those for targets; the rows it inlines are. ThreadSanitizer's runtime is not ready
// when the loader picks the clone, so its builds have the baseline only.
#if defined(__SANITIZE_THREAD__)
#define KORVANE_CLONED_FOR_AVX2
#else
#define KORVANE_CLONED_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#endif
KORVANE_CLONED_FOR_AVX2 void convertRows(const ConstYuvPlanes& planes, const Coefficients& c,
                                         PixelBuffer& picture) {
    const int width = picture.width();
    const bool argb = picture.pixelFormat() == PixelFormat::ARGB32;
    for (int row = 0; row < picture.height(); ++row) {
        const std::uint8_t* luma = planes.data[0] + static_cast<std::ptrdiff_t>(row) * planes.stride[0];
        const std::uint8_t* cb = planes.data[1] + static_cast<std::ptrdiff_t>(row / 2) * planes.stride[1];
        const std::uint8_t* cr = planes.data[2] + static_cast<std::ptrdiff_t>(row / 2) * planes.stride[2];
        if (argb) {
            convertRow<PixelFormat::ARGB32>(luma, cb, cr, c, width, picture.row(row));
        } else {
            convertRow<PixelFormat::BGRA32>(luma, cb, cr, c, width, picture.row(row));
        }
    }
}

}  // namespace

void yuv420ToRgb(const ConstYuvPlanes& planes, const YuvMatrix& matrix, PixelBuffer& picture) {
    convertRows(planes, coefficientsFor(matrix), picture);
}

}  // namespace korvane::media_detail
