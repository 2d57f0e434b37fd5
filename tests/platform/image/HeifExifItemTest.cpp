// Adding an Exif item to a HEIF file by editing its boxes: the coded picture must come through
// byte for byte in the layouts writers produce, and anything else must be refused cleanly.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/ExifCodec.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageError.h"
#include "platform/image/ImageSource.h"
#include "platform/image/heic/HeifExifItem.h"
#include "tests/platform/image/HeifBuilder.h"
#include "tests/platform/image/ImageTestSupport.h"

namespace korvane {
namespace {

constexpr const char* kIdentifier = "5E2B8C1A-0D4F-4A7E-9B3C-6F1D2E8A7C40";

std::string makerNoteTiff(const std::string& identifier) {
    return *exif::writeExif(
        {MetadataAttribute::text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag, identifier)},
        1);
}

// HEICs as the still path makes them, through libheif's writer: 64 x 64 is one coded item; 48 x 32
// (smaller than a coding tree block) is a grid in idat over one tile; a picture with alpha has an
// auxiliary item referring to the main one.
enum class Fixture { single, grid, alpha };

const std::string& writtenHeic(Fixture fixture) {
    static const std::string single = *test::noiseImage(64, 64).heicRepresentation();
    static const std::string grid = *test::noiseImage(48, 32).heicRepresentation();
    static const std::string alpha = *test::noiseImage(64, 64, true).heicRepresentation();
    return fixture == Fixture::single ? single : (fixture == Fixture::grid ? grid : alpha);
}

struct TopBox {
    std::string type;
    std::size_t start = 0;
    std::size_t size = 0;
};

std::uint32_t readU32(std::string_view data, std::size_t at) {
    return (std::uint32_t(std::uint8_t(data[at])) << 24) | (std::uint32_t(std::uint8_t(data[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(data[at + 2])) << 8) | std::uint32_t(std::uint8_t(data[at + 3]));
}

void writeU32(std::string& data, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

// The top-level boxes of a file with 32-bit box sizes, as libheif writes them.
std::vector<TopBox> topBoxes(std::string_view file) {
    std::vector<TopBox> boxes;
    for (std::size_t at = 0; at + 8 <= file.size();) {
        TopBox box{std::string(file.substr(at + 4, 4)), at, readU32(file, at)};
        if (box.size < 8) {
            break;
        }
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

TopBox boxOf(std::string_view file, const std::string& type) {
    for (const TopBox& box : topBoxes(file)) {
        if (box.type == type) {
            return box;
        }
    }
    ADD_FAILURE() << "no " << type << " box";
    return {};
}

// Item entries (infe version 2, 16-bit IDs) of type Exif.
int exifItemCount(std::string_view file) {
    int count = 0;
    for (std::size_t at = file.find("infe"); at != std::string::npos; at = file.find("infe", at + 1)) {
        count += file.substr(at + 12, 4) == "Exif" ? 1 : 0;
    }
    return count;
}

// The decoded picture's bytes, row after row.
std::string decodedPixels(std::string_view heic) {
    auto decoded = heic::kCodec.decode(heic, 0, ReaderLimits{});
    if (!decoded) {
        ADD_FAILURE() << decoded.error().localizedDescription();
        return {};
    }
    std::string pixels;
    for (int y = 0; y < decoded->pixels->height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(decoded->pixels->row(y)),
                      static_cast<std::size_t>(decoded->pixels->width()) * 4);
    }
    return pixels;
}

std::string asWritten(const std::string& file) {
    return file;
}

// The last box, mdat, declared with size 0: "to the end of the file".
std::string lastBoxToTheEnd(const std::string& file) {
    std::string edited = file;
    const TopBox last = topBoxes(file).back();
    EXPECT_EQ(last.type, "mdat");
    writeU32(edited, last.start, 0);
    return edited;
}

// ftyp, mdat, meta: the coded data before the meta box, so nothing of it moves when meta grows.
std::string dataBeforeMeta(const std::string& file) {
    const TopBox ftyp = boxOf(file, "ftyp");
    const TopBox meta = boxOf(file, "meta");
    const TopBox mdat = boxOf(file, "mdat");
    std::string metaBytes = file.substr(meta.start, meta.size);
    const std::size_t iloc = metaBytes.find("iloc");
    // libheif writes one item in version 0 with 4-byte offsets, lengths and base offsets; the base
    // offset (after count, item ID and data reference) is the data's place.
    EXPECT_EQ(metaBytes.substr(iloc + 4, 8), std::string("\0\0\0\0\x44\x40\0\x01", 8));
    const std::size_t baseField = iloc + 16;
    const std::uint32_t dataAt = readU32(metaBytes, baseField);
    writeU32(metaBytes, baseField, static_cast<std::uint32_t>(ftyp.size + (dataAt - mdat.start)));
    return file.substr(ftyp.start, ftyp.size) + file.substr(mdat.start, mdat.size) + metaBytes;
}

// A file that already has EXIF, as an earlier tagging left it: the edit replaces its payload.
std::string taggedBefore(const std::string& file) {
    return *heic::setExifItem(file, makerNoteTiff("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), {});
}

struct Layout {
    const char* name;
    Fixture fixture;
    int width, height;
    std::string (*make)(const std::string& written);
};

class HeifExifLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(HeifExifLayout, AddsTheExifAndKeepsTheCodedPicture) {
    const std::string& written = writtenHeic(GetParam().fixture);
    const std::string input = GetParam().make(written);
    const std::string original = decodedPixels(written);
    ASSERT_FALSE(original.empty());
    ASSERT_TRUE(decodedPixels(input) == original) << "the layout itself must be a valid file";
    const std::string tiff = makerNoteTiff(kIdentifier);

    auto edited = heic::setExifItem(input, tiff, {});
    ASSERT_TRUE(edited) << edited.error().localizedDescription();
    EXPECT_EQ(exifItemCount(*edited), 1);
    const TopBox mdat = boxOf(written, "mdat");
    EXPECT_NE(edited->find(written.substr(mdat.start + 8, mdat.size - 8)), std::string::npos);
    EXPECT_TRUE(decodedPixels(*edited) == original);
    auto source = ImageSource::createWithData(*edited);
    ASSERT_TRUE(source) << source.error().localizedDescription();
    auto properties = (*source)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag), kIdentifier);
    EXPECT_EQ(properties->pixelWidth, GetParam().width);
    EXPECT_EQ(properties->pixelHeight, GetParam().height);
    EXPECT_EQ(properties->hasAlpha, GetParam().fixture == Fixture::alpha);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeifExifLayout,
    ::testing::Values(Layout{"SingleItem", Fixture::single, 64, 64, asWritten},
                      Layout{"GridInItemData", Fixture::grid, 48, 32, asWritten},
                      Layout{"AlphaItem", Fixture::alpha, 64, 64, asWritten},
                      Layout{"LastBoxToTheEnd", Fixture::single, 64, 64, lastBoxToTheEnd},
                      Layout{"DataBeforeMeta", Fixture::single, 64, 64, dataBeforeMeta},
                      Layout{"ExifAlready", Fixture::single, 64, 64, taggedBefore},
                      Layout{"GridWithExifAlready", Fixture::grid, 48, 32, taggedBefore}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HeifExifItem, RefusesFilesItCannotEdit) {
    const std::string& heic = writtenHeic(Fixture::single);
    const TopBox meta = boxOf(heic, "meta");
    std::string oversized = heic;
    writeU32(oversized, boxOf(heic, "mdat").start, 0x7FFFFFFF);
    // One picture described by two Exif items: which one readers take is not for the edit to guess.
    const test::heif::CodedTile tile = test::heif::codedTile(test::kRed);
    test::heif::Layout twoExif;
    twoExif.properties = {tile.hvcC, test::heif::spatialExtent(64, 64)};
    twoExif.items = {{1, "hvc1", tile.data, false, false, {0x81, 2}, {}},
                     {2, "Exif", test::heif::exifPayload(makerNoteTiff("first")), false, true, {}, {}},
                     {3, "Exif", test::heif::exifPayload(makerNoteTiff("second")), false, true, {}, {}}};
    twoExif.references = {{"cdsc", 2, {1}}, {"cdsc", 3, {1}}};
    const struct {
        const char* name;
        std::string file;
        const char* says;
    } cases[] = {
        {"empty", "", "no single, sized meta box"},
        {"not boxes", "plain text that is no HEIF file", "the box at byte 0"},
        {"cut inside the meta box", heic.substr(0, meta.start + 40), "runs past the end of its parent"},
        {"a box larger than the file", oversized, "runs past the end of its parent"},
        {"two Exif items for the picture", test::heif::build(twoExif), "more than one Exif item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = heic::setExifItem(c.file, makerNoteTiff(kIdentifier), {});
        ASSERT_FALSE(edited);
        EXPECT_EQ(edited.error().code(), static_cast<int>(ImageErrorCode::unsupported));
        EXPECT_NE(edited.error().localizedDescription().find(c.says), std::string::npos)
            << edited.error().localizedDescription();
    }
}

// Every cut and every byte of the meta box set to 0 or 255: an Error or a file that still ends with
// the new EXIF, never a read outside the input (which the sanitizer runs would catch).
TEST(HeifExifItem, DamagedFilesGiveAnErrorOrAnEditedCopy) {
    const std::string tiff = makerNoteTiff(kIdentifier);
    std::vector<std::string> damaged;
    for (Fixture fixture : {Fixture::single, Fixture::grid, Fixture::alpha}) {
        const std::string& heic = writtenHeic(fixture);
        const TopBox meta = boxOf(heic, "meta");
        for (std::size_t length = 0; length < heic.size(); length += 7) {
            damaged.push_back(heic.substr(0, length));
        }
        for (std::size_t at = meta.start; at < meta.start + meta.size; ++at) {
            for (char value : {'\0', '\xFF'}) {
                damaged.push_back(heic);
                damaged.back()[at] = value;
            }
        }
    }
    int refused = 0;
    for (const std::string& file : damaged) {
        auto edited = heic::setExifItem(file, tiff, {});
        if (!edited) {
            ++refused;
            continue;
        }
        EXPECT_GT(edited->size(), file.size());
        EXPECT_EQ(edited->substr(edited->size() - tiff.size()), tiff);
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvane
