// RGB to the encoders' BT.709 limited-range 4:2:0 planes, judged against the standard's formula
// worked in floating point.
#include "platform/media/RgbToYuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvane::media_detail {
namespace {

// Fills small pictures with known colours, converts them to luma and chroma planes and compares
// the samples with a floating-point reference. Pictures are built from a row-by-row list of
// colours in either byte order, and the output goes into tightly packed planes owned by the test.
// The cases cover flat colours, the averaging of chroma over a 2 × 2 block, and the repeated edge
// when an odd-sized picture goes into even-sized planes.
struct Rgb {
    int r, g, b;
};

// Kept as doubles so the expected value isn't rounded before the comparison.
struct Ycc {
    double y, cb, cr;
};

// The reference: BT.709 luma and colour differences, scaled to limited range.
Ycc reference(double r, double g, double b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // The divisors are 2·(1 - 0.0722) and 2·(1 - 0.2126), which bring the differences to ±127.5.
    // White gives 235, 128, 128, and pure blue gives a cb of 128 + 127.5·224/255 = 240.
    return {16 + y * 219 / 255, 128 + (b - y) / 1.8556 * 224 / 255, 128 + (r - y) / 1.5748 * 224 / 255};
}

// The list must hold at least width × height colours, row after row, because it is indexed without
// a check.
PixelBufferPtr pictureOf(int width, int height, PixelFormat format, const std::vector<Rgb>& pixels) {
    auto picture = PixelBuffer::create(width, height, format).value();
    const bool argb = format == PixelFormat::ARGB32;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb& c = pixels[static_cast<std::size_t>(y * width + x)];
            std::uint8_t* p = picture->row(y) + 4 * x;
            // Bytes in memory order: B, G, R, alpha for BGRA and alpha, R, G, B for ARGB, with
            // alpha always opaque.
            const std::uint8_t bytes[4] = {
                static_cast<std::uint8_t>(argb ? 255 : c.b), static_cast<std::uint8_t>(argb ? c.r : c.g),
                static_cast<std::uint8_t>(argb ? c.g : c.r), static_cast<std::uint8_t>(argb ? c.b : 255)};
            std::copy(bytes, bytes + 4, p);
        }
    }
    return picture;
}

struct Planes {
    Planes(int lumaWidth, int lumaHeight)
        : width(lumaWidth),
          height(lumaHeight),
          chromaWidth((lumaWidth + 1) / 2),
          y(static_cast<std::size_t>(lumaWidth * lumaHeight)),
          cb(static_cast<std::size_t>(chromaWidth * ((lumaHeight + 1) / 2))),
          cr(cb.size()) {}
    // The view only points into the vectors, so this object must outlive its use. The strides
    // equal the plane widths, as there is no padding.
    YuvPlanes view() {
        return YuvPlanes{{y.data(), cb.data(), cr.data()}, {width, chromaWidth, chromaWidth}, width, height};
    }
    int lumaAt(int x, int row) const { return y[static_cast<std::size_t>(row * width + x)]; }
    int cbAt(int x, int row) const { return cb[static_cast<std::size_t>(row * chromaWidth + x)]; }
    int crAt(int x, int row) const { return cr[static_cast<std::size_t>(row * chromaWidth + x)]; }

    // Members are initialised in this order, not in that of the constructor's list. The chroma
    // width must stay ahead of the vectors, since the size of cb is worked out from it and cr
    // copies the size of cb.
    int width, height, chromaWidth;
    std::vector<std::uint8_t> y, cb, cr;
};

TEST(RgbToYuv, UniformColoursMatchTheFormulaInBothByteOrders) {
    const Rgb colours[] = {{0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                           {0, 255, 0},   {0, 0, 255},     {255, 255, 0},   {0, 255, 255},
                           {255, 0, 255}, {200, 120, 40},  {17, 99, 201},   {1, 254, 3}};
    // The same colours run in both orders, so a channel mix-up in one shows as a mismatch with the
    // shared reference.
    for (const PixelFormat format : {PixelFormat::BGRA32, PixelFormat::ARGB32}) {
        for (const Rgb& c : colours) {
            SCOPED_TRACE(testing::Message() << "rgb " << c.r << " " << c.g << " " << c.b << " argb "
                                            << (format == PixelFormat::ARGB32));
            // Wide enough for two chunks and a tail.
            const int width = 300, height = 4;
            const auto picture = pictureOf(width, height, format, std::vector<Rgb>(width * height, c));
            Planes planes(width, height);
            rgbToYuv420(*picture, planes.view());
            const Ycc expected = reference(c.r, c.g, c.b);
            // These are the first, a middle and the last column, read in the last luma and chroma
            // rows, so a fault in the tail of a row is seen too.
            for (int x : {0, 149, 299}) {
                // Rounding to the nearest integer is off by at most 0.5, which leaves 0.01 for the
                // converter's arithmetic; truncating would fail for many of these colours.
                EXPECT_NEAR(planes.lumaAt(x, 3), expected.y, 0.51);
                EXPECT_NEAR(planes.cbAt(x / 2, 1), expected.cb, 0.51);
                EXPECT_NEAR(planes.crAt(x / 2, 1), expected.cr, 0.51);
            }
        }
    }
}

TEST(RgbToYuv, ChromaIsTheAverageOfItsFourPixels) {
    // One 2 x 2 block of four different colours: each luma sample is its own pixel's, the one
    // chroma sample the mean of the four pixels' colour differences.
    const std::vector<Rgb> pixels = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 20}};
    const auto picture = pictureOf(2, 2, PixelFormat::BGRA32, pixels);
    Planes planes(2, 2);
    rgbToYuv420(*picture, planes.view());
    double cb = 0, cr = 0;
    for (int i = 0; i < 4; ++i) {
        const Rgb& pixel = pixels[static_cast<std::size_t>(i)];
        const Ycc expected = reference(pixel.r, pixel.g, pixel.b);
        EXPECT_NEAR(planes.lumaAt(i % 2, i / 2), expected.y, 0.51) << i;
        // The mean is taken over unrounded values, so the converter is allowed just one rounding
        // in all.
        cb += expected.cb / 4;
        cr += expected.cr / 4;
    }
    EXPECT_NEAR(planes.cbAt(0, 0), cb, 0.51);
    EXPECT_NEAR(planes.crAt(0, 0), cr, 0.51);
}

TEST(RgbToYuv, AnOddPicturePaddedToEvenRepeatsItsLastColumnAndRow) {
    const int width = 5, height = 3;
    std::vector<Rgb> pixels;
    for (int i = 0; i < width * height; ++i) {
        // The multipliers make neighbouring pixels differ clearly, so a sample taken from the
        // wrong column or row doesn't pass by chance. The last pixel, number 14, is (6, 250, 230).
        pixels.push_back({(i * 37) % 256, (i * 91) % 256, (i * 53) % 256});
    }
    const auto picture = pictureOf(width, height, PixelFormat::BGRA32, pixels);
    // The planes are 6 × 4 for a 5 × 3 picture, so the converter itself has to fill one more
    // column and row.
    Planes planes(width + 1, height + 1);
    rgbToYuv420(*picture, planes.view());
    for (int row = 0; row <= height; ++row) {
        for (int x = 0; x <= width; ++x) {
            // Clamping gives the source pixel of a padded sample: column 5 of row 3 reads index
            // 2·5 + 4 = 14.
            const Rgb& c =
                pixels[static_cast<std::size_t>(std::min(row, height - 1) * width + std::min(x, width - 1))];
            EXPECT_NEAR(planes.lumaAt(x, row), reference(c.r, c.g, c.b).y, 0.51) << x << ", " << row;
        }
    }
    // The bottom-right chroma sample covers the last pixel four times over.
    const Rgb& last = pixels.back();
    // Sample (2, 1) covers columns 4 and 5 of rows 2 and 3, which all clamp to pixel 14, so its
    // chroma must be that pixel's own.
    EXPECT_NEAR(planes.cbAt(2, 1), reference(last.r, last.g, last.b).cb, 0.51);
    EXPECT_NEAR(planes.crAt(2, 1), reference(last.r, last.g, last.b).cr, 0.51);
}

}  // namespace
}  // namespace korvane::media_detail
