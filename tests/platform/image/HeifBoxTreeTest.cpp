// HEIF stills through the box tree with HEIF's units: stills heif-enc wrote, stills our HEIC
// writer made (one coded item, a grid in idat, an alpha plane referring to the main image) and
// the same with an Exif item our editor added. Reading into the tree and writing back gives the
// file's bytes, and the item boxes are read by their units.
#include <gtest/gtest.h>

#include <functional>

#include "platform/image/ExifCodec.h"
#include "platform/image/heic/HeifBoxUnits.h"
#include "platform/image/heic/HeifExifItem.h"
#include "platform/quicktime/BoxParser.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

// The && makes the exit code cover both tools. The file's bytes are returned, so nothing depends
// on the temporary directory afterwards.
std::string heifEncStill() {
    test::TemporaryDirectory dir;
    const std::string png = dir.file("still.png");
    const std::string heic = dir.file("still.heic");
    auto made = runCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 " + shellQuote(png) +
                           " && heif-enc -q 50 -o " + shellQuote(heic) + " " + shellQuote(png));
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return test::readFile(heic);
}

// Returns an empty string when the edit fails, which the test's check for an empty still then
// turns into a stop.
std::string withExif(const std::string& heic) {
    auto tiff =
        exif::writeExif({MetadataAttribute::text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag,
                                                 "5E2B8C1A-0D4F-4A7E-9B3C-6F1D2E8A7C40")},
                        1);
    auto edited = heic::setExifItem(heic, *tiff, {});
    EXPECT_TRUE(edited) << edited.error().localizedDescription();
    return edited ? *edited : std::string();
}

struct Still {
    const char* name;
    // A function rather than the bytes, so nothing is encoded while the tests are being
    // registered, before the check for the tools has run.
    std::function<std::string()> make;
};

// GoogleTest finds this by its name and argument types and prints the case's name in place of a
// raw dump of the object.
void PrintTo(const Still& still, std::ostream* out) {
    *out << still.name;
}

const Still kStills[] = {
    {"HeifEnc", heifEncStill},
    {"HeifEncWithExif", [] { return withExif(heifEncStill()); }},
    {"OursSingle", [] { return *test::noiseImage(64, 64).heicRepresentation(); }},
    {"OursGrid", [] { return *test::noiseImage(48, 32).heicRepresentation(); }},
    {"OursAlphaWithExif", [] { return withExif(*test::noiseImage(64, 64, true).heicRepresentation()); }},
};

class HeifBoxTree : public ::testing::TestWithParam<Still> {};

TEST_P(HeifBoxTree, ReadsItsItemBoxesAndWritesTheFileBackByteForByte) {
    ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "heif-enc"}));
    const std::string still = GetParam().make();
    ASSERT_FALSE(still.empty());
    const std::vector<std::uint8_t> bytes(still.begin(), still.end());
    auto file = quicktime::readBoxFile(quicktime::memorySource(bytes), {}, heic::heifBoxUnits());
    ASSERT_TRUE(file) << file.error().localizedDescription();
    auto written = quicktime::writeBoxFile(*file);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    // This alone would also pass if boxes were kept as undivided bytes, so the checks below ask
    // for the typed bodies.
    EXPECT_EQ(*written, bytes);

    // The paths are followed from the top of the file, and each result is null when a box on the
    // way is absent.
    const auto* pitm = file->find({"meta", "pitm"});
    const auto* iinf = file->find({"meta", "iinf"});
    const auto* iloc = file->find({"meta", "iloc"});
    ASSERT_TRUE(pitm && iinf && iloc);
    // A null result here means the box was found but its body was not read as this type.
    EXPECT_NE(pitm->as<heic::PrimaryItemBody>(), nullptr);
    ASSERT_NE(iinf->as<heic::ItemInfoBody>(), nullptr);
    EXPECT_NE(iloc->as<heic::ItemLocationBody>(), nullptr);
    // The declared count must match the entries parsed as child boxes, so none was dropped or left
    // over.
    EXPECT_EQ(iinf->children.size(), iinf->as<heic::ItemInfoBody>()->entryCount);
    for (const auto& entry : iinf->children) {
        EXPECT_NE(entry.as<heic::ItemInfoEntryBody>(), nullptr);
    }
    // Only checked when present, since a still whose items don't refer to each other needs no such
    // box.
    if (const auto* iref = file->find({"meta", "iref"})) {
        for (const auto& reference : iref->children) {
            EXPECT_NE(reference.as<heic::ItemReferenceEntryBody>(), nullptr);
        }
    }
    // The property associations sit one level deeper than the other item boxes, inside iprp.
    EXPECT_NE(file->find({"meta", "iprp", "ipma"})->as<heic::PropertyAssociationsBody>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stills, HeifBoxTree, ::testing::ValuesIn(kStills),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korvane
