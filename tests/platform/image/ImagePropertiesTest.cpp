/*
 * Exercises two value types without touching the disk: the namespaced attribute list of
 * ImageProperties, and Image built from buffers whose four coloured quadrants show how a picture
 * was turned. The property tests edit or merge a list and look up what survived in each namespace.
 * The image tests go through orientation, scale, encoding and pixel layout, calling upright()
 * before sampling wherever an orientation may still be pending.
 */
#include <gtest/gtest.h>

#include "platform/image/Image.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "tests/platform/image/ImageTestSupport.h"

namespace korvane {
namespace {

using enum MetadataNamespace;

// Tag 1 is missing from the new list, so it has to vanish: a tag-by-tag update would leave two
// maker entries instead of one.
TEST(ImageProperties, ReplacingTheMakerDictionaryDropsItsOtherEntries) {
    ImageProperties properties;
    properties.attributes = {
        MetadataAttribute::text(Exif, 0x9003, "2024:01:01 00:00:00"),
        MetadataAttribute::integer(MakerApple, 1, ExifType::SLong, 14),
        MetadataAttribute::text(MakerApple, 17, "old"),
    };
    properties.setDictionary(MakerApple, {MetadataAttribute::text(MakerApple, 17, "new")});
    ASSERT_EQ(properties.dictionary(MakerApple).size(), 1u);
    EXPECT_EQ(properties.text(MakerApple, 17), "new");
    EXPECT_EQ(properties.text(Exif, 0x9003), "2024:01:01 00:00:00");
    EXPECT_NE(describeProperties(properties).find("MakerApple:17 = new"), std::string::npos);
}

TEST(ImageProperties, OverridesReplaceWholeNamespaces) {
    ImageProperties source;
    source.orientation = 6;
    source.attributes = {MetadataAttribute::text(TIFF, 0x010F, "Apple"),
                         MetadataAttribute::text(MakerApple, 17, "a"),
                         MetadataAttribute::integer(MakerApple, 23, ExifType::Long8, 5)};
    ImageProperties overrides;
    overrides.orientation = 6;
    overrides.attributes = {MetadataAttribute::text(MakerApple, 17, "b")};
    const ImageProperties merged = mergeProperties(source, overrides);
    EXPECT_EQ(merged.text(TIFF, 0x010F), "Apple");
    // Tag 23 exists only in the source and still goes, because one override in a namespace
    // displaces all of that namespace; TIFF has no override and passes through.
    ASSERT_EQ(merged.dictionary(MakerApple).size(), 1u);
    EXPECT_EQ(merged.text(MakerApple, 17), "b");
}

TEST(Image, SizeIsInPointsAndFollowsTheOrientation) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Image image = Image::withBitmap(test::quadrantBuffer(60, 40), false, 2, orientation);
        // 60x40 pixels at scale 2 make 30x20 points; orientations 5 to 8 swap the axes, giving
        // 20x30.
        EXPECT_EQ(image.size(), orientation >= 5 ? (Size{20, 30}) : (Size{30, 20})) << orientation;
        auto upright = image.upright();
        ASSERT_TRUE(upright);
        EXPECT_EQ(upright->orientation(), 1);
        // Equal sizes show that the scale survives too: at scale 1 the upright picture would
        // measure 60x40 or 40x60.
        EXPECT_EQ(upright->size(), image.size());
    }
}

TEST(Image, RepresentationsReadBackUpright) {
    // Orientation 3 (turned 180°): displayed top-left is the stored bottom-right (white).
    const Image turned = test::quadrantImage(32, 24, 3);
    auto jpeg = turned.jpegRepresentation(1.0);
    auto png = turned.pngRepresentation();
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(png);
    for (const std::string* bytes : {&*jpeg, &*png}) {
        auto image = Image::fromData(*bytes);
        ASSERT_TRUE(image);
        auto upright = image->upright();
        ASSERT_TRUE(upright);
        // Both samples lie well inside a 16x12 quadrant, away from the edges where JPEG blends
        // neighbouring colours.
        EXPECT_TRUE(test::colorNear(test::rgbaAt(upright->bitmap(), 4, 4), test::kWhite));
        EXPECT_TRUE(test::colorNear(test::rgbaAt(upright->bitmap(), 28, 20), test::kRed));
    }
}

TEST(Image, FromAVideoFrameCopiesItsPixels) {
    // The frame's alpha bytes are 0, yet expectQuadrants compares alpha with 255, so the copy
    // passes only if it comes out opaque.
    PixelBufferPtr frame = test::quadrantBuffer(16, 16, PixelFormat::ARGB32, 0);
    auto image = Image::fromPixelBuffer(*frame);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->hasAlpha());
    EXPECT_EQ(image->bitmap().pixelFormat(), PixelFormat::BGRA32);
    test::expectQuadrants(image->bitmap(), 0);
}

TEST(Image, APlanarVideoFrameIsRefused) {
    // A tiny picture: reading its luma plane as 4-byte pixels would run past the buffer.
    auto frame = PixelBuffer::create(3, 2, PixelFormat::YUV420Planar);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(Image::fromPixelBuffer(**frame));
}

}  // namespace
}  // namespace korvane
