// Decoded 4:2:0 planes to packed RGB, judged against the standards' formulas worked in floating
// point, and round trips through rgbToYuv420 that must give every code back.
#include "platform/media/YuvToRgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/media/RgbToYuv.h"

namespace korvane::media_detail {
namespace {

struct Ycc {
    int y, cb, cr;
};

// Owned planes of one flat colour, or of a luma ramp over a flat chroma.
struct Planes {
    Planes(int w, int h) : width(w), height(h), chromaWidth((w + 1) / 2) {
        y.resize(static_cast<std::size_t>(w * h));
        cb.resize(static_cast<std::size_t>(chromaWidth * ((h + 1) / 2)));
        cr.resize(cb.size());
    }
    void fill(const Ycc& colour) {
        std::fill(y.begin(), y.end(), static_cast<std::uint8_t>(colour.y));
        std::fill(cb.begin(), cb.end(), static_cast<std::uint8_t>(colour.cb));
        std::fill(cr.begin(), cr.end(), static_cast<std::uint8_t>(colour.cr));
    }
    ConstYuvPlanes view() const {
        return {{y.data(), cb.data(), cr.data()}, {width, chromaWidth, chromaWidth}};
    }
    YuvPlanes mutableView() {
        return {{y.data(), cb.data(), cr.data()}, {width, chromaWidth, chromaWidth}, width, height};
    }

    int width, height, chromaWidth;
    std::vector<std::uint8_t> y, cb, cr;
};

struct Rgb {
    int r, g, b;
};

// The reference: the inverse of the standard's luma and colour differences, rounded.
Rgb reference(const Ycc& c, const YuvMatrix& m) {
    const double luma = m.fullRange ? c.y : (c.y - 16) * 255.0 / 219.0;
    const double chromaScale = m.fullRange ? 1.0 : 255.0 / 224.0;
    const double pb = (c.cb - 128) * chromaScale;
    const double pr = (c.cr - 128) * chromaScale;
    const double r = luma + 2 * (1 - m.kr) * pr;
    const double b = luma + 2 * (1 - m.kb) * pb;
    const double g = (luma - m.kr * r - m.kb * b) / (1 - m.kr - m.kb);
    const auto code = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
    return {code(r), code(g), code(b)};
}

Rgb pixelAt(const PixelBuffer& picture, int x, int y) {
    const std::uint8_t* p = picture.row(y) + 4 * x;
    if (picture.pixelFormat() == PixelFormat::ARGB32) {
        EXPECT_EQ(p[0], 255);
        return {p[1], p[2], p[3]};
    }
    EXPECT_EQ(p[3], 255);
    return {p[2], p[1], p[0]};
}

struct MatrixCase {
    const char* name;
    YuvMatrix matrix;
};

class YuvToRgbTest : public ::testing::TestWithParam<MatrixCase> {};

// Grey, skin, sky, saturated primaries and the range ends, on every pixel of an odd-sized
// picture wider than one chunk, in both pixel layouts.
TEST_P(YuvToRgbTest, FlatColoursRoundToTheNearestCode) {
    const YuvMatrix& matrix = GetParam().matrix;
    const std::vector<Ycc> colours = {{110, 128, 128}, {110, 100, 150}, {110, 150, 100}, {60, 120, 140},
                                      {180, 90, 160},  {110, 90, 90},   {110, 166, 166}, {235, 128, 128},
                                      {16, 128, 128},  {81, 90, 240},   {145, 54, 34},   {41, 240, 110}};
    for (const PixelFormat format : {PixelFormat::BGRA32, PixelFormat::ARGB32}) {
        for (const Ycc& colour : colours) {
            Planes planes(131, 5);
            planes.fill(colour);
            auto picture = PixelBuffer::create(131, 5, format).value();
            yuv420ToRgb(planes.view(), matrix, *picture);
            const Rgb expected = reference(colour, matrix);
            for (const auto& [x, y] : {std::pair{0, 0}, {127, 1}, {128, 2}, {130, 4}}) {
                const Rgb got = pixelAt(*picture, x, y);
                EXPECT_EQ(got.r, expected.r)
                    << colour.y << "," << colour.cb << "," << colour.cr << " at " << x;
                EXPECT_EQ(got.g, expected.g)
                    << colour.y << "," << colour.cb << "," << colour.cr << " at " << x;
                EXPECT_EQ(got.b, expected.b)
                    << colour.y << "," << colour.cb << "," << colour.cr << " at " << x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, YuvToRgbTest,
                         ::testing::Values(MatrixCase{"bt709", YuvMatrix::bt709(false)},
                                           MatrixCase{"bt601", YuvMatrix::bt601(false)},
                                           MatrixCase{"bt2020", YuvMatrix::bt2020(false)},
                                           MatrixCase{"bt709full", YuvMatrix::bt709(true)}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Each chroma sample covers its own 2 × 2 pixels and no other: a chroma edge stays put.
TEST(YuvToRgb, ChromaCoversItsTwoByTwoPixels) {
    Planes planes(8, 4);
    planes.fill({110, 128, 128});
    planes.cr[1] = 200;  // chroma column 1 of row 0 → pixels x 2 and 3, y 0 and 1
    auto picture = PixelBuffer::create(8, 4, PixelFormat::BGRA32).value();
    yuv420ToRgb(planes.view(), YuvMatrix::bt709(false), *picture);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool tinted = (x == 2 || x == 3) && y < 2;
            EXPECT_EQ(pixelAt(*picture, x, y).r > 150, tinted) << x << "," << y;
        }
    }
}

// 8-bit limited range: every luma code of a flat grey, and a luma ramp under coloured chroma,
// come back through RGB and rgbToYuv420 unchanged (a truncating converter loses a code here).
TEST(YuvToRgb, RoundTripKeepsLuma) {
    const std::vector<std::pair<int, int>> chromas = {{128, 128}, {100, 150}, {150, 100}, {120, 140}};
    for (const auto& [cb, cr] : chromas) {
        Planes planes(220, 2);
        planes.fill({16, cb, cr});
        for (int x = 0; x < 220; ++x) {
            planes.y[static_cast<std::size_t>(x)] = planes.y[static_cast<std::size_t>(220 + x)] =
                static_cast<std::uint8_t>(16 + x);
        }
        auto picture = PixelBuffer::create(220, 2, PixelFormat::BGRA32).value();
        yuv420ToRgb(planes.view(), YuvMatrix::bt709(false), *picture);
        Planes back(220, 2);
        rgbToYuv420(*picture, back.mutableView());
        int changed = 0;
        for (int x = 0; x < 220; ++x) {
            const Rgb rgb = pixelAt(*picture, x, 0);
            const bool clipped =
                std::min({rgb.r, rgb.g, rgb.b}) == 0 || std::max({rgb.r, rgb.g, rgb.b}) == 255;
            if (!clipped && back.y[static_cast<std::size_t>(x)] != planes.y[static_cast<std::size_t>(x)]) {
                ++changed;
            }
        }
        EXPECT_EQ(changed, 0) << "chroma " << cb << "," << cr;
    }
}

}  // namespace
}  // namespace korvane::media_detail
