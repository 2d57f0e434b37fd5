// Files written through image destinations, checked by outside judges (exiftool, heif-info,
// heif-convert + ffmpeg) and by our own reader.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/FileManager.h"
#include "platform/image/ExifTags.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageError.h"
#include "platform/image/ImageSource.h"
#include "platform/image/StillDescription.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

// The identifier most tests write. It is fixed so that exiftool's output can be compared as a
// whole, and heicWithExif looks for its first four characters.
constexpr const char* kIdentifier = "1B9C2F4E-7A3D-4E8B-9C6F-0D2E5A7B8C91";

// Missing tools fail a test instead of skipping it. A fatal assertion ends just the function it
// stands in, so the calling test goes on and its commands fail in turn.
void requireJudges() {
    ASSERT_TRUE(test::toolsInstalled({"exiftool", "heif-info", "heif-convert", "ffmpeg"}));
}

// Uses EXPECT because gtest's fatal assertions need a function that returns void. After a failed
// command the output is still returned, so the checks that follow run on whatever was printed.
std::string run(const std::string& command) {
    test::CommandResult result = runCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

// The tools end their output with a newline, which would spoil a comparison with a bare
// identifier.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The maker-note lines exiftool prints ("0x0011 MediaGroupUUID : ..."), one per tag.
std::string makerNoteLines(const std::string& path) {
    // -H prints tag numbers in hex and -a keeps repeated tags. The tags used here are below 0x100,
    // so their lines contain 0x00 once as the start of the number, and counting that text counts
    // the entries.
    return run("exiftool -a -s -H -MakerNotes:all " + shellQuote(path));
}

int countOccurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Decodes a HEIC with libheif's own converter and then ffmpeg, and checks the quadrant colours.
void expectIndependentDecodeShowsQuadrants(const std::string& heic, int width, int height,
                                           const test::TemporaryDirectory& folder) {
    const std::string png = folder.file("judge.png");
    const std::string raw = folder.file("judge.rgba");
    run("heif-convert " + shellQuote(heic) + " " + shellQuote(png));
    run("ffmpeg -v error -y -i " + shellQuote(png) + " -f rawvideo -pix_fmt bgra " + shellQuote(raw));
    const std::string pixels = test::readFile(raw);
    // The raw file has no header, so its length is the one check on the size: 64 x 48 at 4 bytes
    // is 12288. It also has to hold before the copy below, which reads that many bytes.
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width * height) * 4);
    PixelBufferPtr buffer = *PixelBuffer::create(width, height, PixelFormat::BGRA32);
    for (int y = 0; y < height; ++y) {
        // Copies row by row because the file's rows are packed tightly, while the buffer gives out
        // its own address for each row.
        std::memcpy(buffer->row(y), pixels.data() + static_cast<std::size_t>(y * width) * 4,
                    static_cast<std::size_t>(width) * 4);
    }
    test::expectQuadrants(*buffer, 40);
}

ImageProperties withOnlyIdentifier(ImageProperties properties, const std::string& identifier) {
    // Replaces the whole maker dictionary, so entries the source had there are gone and the
    // identifier stands alone. The other namespaces stay, and since the properties come in by
    // value the caller's copy is not touched.
    properties.setDictionary(
        MetadataNamespace::MakerApple,
        {MetadataAttribute::text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag, identifier)});
    return properties;
}

// The still tagger's steps: encode in memory, open the bytes as a source, copy the properties
// with a new maker dictionary, add image 0 from the source to a one-image HEIC destination.
bool tagStillAsHeic(const Image& image, bool heicIntermediate, const std::string& path) {
    // The destination comes first, so a folder that does not exist ends the function before any
    // encoding is done.
    auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(path), ImageType::heic, 1);
    if (!destination) {
        return false;
    }
    auto encoded = heicIntermediate ? image.heicRepresentation() : image.pngRepresentation();
    if (encoded) {
        auto source = ImageSource::createWithData(*encoded);
        // A source that failed passes its error on as the result for the properties, so the one
        // check below covers both steps.
        auto properties =
            source ? (*source)->copyPropertiesAtIndex(0) : Result<ImageProperties>(source.error());
        if (properties) {
            (void)(*destination)
                ->addImageFromSource(**source, 0, withOnlyIdentifier(*properties, kIdentifier));
        }
    }
    // Runs even when an earlier step failed and nothing was added. Finalizing without an image
    // returns false, so this value reports a failure of the steps above too, which is why the
    // result of adding could be dropped.
    return (*destination)->finalize();
}

// The parameter chooses the in-memory format between the picture and the tagged file: true for
// HEIC, false for PNG. The finished file must meet the same checks either way.
class StillTagger : public ::testing::TestWithParam<bool> {};

TEST_P(StillTagger, WritesOneHeicImageWhoseMakerNoteCarriesTheIdentifier) {
    requireJudges();
    test::TemporaryDirectory folder;
    const std::string path = folder.file("live0.heic");
    ASSERT_TRUE(tagStillAsHeic(test::quadrantImage(64, 48), GetParam(), path));

    const std::string info = run("heif-info " + shellQuote(path));
    // heif-info prints this label once for each top-level picture, so a second picture in the file
    // would show here.
    EXPECT_EQ(countOccurrences(info, "image: "), 1) << info;
    EXPECT_NE(info.find("image: 64x48"), std::string::npos) << info;
    EXPECT_NE(info.find("Exif: "), std::string::npos) << info;
    expectIndependentDecodeShowsQuadrants(path, 64, 48, folder);

    EXPECT_EQ(trimmed(run("exiftool -s3 -MakerNotes:MediaGroupUUID " + shellQuote(path))), kIdentifier);
    const std::string lines = makerNoteLines(path);
    EXPECT_NE(lines.find("0x0011"), std::string::npos) << lines;
    // The identifier has 36 characters and a TIFF entry holds at most 4 bytes in place, so the
    // maker note must store it by offset. exiftool gives this warning when such an offset does not
    // fit.
    EXPECT_EQ(run("exiftool -warning -a " + shellQuote(path)).find("Bad offset"), std::string::npos);
    EXPECT_NE(run("exiftool -s -MajorBrand " + shellQuote(path)).find("HEIC"), std::string::npos);

    // Our own reader comes after the outside tools: on its own it could agree with a mistake that
    // the writer shares.
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(path));
    ASSERT_TRUE(source);
    EXPECT_EQ((*source)->type(), ImageType::heic);
    EXPECT_EQ((*source)->count(), 1);
    auto properties = (*source)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag), kIdentifier);
}

INSTANTIATE_TEST_SUITE_P(Intermediates, StillTagger, ::testing::Values(true, false),
                         [](const auto& param) { return std::string(param.param ? "HEIC" : "PNG"); });

// Both encoding paths (opaque pictures converted by us, pictures with alpha by libheif) say in an
// nclx colour box how their pixels were coded, and a reader that follows it gets the colours back.
TEST(HeicStill, SaysHowItsColoursAreCoded) {
    requireJudges();
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        test::TemporaryDirectory folder;
        const std::string path = folder.file("still.heic");
        // Both rounds encode the same card, and the alpha flag alone decides which encoding path
        // is taken.
        test::writeFile(path, *Image::withBitmap(test::quadrantBuffer(64, 48), alpha).heicRepresentation());
        EXPECT_NE(run("heif-info " + shellQuote(path)).find("color profile: nclx"), std::string::npos);
        const std::string boxes = run("heif-info --dump-boxes " + shellQuote(path));
        const std::size_t colr = boxes.find("colour_type: nclx");
        ASSERT_NE(colr, std::string::npos) << boxes;
        // Keeps the 160 characters after the label, so that the values are looked for in this
        // colour box and not in some other part of the dump.
        const std::string nclx = boxes.substr(colr, 160);
        // The codes name BT.709 primaries, the sRGB transfer curve and the BT.601 matrix, at full
        // range. The newline closes each number, so that a value of 1 is not found at the start of
        // 13.
        for (const char* line : {"colour_primaries: 1\n", "transfer_characteristics: 13\n",
                                 "matrix_coefficients: 6\n", "full_range_flag: 1\n"}) {
            EXPECT_NE(nclx.find(line), std::string::npos) << nclx;
        }
        expectIndependentDecodeShowsQuadrants(path, 64, 48, folder);
    }
}

// The picture a HEIC decodes to with libheif's converter, as raw RGB from ffmpeg.
std::string judgedPixels(const std::string& heic, const test::TemporaryDirectory& folder) {
    const std::string png = folder.file("judged.png");
    const std::string raw = folder.file("judged.rgb");
    run("heif-convert " + shellQuote(heic) + " " + shellQuote(png));
    // rgb24 is three bytes per pixel without alpha or header, so two results can be compared as
    // plain strings. A second call overwrites the files of the first, whose pixels are already in
    // memory by then.
    run("ffmpeg -v error -y -i " + shellQuote(png) + " -f rawvideo -pix_fmt rgb24 " + shellQuote(raw));
    return test::readFile(raw);
}

// heif-info's description of the images, without the metadata section.
std::string imageDescription(const std::string& heic) {
    const std::string info = run("heif-info " + shellQuote(heic));
    const std::size_t from = info.find("image: ");
    const std::size_t to = info.find("metadata:");
    // If there is no metadata section, the end is npos and the length stays huge, so substr runs
    // to the end of the text. If no image is listed, the whole output is returned.
    return from == std::string::npos ? info : info.substr(from, to - from);
}

// The still tagger's steps over an encoded HEIC: the coded picture must come through untouched (a
// picture of noise decodes differently after any second encoding), with the EXIF the encoding
// path would have written.
TEST(ImageDestination, ATaggedHeicKeepsItsCodedPicture) {
    requireJudges();
    test::TemporaryDirectory folder;
    const std::string source = folder.file("source.heic");
    test::writeFile(source, *test::noiseImage(96, 64).heicRepresentation());
    const std::string tagged = folder.file("tagged.heic");
    {
        // The inner scope ends the destination and the source before the outside tools open the
        // files.
        auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(tagged), ImageType::heic, 1);
        auto opened = ImageSource::createWithURL(Url::fileURLWithPath(source));
        ASSERT_TRUE(destination && opened);
        auto properties = (*opened)->copyPropertiesAtIndex(0);
        ASSERT_TRUE(properties);
        // Adding from the source is what makes carrying the coded data over possible; addImage
        // takes a picture that is already decoded and has to encode it.
        ASSERT_TRUE(
            (*destination)->addImageFromSource(**opened, 0, withOnlyIdentifier(*properties, kIdentifier)));
        ASSERT_TRUE((*destination)->finalize());
    }

    const std::string pixels = judgedPixels(source, folder);
    ASSERT_EQ(pixels.size(), 96u * 64u * 3u);
    // Compares inside EXPECT_TRUE so that a mismatch does not print 18432 bytes of binary twice.
    EXPECT_TRUE(judgedPixels(tagged, folder) == pixels) << "the tagged picture differs from the source's";
    const std::string sourceBytes = test::readFile(source);
    const std::size_t coded = sourceBytes.find("mdat");
    ASSERT_NE(coded, std::string::npos);
    // mdat is the four-letter type of the box with the coded data, so adding 4 lands on its
    // payload. The search text runs from there to the end of the source file and has to turn up in
    // the tagged file in one unbroken piece.
    EXPECT_NE(test::readFile(tagged).find(sourceBytes.substr(coded + 4)), std::string::npos)
        << "the coded data is not carried over byte for byte";

    EXPECT_EQ(imageDescription(tagged), imageDescription(source));
    EXPECT_NE(run("heif-info " + shellQuote(tagged)).find("Exif: "), std::string::npos);
    EXPECT_EQ(trimmed(run("exiftool -s3 -MakerNotes:MediaGroupUUID " + shellQuote(tagged))), kIdentifier);
    // The plain source was written without any properties of ours, so these tags have to be filled
    // in from the picture: 96 x 64, upright, 72 dots. The spaces in the texts below are exiftool's
    // column padding and must match exactly.
    const std::string kept =
        run("exiftool -s -Orientation -ExifImageWidth -ExifImageHeight -XResolution " + shellQuote(tagged));
    EXPECT_NE(kept.find("Horizontal (normal)"), std::string::npos) << kept;
    EXPECT_NE(kept.find("ExifImageWidth                  : 96"), std::string::npos) << kept;
    EXPECT_NE(kept.find("ExifImageHeight                 : 64"), std::string::npos) << kept;
    EXPECT_NE(kept.find("XResolution                     : 72"), std::string::npos) << kept;
    // -validate makes exiftool check the structure of the metadata. It says OK when it found
    // nothing to warn about, so a minor warning fails this too.
    const std::string validation = run("exiftool -validate -warning -a " + shellQuote(tagged));
    EXPECT_NE(validation.find("Validate                        : OK"), std::string::npos) << validation;
}

// One row of the table: a function that writes the source file into a folder and returns its path,
// and what is asked of the destination and expected of it.
struct FromSourceCase {
    const char* name;
    // Writes the source picture (the 64 x 48 quadrant card) as "$SRC" and prints nothing.
    std::string (*makeSource)(const test::TemporaryDirectory& folder);
    ImageType destination;
    int orientation;    // asked of the destination; the source's otherwise
    int width, height;  // of the written picture
};

std::string plainHeic(const test::TemporaryDirectory& folder) {
    const std::string path = folder.file("plain.heic");
    test::writeFile(path, *test::quadrantImage(64, 48).heicRepresentation());
    return path;
}

std::string heicWithExif(const test::TemporaryDirectory& folder) {
    const std::string path = folder.file("earlier.heic");
    EXPECT_TRUE(tagStillAsHeic(test::quadrantImage(64, 48), true, path));
    // Makes sure the file really has an earlier identifier; without one, the case built on it
    // would not show that the old value is replaced.
    EXPECT_NE(run("exiftool -s3 -MakerNotes:MediaGroupUUID " + shellQuote(path)).find("1B9C"),
              std::string::npos);
    return path;
}

// Two top-level pictures; only the first is to be written.
std::string twoImageHeic(const test::TemporaryDirectory& folder) {
    const std::string png = folder.file("card.png");
    test::writeFile(png, *test::quadrantImage(64, 48).pngRepresentation());
    const std::string path = folder.file("two.heic");
    // Passing the same card twice makes heif-enc write two top-level pictures. The test then
    // expects a single one in the output, so copying the container as a whole would fail.
    run("heif-enc -q 90 " + shellQuote(png) + " " + shellQuote(png) + " -o " + shellQuote(path));
    return path;
}

std::string plainPng(const test::TemporaryDirectory& folder) {
    const std::string path = folder.file("plain.png");
    test::writeFile(path, *test::quadrantImage(64, 48).pngRepresentation());
    return path;
}

// Whatever the source, the written file carries the new identifier once, and the picture the
// source holds (turned by the orientation asked for).
TEST(ImageDestination, AddsImagesFromEverySourceWithTheNewIdentifier) {
    requireJudges();
    // The sources all show the 64 x 48 card. Orientation 6 is a quarter turn, so that case expects
    // the sides swapped, 48 x 64; with orientation 1 the size stays.
    const FromSourceCase cases[] = {
        {"plain HEIC", plainHeic, ImageType::heic, 1, 64, 48},
        {"HEIC that has EXIF already", heicWithExif, ImageType::heic, 1, 64, 48},
        {"HEIC turned by the properties", plainHeic, ImageType::heic, 6, 48, 64},
        {"HEIC of two images", twoImageHeic, ImageType::heic, 1, 64, 48},
        {"PNG into HEIC", plainPng, ImageType::heic, 1, 64, 48},
        {"PNG into PNG", plainPng, ImageType::png, 1, 64, 48},
    };
    for (const FromSourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a file left by an earlier case cannot pass for the output
        // of this one.
        test::TemporaryDirectory folder;
        const std::string from = c.makeSource(folder);
        const std::string to = folder.file(c.destination == ImageType::png ? "tagged.png" : "tagged.heic");
        auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(to), c.destination, 1);
        auto source = ImageSource::createWithURL(Url::fileURLWithPath(from));
        ASSERT_TRUE(destination && source);
        auto properties = (*source)->copyPropertiesAtIndex(0);
        ASSERT_TRUE(properties);
        // Not the value in kIdentifier, which heicWithExif has already written into its file. With
        // the same value, an old maker note left in place would pass for the new one.
        ImageProperties asked = withOnlyIdentifier(*properties, "5E2B8C1A-0D4F-4A7E-9B3C-6F1D2E8A7C40");
        // Set after copying the properties, so it overrides whatever the source said about its
        // orientation.
        asked.orientation = c.orientation;
        ASSERT_TRUE((*destination)->addImageFromSource(**source, 0, asked));
        ASSERT_TRUE((*destination)->finalize());

        EXPECT_EQ(trimmed(run("exiftool -s3 -MakerNotes:MediaGroupUUID " + shellQuote(to))),
                  "5E2B8C1A-0D4F-4A7E-9B3C-6F1D2E8A7C40");
        // A second line would mean that an earlier maker note was kept beside the new one.
        EXPECT_EQ(countOccurrences(makerNoteLines(to), "0x00"), 1);
        const std::string validation = run("exiftool -validate -warning -a " + shellQuote(to));
        EXPECT_NE(validation.find("Validate                        : OK"), std::string::npos) << validation;
        if (c.destination == ImageType::png) {
            auto written = Image::fromFile(Url::fileURLWithPath(to));
            auto original = Image::fromFile(Url::fileURLWithPath(from));
            ASSERT_TRUE(written && original);
            // PNG is lossless, so the 64 pixels of the first row must match byte for byte, and the
            // colour check after it can use a tolerance of 0. The checks past the continue need
            // heif-info and apply to HEIC alone.
            EXPECT_EQ(std::memcmp(written->bitmap().row(0), original->bitmap().row(0), 64 * 4), 0);
            test::expectQuadrants(written->bitmap(), 0);
            continue;
        }
        const std::string info = run("heif-info " + shellQuote(to));
        EXPECT_EQ(countOccurrences(info, "image: "), 1) << info;
        // One EXIF item: for the source that had one already, it must be replaced, not joined by a
        // second.
        EXPECT_EQ(countOccurrences(info, "Exif: "), 1) << info;
        EXPECT_NE(info.find("image: " + std::to_string(c.width) + "x" + std::to_string(c.height)),
                  std::string::npos)
            << info;
        // The colour check expects the quadrants in the card's own layout, which a quarter turn
        // changes, so the turned case is checked by its size alone.
        if (c.orientation == 1) {
            expectIndependentDecodeShowsQuadrants(to, c.width, c.height, folder);
        }
    }
}

TEST(ImageDestination, AMissingDirectoryWritesNothing) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("missing/live0.heic");
    auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(path), ImageType::heic, 1);
    // The folder is checked when the destination is created, so a caller learns of a bad path
    // before doing any encoding.
    ASSERT_FALSE(destination);
    EXPECT_NE(destination.error().localizedDescription().find("does not exist"), std::string::npos);
    EXPECT_FALSE(tagStillAsHeic(test::quadrantImage(16, 16), true, path));
    // The missing folder must not have been created along the way either.
    EXPECT_TRUE(FileManager::contentsOfDirectory(folder.url())->empty());
}

TEST(ImageDestination, AFailedFinalizeLeavesNothing) {
    test::TemporaryDirectory folder;
    const Url url = Url::fileURLWithPath(folder.file("still.jpg"));
    auto empty = ImageDestination::createWithURL(url, ImageType::jpeg, 1);
    ASSERT_TRUE(empty);
    // A destination that promised one image and got none must fail, and lastError keeps the
    // reason, since finalize itself returns just true or false.
    EXPECT_FALSE((*empty)->finalize());
    ASSERT_TRUE((*empty)->lastError());
    EXPECT_NE((*empty)->lastError()->localizedDescription().find("no image"), std::string::npos);

    auto failed = ImageDestination::createWithURL(url, ImageType::jpeg, 1);
    ASSERT_TRUE(failed);
    ImageProperties tooBig;
    // JPEG stores EXIF in a segment whose 16-bit length field allows 65535 bytes at most, so a
    // value of 70000 bytes cannot fit, whatever else is in the block.
    tooBig.set({MetadataNamespace::Exif, 0x9286, ExifType::Undefined, MetadataBytes(70000, 'x')});
    EXPECT_FALSE((*failed)->addImage(test::quadrantImage(16, 16), tooBig));
    // A refused image does not count as added, so finalize fails as it does for the empty
    // destination, and no partial or temporary file may stay in the folder.
    EXPECT_FALSE((*failed)->finalize());
    EXPECT_TRUE(FileManager::contentsOfDirectory(folder.url())->empty());
    // A JPEG file holds a single picture, so a count of 2 is refused at creation.
    EXPECT_FALSE(ImageDestination::createWithURL(url, ImageType::jpeg, 2));
}

// A camera-like JPEG: orientation 6, TIFF/Exif/GPS tags and an Apple maker note with three entries.
std::string cameraJpeg(const test::TemporaryDirectory& folder) {
    using enum MetadataNamespace;
    ImageProperties properties;
    // Orientation 6 means the picture is shown after a quarter turn clockwise. The stored pixels
    // stay 64 x 48, the size the 0xA002 and 0xA003 tags below repeat, and a viewer sees 48 x 64.
    properties.orientation = 6;
    // The GPS value holds degrees, minutes and seconds as fractions, which exiftool later prints
    // as 48 deg 51' 30.00". Of the three maker entries, 17 is the tag the tests replace, while 1
    // and 23 are there to show that the others get dropped.
    properties.attributes = {
        MetadataAttribute::text(TIFF, 0x010F, "Apple"),
        MetadataAttribute::text(TIFF, 0x0110, "iPhone 15"),
        MetadataAttribute::text(Exif, 0x9003, "2024:05:06 07:08:09"),
        {Exif, 0xA002, ExifType::Long, std::vector<std::int64_t>{64}},
        {Exif, 0xA003, ExifType::Long, std::vector<std::int64_t>{48}},
        MetadataAttribute::text(GPS, 0x0001, "N"),
        {GPS, 0x0002, ExifType::Rational, std::vector<Rational>{{48, 1}, {51, 1}, {30, 1}}},
        MetadataAttribute::integer(MakerApple, 1, ExifType::SLong, 14),
        MetadataAttribute::text(MakerApple, 17, "00000000-0000-0000-0000-000000000000"),
        MetadataAttribute::integer(MakerApple, 23, ExifType::Long8, 9000000),
    };
    const std::string path = folder.file("camera.jpg");
    auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(path), ImageType::jpeg, 1);
    EXPECT_TRUE(destination);
    EXPECT_TRUE((*destination)->addImage(test::quadrantImage(64, 48), properties));
    EXPECT_TRUE((*destination)->finalize());
    return path;
}

// The generator's steps for a tagged still of the given type.
bool writeTaggedStill(const std::string& from, const std::string& to, ImageType type) {
    auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(to), type, 1);
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(from));
    if (!destination || !source) {
        return false;
    }
    // Decodes the picture and hands it to addImage, so it is encoded again. The tests that need
    // the coded data untouched use addImageFromSource instead.
    auto image = (*source)->createImageAtIndex(0);
    auto properties = (*source)->copyPropertiesAtIndex(0);
    if (!image || !properties) {
        return false;
    }
    // If adding fails, the && skips finalize. The function reports the failure and the destination
    // goes away without being finalized.
    return (*destination)->addImage(*image, withOnlyIdentifier(*properties, kIdentifier)).ok() &&
           (*destination)->finalize();
}

TEST(ImageDestination, ATaggedStillKeepsTheSourceExifAndOnlyTheIdentifierInTheMakerNote) {
    requireJudges();
    test::TemporaryDirectory folder;
    const std::string camera = cameraJpeg(folder);
    // 0x0017 is entry 23. If the camera file had lost it, finding a single entry in the tagged
    // file would prove nothing.
    ASSERT_NE(makerNoteLines(camera).find("0x0017"), std::string::npos)
        << "the fixture has other maker entries";

    for (ImageType type : {ImageType::jpeg, ImageType::heic}) {
        const bool jpeg = type == ImageType::jpeg;
        SCOPED_TRACE(jpeg ? "JPEG" : "HEIC");
        const std::string tagged = folder.file(std::string(kIdentifier) + (jpeg ? ".jpg" : ".heic"));
        ASSERT_TRUE(writeTaggedStill(camera, tagged, type));

        const std::string lines = makerNoteLines(tagged);
        // The camera file had three maker entries, so a count of 1 shows that the two others are
        // gone. The next check shows which one is left.
        EXPECT_EQ(countOccurrences(lines, "0x00"), 1) << lines;
        EXPECT_NE(lines.find("0x0011 MediaGroupUUID"), std::string::npos) << lines;
        EXPECT_EQ(trimmed(run("exiftool -s3 -Apple:MediaGroupUUID " + shellQuote(tagged))), kIdentifier);
        const std::string kept =
            run("exiftool -s -Make -Model -DateTimeOriginal -GPSLatitude -GPSLatitudeRef -Orientation "
                "-ExifImageWidth "
                "-ExifImageHeight " +
                shellQuote(tagged));
        EXPECT_NE(kept.find("Make                            : Apple"), std::string::npos) << kept;
        EXPECT_NE(kept.find("iPhone 15"), std::string::npos) << kept;
        EXPECT_NE(kept.find("2024:05:06 07:08:09"), std::string::npos) << kept;
        EXPECT_NE(kept.find("48 deg 51' 30.00\""), std::string::npos) << kept;
        EXPECT_NE(kept.find("North"), std::string::npos) << kept;
        // JPEG keeps the stored pixels and their orientation; HEIC is written upright.
        EXPECT_NE(kept.find(jpeg ? "Rotate 90 CW" : "Horizontal (normal)"), std::string::npos) << kept;
        // The size tags must follow the stored pixels: 64 wide in the JPEG, which is not turned,
        // and 48 in the HEIC, whose pixels were turned before encoding.
        EXPECT_NE(
            kept.find(jpeg ? "ExifImageWidth                  : 64" : "ExifImageWidth                  : 48"),
            std::string::npos)
            << kept;
        const std::string validation = run("exiftool -validate -warning -a " + shellQuote(tagged));
        EXPECT_NE(validation.find("Validate                        : OK"), std::string::npos) << validation;

        auto description = describeStill(Url::fileURLWithPath(tagged));
        ASSERT_TRUE(description);
        EXPECT_EQ(description->assetIdentifier, kIdentifier);
        // Both formats must describe the same displayed size, 48 x 64. The JPEG gets there by
        // applying orientation 6 to 64 x 48, the HEIC because it is stored that way.
        EXPECT_EQ(description->orientedWidth, 48);
        EXPECT_EQ(description->orientedHeight, 64);
        auto properties =
            ImageSource::createWithURL(Url::fileURLWithPath(tagged)).value()->copyPropertiesAtIndex(0);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->dictionary(MetadataNamespace::MakerApple).size(), 1u);
    }
}

// A JPEG tagged from its source keeps its coded picture byte for byte (a second encoding would
// change it) and swaps only its EXIF: the camera's tags and orientation stay, the maker note holds
// the identifier alone.
TEST(ImageDestination, ATaggedJpegKeepsItsCodedPictureAndExif) {
    requireJudges();
    test::TemporaryDirectory folder;
    const std::string camera = cameraJpeg(folder);
    const std::string tagged = folder.file("tagged.jpg");
    {
        auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(tagged), ImageType::jpeg, 1);
        auto source = ImageSource::createWithURL(Url::fileURLWithPath(camera));
        ASSERT_TRUE(destination && source);
        auto properties = (*source)->copyPropertiesAtIndex(0);
        ASSERT_TRUE(properties);
        ASSERT_TRUE(
            (*destination)->addImageFromSource(**source, 0, withOnlyIdentifier(*properties, kIdentifier)));
        ASSERT_TRUE((*destination)->finalize());
    }

    const std::string before = test::readFile(camera);
    const std::string after = test::readFile(tagged);
    // FF DA starts the scan, and the compressed picture runs from there to the end of the file.
    // What comes before it, including the EXIF, may change in length.
    const std::size_t scan = before.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // Lines the two files up from the end, because their headers differ in size. With a scan at
    // 900 in a source of 3000 bytes, the last 2100 bytes of the tagged file must equal the source
    // from 900 on.
    EXPECT_EQ(after.substr(after.size() - (before.size() - scan)), before.substr(scan))
        << "the coded picture is not carried over byte for byte";

    EXPECT_EQ(trimmed(run("exiftool -s3 -Apple:MediaGroupUUID " + shellQuote(tagged))), kIdentifier);
    EXPECT_EQ(countOccurrences(makerNoteLines(tagged), "0x00"), 1);
    const std::string kept = run("exiftool -s -Make -Model -GPSLatitude -Orientation " + shellQuote(tagged));
    EXPECT_NE(kept.find("iPhone 15"), std::string::npos) << kept;
    EXPECT_NE(kept.find("48 deg 51' 30.00\""), std::string::npos) << kept;
    // The pixels were not turned, so the camera's orientation has to stay; resetting it to normal
    // would show the picture lying on its side.
    EXPECT_NE(kept.find("Rotate 90 CW"), std::string::npos) << kept;
    const std::string validation = run("exiftool -validate -warning -a " + shellQuote(tagged));
    EXPECT_NE(validation.find("Validate                        : OK"), std::string::npos) << validation;
}

TEST(ImageSource, OrientationGivesTheImageItsDisplayedSize) {
    test::TemporaryDirectory folder;
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(cameraJpeg(folder)));
    ASSERT_TRUE(source);
    auto properties = (*source)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties);
    // The properties give the size as stored and keep the orientation apart. Further down, the
    // image made from the same source gives its displayed size with the sides swapped.
    EXPECT_EQ(properties->pixelWidth, 64);
    EXPECT_EQ(properties->pixelHeight, 48);
    EXPECT_EQ(properties->orientation, 6);
    EXPECT_EQ(properties->text(MetadataNamespace::Exif, 0x9003), "2024:05:06 07:08:09");
    EXPECT_EQ(properties->dictionary(MetadataNamespace::MakerApple).size(), 3u);
    auto image = (*source)->createImageAtIndex(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{48, 64}));
    auto upright = image->upright();
    ASSERT_TRUE(upright);
    // Orientation 6: the stored top row is the displayed right column.
    EXPECT_TRUE(test::colorNear(test::rgbaAt(upright->bitmap(), 36, 12), test::kRed));
    EXPECT_TRUE(test::colorNear(test::rgbaAt(upright->bitmap(), 12, 12), test::kBlue));
    // The file holds one picture, so index 1 is past the end and gives an error.
    EXPECT_FALSE((*source)->createImageAtIndex(1));
    EXPECT_FALSE(ImageSource::createWithURL(Url::fileURLWithPath(folder.file("absent.jpg"))));
}

// One picture from another encoder and what the reader must say of it: whether it has an alpha
// channel, and whether its colours were reduced to grey.
struct ForeignCase {
    const char* name;
    const char* command;  // writes $OUT from a 32 x 16 picture, left half red, right half blue
    bool alpha;
    bool grey;
};

// Pictures from other writers, in layouts ours never produces.
TEST(ImageSource, DecodesPicturesFromOtherWriters) {
    requireJudges();
    ASSERT_TRUE(test::toolsInstalled({"cjpeg"}));
    // Two 16 x 16 colour fields are joined side by side into one frame of 32 x 16. The text ends
    // in a space because a case's own options and output file are appended to it.
    const std::string input =
        "ffmpeg -v error -y -f lavfi -i color=red:s=16x16 -f lavfi -i color=blue:s=16x16 -filter_complex "
        "hstack "
        "-frames:v 1 ";
    const ForeignCase cases[] = {
        {"palette PNG", "-pix_fmt pal8 \"$OUT.png\"", false, false},
        {"grey PNG", "-pix_fmt gray \"$OUT.png\"", false, true},
        {"16-bit grey PNG", "-pix_fmt gray16be \"$OUT.png\"", false, true},
        {"grey + alpha PNG", "-pix_fmt ya8 \"$OUT.png\"", true, true},
        {"64-bit RGBA PNG", "-pix_fmt rgba64be \"$OUT.png\"", true, false},
        {"grey JPEG", "-f image2pipe -c:v ppm - | cjpeg -grayscale > \"$OUT.jpg\"", false, true},
        {"4:4:4 JPEG", "-pix_fmt yuvj444p \"$OUT.jpg\"", false, false},
        {"progressive JPEG", "-f image2pipe -c:v ppm - | cjpeg -progressive -quality 95 > \"$OUT.jpg\"",
         false, false},
    };
    test::TemporaryDirectory folder;
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.file("foreign");
        // Sets OUT as a shell variable ahead of the pipeline, so a case can write $OUT with the
        // extension it needs.
        run("OUT=" + shellQuote(out) + "; " + input + c.command);
        // The cases share one base name, and a PNG is preferred if there is one. This is why the
        // file is removed at the end of each round: a PNG left over would be read in place of the
        // JPEG of a later case.
        const std::string path = FileManager::fileExistsAtPath(out + ".png") ? out + ".png" : out + ".jpg";
        auto image = Image::fromFile(Url::fileURLWithPath(path));
        ASSERT_TRUE(image) << image.error().localizedDescription();
        EXPECT_EQ(image->hasAlpha(), c.alpha);
        ASSERT_EQ(image->pixelWidth(), 32);
        const test::Rgba left = test::rgbaAt(image->bitmap(), 4, 8);
        const test::Rgba right = test::rgbaAt(image->bitmap(), 28, 8);
        // Grey versions of pure red and blue: their luma (76 and 29 in full range, give or take).
        EXPECT_TRUE(test::colorNear(left, c.grey ? test::Rgba{left.r, left.r, left.r, 255} : test::kRed, 24));
        EXPECT_TRUE(
            test::colorNear(right, c.grey ? test::Rgba{right.r, right.r, right.r, 255} : test::kBlue, 24));
        if (c.grey) {
            // Here the brightness itself is checked: red at about 76 against blue at about 29
            // leaves a gap near 47, so a margin of 20 allows for coding loss and for other ranges
            // of luma.
            EXPECT_GT(left.r, right.r + 20);
        }
        std::remove(path.c_str());
    }
}

TEST(StillDescription, DescribesAPlainPictureAndRefusesNonImages) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("plain.png");
    test::writeFile(path, *test::quadrantImage(30, 20).pngRepresentation());
    auto description = describeStill(Url::fileURLWithPath(path));
    ASSERT_TRUE(description);
    EXPECT_EQ(description->format, "PNG");
    EXPECT_EQ(description->imageCount, 1);
    EXPECT_EQ(description->pixelWidth, 30);
    EXPECT_EQ(description->orientation, 1);
    // A picture without a maker note has no identifier, and that is an empty value in a good
    // description, not an error.
    EXPECT_FALSE(description->assetIdentifier);
    // Overwrites the same path, so the name still ends in .png. The refusal therefore has to come
    // from the content, and the message must say which file it was.
    test::writeFile(path, "text");
    auto refused = describeStill(Url::fileURLWithPath(path));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().localizedDescription().find(path), std::string::npos);
}

}  // namespace
}  // namespace korvane
