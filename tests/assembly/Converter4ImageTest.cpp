/*
 * Runs the image converter under two overridden system versions and expects the same HEIC result
 * from both. The written file is examined twice: by heif-info and exiftool as independent readers,
 * then through the platform's own ImageSource, including the pixels. Two further cases cover a
 * picture without an identifier and a destination folder that does not exist.
 */
#include "assembly/Converter4Image.h"

#include <gtest/gtest.h>

#include "platform/base/FileManager.h"
#include "platform/base/SystemVersion.h"
#include "platform/image/ImageSource.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

constexpr const char* kIdentifier = "5D1E2C3B-4A59-4F68-8E7D-6C5B4A392817";

struct Intermediate {
    const char* name;
    OperatingSystemVersion system;
};

// The version override is global to the process, so it is set before each test and cleared after
// it; otherwise it would leak into whatever test runs next.
class Converter4ImageTest : public ::testing::TestWithParam<Intermediate> {
protected:
    void SetUp() override { SystemVersion::setOverride(GetParam().system); }
    void TearDown() override { SystemVersion::setOverride(std::nullopt); }
    test::TemporaryDirectory folder;
};

TEST_P(Converter4ImageTest, WritesOneHeicImageCarryingTheIdentifierUnderMakerNoteKey17) {
    ASSERT_TRUE(test::toolsInstalled({"exiftool", "heif-info"}));
    const Converter4Image converter = Converter4Image::initWithImage(test::quadrantImage(96, 64));
    EXPECT_EQ(converter.kFigAppleMakerNote_AssetIdentifier, "17");
    const std::string path = folder.file("live0.heic");
    converter.writeWithDest(path, kIdentifier);

    const std::string info = runCommand("heif-info " + shellQuote(path)).output;
    EXPECT_NE(info.find("image: 96x64"), std::string::npos) << info;
    // The first and the last match are the same position only when heif-info lists a single image.
    EXPECT_EQ(info.find("image: "), info.rfind("image: ")) << "more than one image: " << info;
    const std::string makerNote = runCommand("exiftool -a -s -H -MakerNotes:all " + shellQuote(path)).output;
    // exiftool's -H option prints tag numbers in hexadecimal, and 0x0011 is the 17 that the
    // converter uses as its key.
    const auto line = makerNote.find("0x0011");
    ASSERT_NE(line, std::string::npos) << makerNote;
    // Only the text up to the end of the tag's line is searched, so an identifier stored under
    // another tag does not count.
    EXPECT_EQ(
        makerNote.substr(line, makerNote.find('\n', line) - line).find(kIdentifier) == std::string::npos,
        false)
        << makerNote;

    auto source = ImageSource::createWithURL(Url::fileURLWithPath(path));
    ASSERT_TRUE(source);
    EXPECT_EQ((*source)->type(), ImageType::heic);
    auto properties = (*source)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties);
    const auto makerDictionary = properties->dictionary(MetadataNamespace::MakerApple);
    // The identifier must be the sole maker note entry, so nothing else may slip into that
    // dictionary.
    ASSERT_EQ(makerDictionary.size(), 1U);
    EXPECT_EQ(makerDictionary[0].key(), "17");
    EXPECT_EQ(makerDictionary[0].asText() ? *makerDictionary[0].asText() : "", kIdentifier);
    auto picture = (*source)->createImageAtIndex(0);
    ASSERT_TRUE(picture);
    test::expectQuadrants(picture->bitmap());
}

TEST_P(Converter4ImageTest, ReadsNothingFromAPictureThatCarriesNoMakerNote) {
    // The picture's own encoding carries no EXIF, so there is no identifier to find in it.
    EXPECT_EQ(Converter4Image::initWithImage(test::quadrantImage(32, 32)).read(), std::nullopt);
}

TEST_P(Converter4ImageTest, AFolderThatDoesNotExistGetsNothingAndNothingFails) {
    const std::string missing = folder.file("absent");
    Converter4Image::initWithImage(test::quadrantImage(32, 32))
        .writeWithDest(missing + "/live0.heic", kIdentifier);
    // The write must neither create the missing folder nor leave a temporary file beside it, which
    // the empty listing below proves.
    EXPECT_FALSE(FileManager::fileExistsAtPath(missing));
    auto entries = FileManager::contentsOfDirectory(folder.url());
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

// Each test runs once per system version, and the name becomes the suffix of the test, so a
// failure shows which version it belongs to.
INSTANTIATE_TEST_SUITE_P(Systems, Converter4ImageTest,
                         ::testing::Values(Intermediate{"HeicOn17", {17, 0, 0}},
                                           Intermediate{"PngOn16", {16, 4, 0}}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korvane
