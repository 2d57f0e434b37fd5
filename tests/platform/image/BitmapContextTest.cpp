/*
 * Draws small test pictures into pixel buffers through a bitmap context and then reads single
 * pixels back from the buffer's own memory. The quadrant picture is red top-left, green top-right,
 * blue bottom-left and white bottom-right, so a few samples show whether a drawing was turned,
 * mirrored or shifted. Buffers are created first and wrapped by a context, any transform is set
 * before drawing, and samples sit well inside a quadrant so that scaling at the edges can't
 * disturb them. The remaining tests cover clearing, downscaling, blending and the arguments for
 * which no context is created.
 */
#include <gtest/gtest.h>

#include "platform/image/BitmapContext.h"
#include "tests/platform/image/ImageTestSupport.h"

namespace korvane {
namespace {

using test::colorNear;
using test::rgbaAt;

constexpr int kWidth = 40;
constexpr int kHeight = 30;

// Uses EXPECT because ASSERT only compiles in functions that return void. The context draws into
// the buffer's memory, so the buffer has to stay alive as long as the context is used.
std::unique_ptr<BitmapContext> contextOver(PixelBuffer& buffer, ImageAlphaInfo alpha) {
    auto context = BitmapContext::create(buffer, alpha);
    EXPECT_TRUE(context);
    return std::move(*context);
}

struct DrawCase {
    const char* name;
    PixelFormat format;
    ImageAlphaInfo alpha;
    bool flipped;   // translate (0, H), scale (1, -1) first
    bool oriented;  // the y-down toolkit's drawing instead of the plain bitmap drawing
    bool upright;   // whether red ends up top-left in memory
};

// Each case runs the same drawing; only pixel layout, transform and drawing call vary.
class BitmapDrawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(BitmapDrawing, PutsThePictureWhereThePlatformDoes) {
    const DrawCase& c = GetParam();
    PixelBufferPtr buffer = *PixelBuffer::create(kWidth, kHeight, c.format);
    buffer->lockBaseAddress();
    auto context = contextOver(*buffer, c.alpha);
    // Together the two calls map y to 30 - y, so the rectangle from 0 to 30 lands on itself,
    // upside down. The translation must come first: scaling first would move the picture out of
    // the buffer.
    if (c.flipped) {
        context->translateCTM(0, kHeight);
        context->scaleCTM(1, -1);
    }
    // Scaled 2:1, each quadrant covers 20 x 15 pixels of the buffer, so a sample 5 pixels from the
    // edges is at least 10 away from the next colour.
    const Image picture = test::quadrantImage(80, 60);
    const Rect rect = Rect::make(0, 0, kWidth, kHeight);
    ASSERT_TRUE(c.oriented ? context->drawOrientedImage(rect, picture) : context->drawImage(rect, picture));
    buffer->unlockBaseAddress();
    const test::Rgba topLeft = rgbaAt(*buffer, 5, 5);
    const test::Rgba bottomLeft = rgbaAt(*buffer, 5, kHeight - 5);
    EXPECT_TRUE(colorNear(topLeft, c.upright ? test::kRed : test::kBlue, 2));
    EXPECT_TRUE(colorNear(bottomLeft, c.upright ? test::kBlue : test::kRed, 2));
    // Green is on the right in both outcomes, at (35, 5) when upright and (35, 25) when upside
    // down. This catches a left-right mirror, or a half turn, that the two left-hand samples could
    // miss.
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, kWidth - 5, c.upright ? 5 : kHeight - 5), test::kGreen, 2));
}

// The picture is upright exactly when flipped and oriented agree: the toolkit drawing needs the
// flipped transform, the plain drawing needs the untouched one. The last two cases fix the
// mismatches as upside down, so neither call may quietly correct for the transform.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BitmapDrawing,
    ::testing::Values(
        // Still-to-video: ARGB, none-skip-first, flipped, drawn as the toolkit draws.
        DrawCase{"FlippedToolkitArgb", PixelFormat::ARGB32, ImageAlphaInfo::noneSkipFirst, true, true, true},
        // Photo renderer: ARGB, premultiplied-first, plain bitmap drawing without a flip.
        DrawCase{"PlainBitmapArgb", PixelFormat::ARGB32, ImageAlphaInfo::premultipliedFirst, false, false,
                 true},
        DrawCase{"PlainBitmapBgra", PixelFormat::BGRA32, ImageAlphaInfo::premultipliedFirst, false, false,
                 true},
        DrawCase{"FlippedBitmapIsUpsideDown", PixelFormat::BGRA32, ImageAlphaInfo::noneSkipFirst, true, false,
                 false},
        DrawCase{"UnflippedToolkitIsUpsideDown", PixelFormat::ARGB32, ImageAlphaInfo::noneSkipFirst, false,
                 true, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BitmapContext, ToolkitDrawingAppliesTheOrientation) {
    // Stored 30 x 40 with orientation 8 (turned 90° counter-clockwise for display): the displayed
    // picture is 40 x 30 with the stored top row on its left side.
    PixelBufferPtr buffer = *PixelBuffer::create(kWidth, kHeight, PixelFormat::ARGB32);
    auto context = contextOver(*buffer, ImageAlphaInfo::noneSkipFirst);
    context->translateCTM(0, kHeight);
    context->scaleCTM(1, -1);
    const Image turned = test::quadrantImage(30, 40, 8);
    // The reported size already has the orientation applied, so width and height are swapped
    // against the stored 30 x 40.
    EXPECT_EQ(turned.size(), (Size{40, 30}));
    ASSERT_TRUE(context->drawOrientedImage(Rect::make(0, 0, kWidth, kHeight), turned));
    // Stored top-left (red) lands bottom-left; stored top-right (green) lands top-left.
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 5, kHeight - 5), test::kRed, 2));
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 5, 5), test::kGreen, 2));
}

TEST(BitmapContext, ClearsAndLetterboxesOnTransparentBlack) {
    PixelBufferPtr buffer = *PixelBuffer::create(100, 100, PixelFormat::ARGB32);
    // Fills whole rows, padding included, with a non-zero value, so the exact zeros checked below
    // can only come from clearRect.
    std::fill_n(buffer->baseAddress(), buffer->bytesPerRow() * 100, std::uint8_t{0x7F});
    auto context = contextOver(*buffer, ImageAlphaInfo::premultipliedFirst);
    context->clearRect(Rect::make(0, 0, 100, 100));
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 50, 50), test::Rgba{0, 0, 0, 0}, 0));
    // A 2:1 picture fitted into the square: centred, 25 empty rows above and below.
    ASSERT_TRUE(context->drawImage(Rect::make(0, 25, 100, 50), test::quadrantImage(200, 100)));
    // The picture covers rows 25 to 74, so rows 10 and 90 are in the empty bands. Tolerance 0
    // demands that drawing leaves them untouched.
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 50, 10), test::Rgba{0, 0, 0, 0}, 0));
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 50, 90), test::Rgba{0, 0, 0, 0}, 0));
    // Row 35 is in the picture's upper half (25 to 49) and row 65 in its lower half (50 to 74), so
    // the two samples hit opposite quadrants.
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 20, 35), test::kRed, 2));
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 80, 65), test::kWhite, 2));
}

TEST(BitmapContext, DownscalingAveragesInsteadOfAliasing) {
    // One-pixel black and white stripes shrunk 3.3 times must come out grey (point sampling would
    // give black and white bands; an area average of 3.3 stripes stays within 100..155).
    PixelBufferPtr stripes = *PixelBuffer::create(330, 330, PixelFormat::BGRA32);
    for (int y = 0; y < 330; ++y) {
        for (int x = 0; x < 330; ++x) {
            std::uint8_t* p = stripes->row(y) + x * 4;
            // Odd columns are white and even ones black, the same in every row, so only horizontal
            // averaging matters.
            p[0] = p[1] = p[2] = (x % 2) ? 255 : 0;
            p[3] = 255;
        }
    }
    PixelBufferPtr buffer = *PixelBuffer::create(100, 100, PixelFormat::BGRA32);
    auto context = contextOver(*buffer, ImageAlphaInfo::noneSkipFirst);
    ASSERT_TRUE(context->drawImage(Rect::make(0, 0, 100, 100), Image::withBitmap(stripes, false)));
    for (int x = 0; x < 100; ++x) {
        // The tolerance of 32 accepts 96 to 160, which covers the extremes of a 3.3-column
        // average: 1.3 white columns give about 100 and 2 give about 155.
        EXPECT_TRUE(colorNear(rgbaAt(*buffer, x, 50), test::Rgba{128, 128, 128, 255}, 32)) << x;
    }
}

TEST(BitmapContext, BlendsStraightAlphaOverWhatIsThere) {
    PixelBufferPtr buffer = *PixelBuffer::create(10, 10, PixelFormat::BGRA32);
    auto context = contextOver(*buffer, ImageAlphaInfo::premultipliedFirst);
    ASSERT_TRUE(context->drawImage(Rect::make(0, 0, 10, 10), test::quadrantImage(10, 10)));
    // The last argument is the alpha. At 128, a red of 255 adds 128 and the opaque red below keeps
    // 127, which makes 255 again; alpha adds up the same way.
    PixelBufferPtr halfBlue = test::quadrantBuffer(10, 10, PixelFormat::BGRA32, 128);
    ASSERT_TRUE(context->drawImage(Rect::make(0, 0, 10, 10), Image::withBitmap(halfBlue, true)));
    // Half-transparent red over opaque red stays red; the result stays opaque.
    EXPECT_TRUE(colorNear(rgbaAt(*buffer, 2, 2), test::kRed, 2));
    // Reads the result through the image instead of the buffer, at (7, 7) in the white quadrant.
    auto image = context->makeImage();
    ASSERT_TRUE(image);
    EXPECT_TRUE(colorNear(rgbaAt(image->bitmap(), 7, 7), test::kWhite, 2));
}

TEST(BitmapContext, RefusesMemoryItCannotDrawInto) {
    // 64 bytes are exactly 4 rows of 4 pixels at 4 bytes each. Every refused call below differs
    // from the accepted last one in a single argument, so each refusal has one cause.
    std::uint8_t memory[64] = {};
    EXPECT_FALSE(
        BitmapContext::create(nullptr, 4, 4, 8, 16, ColorSpace::deviceRGB, ImageAlphaInfo::noneSkipFirst));
    EXPECT_FALSE(
        BitmapContext::create(memory, 4, 4, 16, 16, ColorSpace::deviceRGB, ImageAlphaInfo::noneSkipFirst));
    // A row of 8 bytes is too short for 4 pixels, which need 16.
    EXPECT_FALSE(
        BitmapContext::create(memory, 4, 4, 8, 8, ColorSpace::deviceRGB, ImageAlphaInfo::noneSkipFirst));
    EXPECT_FALSE(
        BitmapContext::create(memory, 0, 4, 8, 16, ColorSpace::deviceRGB, ImageAlphaInfo::noneSkipFirst));
    EXPECT_TRUE(
        BitmapContext::create(memory, 4, 4, 8, 16, ColorSpace::deviceRGB, ImageAlphaInfo::noneSkipFirst));
}

}  // namespace
}  // namespace korvane
