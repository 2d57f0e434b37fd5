// Phone HEICs that libheif 1.15 refuses as a whole (a gain map whose auxiliary reference names
// several images): read through a view of the primary image, which heif-info and heif-convert
// must accept, and tagged by replacing the Exif item's payload without touching a coded byte,
// which exiftool must read.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/FourCC.h"
#include "platform/image/ExifCodec.h"
#include "platform/image/ExifTags.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"
#include "platform/image/heic/HeifExifItem.h"
#include "platform/image/heic/HeifPrimaryView.h"
#include "tests/platform/image/HeifBuilder.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

constexpr const char* kOldIdentifier = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* kNewIdentifier = "7F3E2D1C-0B9A-4876-A543-210FEDCBA987";

void requireJudges() {
    ASSERT_TRUE(test::toolsInstalled({"exiftool", "heif-info", "heif-convert", "ffmpeg"}));
}

std::string run(const std::string& command) {
    test::CommandResult result = runCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

constexpr std::uint16_t kMake = 0x010F;
constexpr std::uint16_t kModel = 0x0110;

bool hevcOnly(std::uint32_t type) {
    return type == fourCC("hvc1");
}

// The Exif a phone writes: make, model and an Apple maker note with an identifier.
std::string phoneTiff(const std::string& identifier) {
    return *exif::writeExif(
        {MetadataAttribute::text(MetadataNamespace::TIFF, kMake, "Apple"),
         MetadataAttribute::text(MetadataNamespace::TIFF, kModel, "KorvanePhone 16"),
         MetadataAttribute::text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag, identifier)},
        1);
}

std::string phonePhoto(bool toneMapPrimary = false) {
    test::heif::PhoneOptions options;
    options.tiff = phoneTiff(kOldIdentifier);
    options.toneMapPrimary = toneMapPrimary;
    return test::heif::phoneHeic(options);
}

// The 128 x 96 grid (red, green / blue, white, the bottom tiles cut to 32 rows) turned a quarter
// anticlockwise and mirrored left to right: 96 x 128, white and green on top, blue and red below,
// the cut tiles' 32 columns on the left.
void expectPhonePicture(const PixelBuffer& pixels) {
    ASSERT_EQ(pixels.width(), 96);
    ASSERT_EQ(pixels.height(), 128);
    EXPECT_TRUE(test::colorNear(test::rgbaAt(pixels, 16, 32), test::kWhite));
    EXPECT_TRUE(test::colorNear(test::rgbaAt(pixels, 64, 32), test::kGreen));
    EXPECT_TRUE(test::colorNear(test::rgbaAt(pixels, 16, 96), test::kBlue));
    EXPECT_TRUE(test::colorNear(test::rgbaAt(pixels, 64, 96), test::kRed));
}

// What heif-convert decodes a file to, as a 96 x 128 RGBA buffer read back through ffmpeg.
PixelBufferPtr judgedPicture(const std::string& heic, const test::TemporaryDirectory& folder) {
    const std::string png = folder.file("judged.png");
    const std::string raw = folder.file("judged.rgba");
    run("heif-convert " + shellQuote(heic) + " " + shellQuote(png));
    run("ffmpeg -v error -y -i " + shellQuote(png) + " -f rawvideo -pix_fmt argb " + shellQuote(raw));
    const std::string bytes = test::readFile(raw);
    PixelBufferPtr pixels = *PixelBuffer::create(96, 128, PixelFormat::ARGB32);
    EXPECT_EQ(bytes.size(), 96u * 128u * 4u);
    for (int y = 0; y < 128 && bytes.size() == 96u * 128u * 4u; ++y) {
        bytes.copy(reinterpret_cast<char*>(pixels->row(y)), 96 * 4, static_cast<std::size_t>(y) * 96 * 4);
    }
    return pixels;
}

TEST(HeicPhonePhoto, LibheifRefusesThePhotoButReadsItsPrimaryView) {
    requireJudges();
    test::TemporaryDirectory folder;
    const std::string original = folder.file("phone.heic");
    test::writeFile(original, phonePhoto());
    const test::CommandResult refused = runCommand("heif-info " + shellQuote(original));
    EXPECT_NE(refused.output.find("Too many auxiliary image references"), std::string::npos)
        << refused.output;

    auto view = heic::primaryImageView(test::readFile(original), hevcOnly, {});
    ASSERT_TRUE(view) << view.error().localizedDescription();
    const std::string viewPath = folder.file("view.heic");
    test::writeFile(viewPath, *view);
    const std::string info = run("heif-info " + shellQuote(viewPath));
    EXPECT_NE(info.find("image: 96x128"), std::string::npos) << info;
    EXPECT_NE(info.find("Exif: "), std::string::npos) << info;
    EXPECT_NE(info.find("XMP: "), std::string::npos) << info;
    EXPECT_EQ(info.find("depth channel: yes"), std::string::npos) << info;
    expectPhonePicture(*judgedPicture(viewPath, folder));
    EXPECT_EQ(test::readFile(original), phonePhoto()) << "the view must leave the file alone";
}

struct PhoneLayout {
    const char* name;
    bool toneMapPrimary;
};

class HeicPhoneLayout : public ::testing::TestWithParam<PhoneLayout> {};

// Through the codec and an image source, as `photos`, `pair` and the image requests read photos.
TEST_P(HeicPhoneLayout, ReadsUprightWithItsExif) {
    const std::string photo = phonePhoto(GetParam().toneMapPrimary);
    const ReaderLimits& limits = ReaderLimits{};
    auto count = heic::kCodec.imageCount(photo, limits);
    ASSERT_TRUE(count) << count.error().localizedDescription();
    EXPECT_EQ(*count, 1);
    auto info = heic::kCodec.readInfo(photo, 0, limits);
    ASSERT_TRUE(info) << info.error().localizedDescription();
    EXPECT_EQ(info->width, 96);
    EXPECT_EQ(info->height, 128);
    EXPECT_TRUE(info->orientationApplied);
    EXPECT_EQ(info->exif, phoneTiff(kOldIdentifier));
    auto decoded = heic::kCodec.decode(photo, 0, limits);
    ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
    expectPhonePicture(*decoded->pixels);

    auto source = ImageSource::createWithData(photo);
    ASSERT_TRUE(source) << source.error().localizedDescription();
    auto properties = (*source)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties) << properties.error().localizedDescription();
    EXPECT_EQ(properties->text(MetadataNamespace::TIFF, kModel), "KorvanePhone 16");
    EXPECT_EQ(properties->text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag), kOldIdentifier);
    EXPECT_EQ(properties->pixelWidth, 96);
    EXPECT_EQ(properties->pixelHeight, 128);
}

INSTANTIATE_TEST_SUITE_P(Photos, HeicPhoneLayout,
                         ::testing::Values(PhoneLayout{"GridPrimary", false},
                                           PhoneLayout{"ToneMapPrimary", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The file after its meta box: everything a box edit must carry over unchanged.
std::string afterMeta(const std::string& file) {
    const std::size_t meta = file.find("meta") - 4;
    const auto size =
        std::size_t(std::uint8_t(file[meta])) << 24 | std::size_t(std::uint8_t(file[meta + 1])) << 16 |
        std::size_t(std::uint8_t(file[meta + 2])) << 8 | std::size_t(std::uint8_t(file[meta + 3]));
    return file.substr(meta + size);
}

// Tagging a phone photo for a Live Photo: the Exif item's payload is replaced, the coded tiles,
// gain map and XMP stay byte for byte, and the photo reads as before with the new identifier.
TEST(HeicPhonePhoto, TaggingReplacesTheExifAndKeepsEveryCodedByte) {
    requireJudges();
    test::TemporaryDirectory folder;
    const std::string originalPath = folder.file("phone.heic");
    const std::string original = phonePhoto();
    test::writeFile(originalPath, original);
    const std::string tagged = folder.file("tagged.heic");
    {
        auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(tagged), ImageType::heic, 1);
        auto source = ImageSource::createWithURL(Url::fileURLWithPath(originalPath));
        ASSERT_TRUE(destination && source);
        ImageProperties asked;
        asked.attributes.push_back(MetadataAttribute::text(MetadataNamespace::MakerApple,
                                                           kMakerAppleAssetIdentifierTag, kNewIdentifier));
        ASSERT_TRUE((*destination)->addImageFromSource(**source, 0, asked));
        ASSERT_TRUE((*destination)->finalize());
    }
    const std::string written = test::readFile(tagged);
    const std::string kept = afterMeta(original);
    EXPECT_TRUE(afterMeta(written).substr(0, kept.size()) == kept) << "the coded data moved or changed";

    EXPECT_EQ(run("exiftool -s3 -Apple:MediaGroupUUID " + shellQuote(tagged)),
              std::string(kNewIdentifier) + "\n");
    EXPECT_EQ(run("exiftool -s3 -IFD0:Model " + shellQuote(tagged)), "KorvanePhone 16\n");
    EXPECT_EQ(run("exiftool -s3 -XMP:CreatorTool " + shellQuote(tagged)), "PhoneCamera\n");
    const std::string validation = run("exiftool -validate -warning -a " + shellQuote(tagged));
    EXPECT_EQ(validation.find("Bad offset"), std::string::npos) << validation;

    auto decoded = heic::kCodec.decode(written, 0, ReaderLimits{});
    auto before = heic::kCodec.decode(original, 0, ReaderLimits{});
    ASSERT_TRUE(decoded && before);
    for (int y = 0; y < 128; ++y) {
        ASSERT_EQ(std::memcmp(decoded->pixels->row(y), before->pixels->row(y), 96 * 4), 0) << "row " << y;
    }
    auto view = heic::primaryImageView(written, hevcOnly, {});
    ASSERT_TRUE(view) << view.error().localizedDescription();
    const std::string viewPath = folder.file("tagged-view.heic");
    test::writeFile(viewPath, *view);
    expectPhonePicture(*judgedPicture(viewPath, folder));
    EXPECT_EQ(run("exiftool -s3 -Apple:MediaGroupUUID " + shellQuote(viewPath)),
              std::string(kNewIdentifier) + "\n");
}

}  // namespace
}  // namespace korvane
