// Stills built to make their readers spend what the file does not hold: HEIF item locations whose
// extents take no bytes, Exif entries that all point at the same value bytes, JPEGs with more
// segments than any camera writes, and a Motion Photo full of "ftyp" for the movie scan to walk.
// Each is read at the production limits and must give a clean error or a bounded result.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/image/ExifCodec.h"
#include "platform/image/ImageSource.h"
#include "platform/image/heic/HeifBoxUnits.h"
#include "platform/image/heic/HeifExifItem.h"
#include "platform/image/heic/HeifPrimaryView.h"
#include "platform/image/jpeg/JpegSegments.h"
#include "platform/image/motion/MotionPhoto.h"
#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/QuickTimeError.h"
#include "tests/platform/image/HeifBuilder.h"
#include "tests/platform/image/MotionPhotoFixtures.h"

namespace korvane {
namespace {

using test::heif::box;
using test::heif::fullBox;
using test::heif::u;

// A HEIF file whose item locations list `items` items of `extents` extents each, every field size
// 0, so that no extent takes a byte of the box: 8 bytes an item, whatever it claims.
std::string zeroSizeExtents(std::uint32_t items, std::uint32_t extents) {
    std::string locations;
    for (std::uint32_t id = 1; id <= items; ++id) {
        locations += u(id, 2) + u(0, 2) + u(0, 2) + u(extents, 2);
    }
    const std::string meta = fullBox("meta", 0, 0,
                                     fullBox("hdlr", 0, 0, u(0, 4) + "pict" + std::string(13, '\0')) +
                                         fullBox("pitm", 0, 0, u(1, 2)) + fullBox("iinf", 0, 0, u(0, 2)) +
                                         fullBox("iloc", 1, 0, u(0, 1) + u(0, 1) + u(items, 2) + locations) +
                                         box("iprp", box("ipco", "") + fullBox("ipma", 0, 0, u(0, 4))));
    return box("ftyp", "heic" + u(0, 4) + "mif1heic") + meta;
}

bool anyType(std::uint32_t) {
    return true;
}

std::string described(const Error& error) {
    return error.localizedDescription();
}

// 15,000 items of 65,535 extents in a 120 KB file: gigabytes of extents for any reader that takes
// the count at its word. Every way into our own HEIF reading refuses it, naming the cap.
TEST(HostileHeif, ItemsOfZeroSizeExtentsAreRefusedByEveryReader) {
    const std::string file = zeroSizeExtents(15000, 0xFFFF);
    ASSERT_LT(file.size(), 130'000u);
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());

    auto tree = quicktime::readBoxFile(quicktime::memorySource(bytes), {}, heic::heifBoxUnits());
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().code(), quicktime::kQuickTimeErrorLimit);
    EXPECT_NE(described(tree.error()).find("65535 extents"), std::string::npos) << described(tree.error());

    auto edited = heic::setExifItem(file, std::string_view("MM\0*\0\0\0\x08\0\0", 10), {});
    ASSERT_FALSE(edited);
    EXPECT_NE(described(edited.error()).find("extents"), std::string::npos) << described(edited.error());

    auto view = heic::primaryImageView(file, anyType, {});
    ASSERT_FALSE(view);
    EXPECT_NE(described(view.error()).find("extents"), std::string::npos) << described(view.error());

    // libheif refuses the file, and the primary-image view it falls back to refuses it too.
    EXPECT_FALSE(ImageSource::createWithData(file));
}

// Within the cap, extents that take no bytes still read: each item is charged to the budget.
TEST(HostileHeif, ItemsWithinTheExtentCapRead) {
    const std::string file =
        zeroSizeExtents(2000, static_cast<std::uint32_t>(ReaderLimits{}.maxExtentsPerItem));
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    auto tree = quicktime::readBoxFile(quicktime::memorySource(bytes), {}, heic::heifBoxUnits());
    ASSERT_TRUE(tree) << described(tree.error());
    const quicktime::Box* iloc = tree->find({"meta", "iloc"});
    ASSERT_NE(iloc, nullptr);
    EXPECT_EQ(iloc->as<heic::ItemLocationBody>()->locations.items.size(), 2000u);
}

// More items than a file may have, each taking its bytes, in the lists that count them: locations
// (version 2: a 32-bit count, then id, method, data reference and extent count) and property associations (id
// and association count).
TEST(HostileHeif, ItemCountsPastTheLimitAreRefused) {
    const std::uint64_t tooMany = ReaderLimits{}.maxItems + 1;
    const auto items = static_cast<std::size_t>(tooMany);
    for (const std::string& meta :
         {fullBox(
              "meta", 0, 0,
              fullBox("iloc", 2, 0, u(0x44, 1) + u(0, 1) + u(tooMany, 4) + std::string(items * 10, '\0'))),
          fullBox("meta", 0, 0,
                  box("iprp", fullBox("ipma", 0, 0, u(tooMany, 4) + std::string(items * 3, '\0'))))}) {
        const std::string file = box("ftyp", "heic" + u(0, 4) + "mif1heic") + meta;
        const std::vector<std::uint8_t> bytes(file.begin(), file.end());
        auto tree = quicktime::readBoxFile(quicktime::memorySource(bytes), {}, heic::heifBoxUnits());
        ASSERT_FALSE(tree);
        EXPECT_EQ(tree.error().code(), quicktime::kQuickTimeErrorLimit) << described(tree.error());
        EXPECT_NE(described(tree.error()).find("items"), std::string::npos) << described(tree.error());
    }
}

// A big-endian TIFF block with one IFD of `entries` entries, each an UNDEFINED value of `length`
// bytes, all at the same offset.
std::string sharedValueExif(int entries, std::uint32_t length) {
    const std::uint32_t valueAt = 8 + 2 + 12 * static_cast<std::uint32_t>(entries) + 4;
    std::string block = "MM" + u(42, 2) + u(8, 4) + u(static_cast<std::uint64_t>(entries), 2);
    for (int i = 0; i < entries; ++i) {
        block += u(0x9000 + static_cast<std::uint64_t>(i), 2) + u(7, 2) + u(length, 4) + u(valueAt, 4);
    }
    return block + u(0, 4) + std::string(length, 'x');
}

std::size_t valueBytes(const AttributeValue& value) {
    if (const auto* bytes = std::get_if<MetadataBytes>(&value)) {
        return bytes->size();
    }
    return 0;
}

// A thousand entries reading the same 60 KB would decode 60 MB from a 72 KB block: the values kept
// fit in the block, and the first entry is among them.
TEST(HostileExif, EntriesSharingTheirValueBytesDecodeNoMoreThanTheBlockHolds) {
    const std::string block = sharedValueExif(1000, 60000);
    auto contents = exif::readExif(block);
    ASSERT_TRUE(contents) << described(contents.error());
    ASSERT_FALSE(contents->attributes.empty());
    EXPECT_EQ(contents->attributes.front().tag, 0x9000);
    std::size_t decoded = 0;
    for (const auto& attribute : contents->attributes) {
        decoded += valueBytes(attribute.value);
    }
    EXPECT_LE(decoded, block.size());
}

// Segments of 4 bytes each, more than the limit, before the first scan.
TEST(HostileJpeg, MoreSegmentsThanTheLimitAreRefused) {
    std::string file("\xFF\xD8", 2);
    for (std::size_t i = 0; i <= ReaderLimits{}.maxJpegSegments; ++i) {
        file += std::string("\xFF\xFE\x00\x02", 4);
    }
    file += std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
    auto segments = jpeg::headerSegments(file);
    ASSERT_FALSE(segments);
    EXPECT_NE(described(segments.error()).find("segments before the first scan"), std::string::npos)
        << described(segments.error());
}

// `count` boxes of 8 bytes typed "ftyp", then one of a type no MP4 has: runs of MP4 boxes that
// hold no moov, each starting a walk of the movie scan.
std::string ftypFlood(std::size_t count) {
    std::string flood;
    flood.reserve(count * 8 + 8);
    for (std::size_t i = 0; i < count; ++i) {
        flood += test::be32(8) + "ftyp";
    }
    return flood + test::be32(8) + "junk";
}

// A walk from every "ftyp" to the end of its run would read the flood's boxes over and over: a
// 400 KB flood made the scan read 10^10 headers. Each box is read about once.
TEST(MotionPhotoScan, WalksEachBoxOnce) {
    const std::string flood = ftypFlood(50'000);
    const motion::MovieScan empty = motion::scanForMovie(flood, 0);
    EXPECT_FALSE(empty.movie);
    EXPECT_LE(empty.boxesRead, flood.size() / 8 + 2);

    const std::string movie = test::fakeMp4();
    const std::string file = flood + movie;
    const motion::MovieScan found = motion::scanForMovie(file, 0);
    ASSERT_TRUE(found.movie);
    EXPECT_EQ(found.movie->offset, flood.size());
    EXPECT_EQ(found.movie->of(file), movie);
    EXPECT_LE(found.boxesRead, file.size() / 8 + 2);
}

// The scan in its place: a Motion Photo whose directory points at no movie, 4 MB of "ftyp" after
// the image, then the movie. It reads in one pass (a walk per "ftyp" would take the better part of
// an hour here).
TEST(MotionPhotoScan, FindsTheMovieBehindMegabytesOfFtyp) {
    const std::string jpeg = test::fakeJpeg(test::containerXmp(3, 0));
    const std::string movie = test::fakeMp4();
    const std::string file = jpeg + ftypFlood(500'000) + movie;
    auto photo = motion::readMotionPhoto(file);
    ASSERT_TRUE(photo) << described(photo.error());
    EXPECT_EQ(photo->movie.of(file), movie);
    EXPECT_EQ(photo->still.length, jpeg.size());
}

}  // namespace
}  // namespace korvane
