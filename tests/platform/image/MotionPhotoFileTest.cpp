// Motion Photos made from real pictures and movies (ffmpeg's, our HEIC encoder's), judged by outside
// readers: exiftool reads our XMP as Motion Photo 1.0 and extracts the same movie, the movie cut
// out by the XMP's Length plays in ffprobe, the still decodes in djpeg and heif-info; the reader
// finds the movie byte for byte in every layout.
#include <gtest/gtest.h>

#include <string>

#include "platform/image/jpeg/JpegSegments.h"
#include "platform/image/motion/MotionPhoto.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/platform/image/MotionPhotoFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::shellQuote;

// Runs a shell command and returns its output. A non-zero exit is recorded as a non-fatal failure,
// so the caller carries on and must itself check whatever it depends on.
std::string run(const std::string& command) {
    test::CommandResult result = test::runCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

// Gives each test its own directory with a freshly made movie and still, both also held in memory
// so that results can be compared byte for byte.
class MotionPhotoFileTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so a missing tool or an empty input
    // is reported once and not as a string of later mismatches.
    void SetUp() override {
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "ffprobe", "exiftool", "djpeg", "heif-info"}));
        // One second at 30 frames per second gives the 30 frames that the probes below expect.
        run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i sine=frequency=440 -t 1 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
            shellQuote(dir.file("clip.mp4")));
        run("ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 " +
            shellQuote(dir.file("still.jpg")));
        movie = test::readFile(dir.file("clip.mp4"));
        still = test::readFile(dir.file("still.jpg"));
        ASSERT_FALSE(movie.empty());
        ASSERT_FALSE(still.empty());
    }

    // ffprobe's codec name and frame count for the video of `path`.
    std::string probe(const std::string& path) {
        // -count_frames makes ffprobe decode the stream and count what it gets, so a damaged movie
        // cannot pass on its header alone. With p=0 the section name is left out and the line
        // reads "h264,30".
        return run(
            "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
            "stream=codec_name,nb_read_frames -of csv=p=0 " +
            shellQuote(path));
    }

    test::TemporaryDirectory dir;
    std::string movie;
    std::string still;
};

TEST_F(MotionPhotoFileTest, ExiftoolReadsOurXmpAndTheMovieCutByItsLengthPlays) {
    auto written = motion::writeMotionPhoto(still, movie, 500000);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    const std::string path = dir.file("clip.MP.jpg");
    test::writeFile(path, *written);

    // -a keeps repeated tags; without it the two directory items, still and movie, would collapse
    // into one.
    const std::string xmp = run("exiftool -a -G1 -s -XMP-GCamera:all -XMP-Container:all " + shellQuote(path));
    // The whole listing is compared, so order counts as well: the primary picture first with
    // Length 0, then the movie with its real size.
    EXPECT_EQ(xmp,
              "[XMP-GCamera]   MotionPhoto                     : 1\n"
              "[XMP-GCamera]   MotionPhotoVersion              : 1\n"
              "[XMP-GCamera]   MotionPhotoPresentationTimestampUs: 500000\n"
              "[XMP-Container] DirectoryItemMime               : image/jpeg\n"
              "[XMP-Container] DirectoryItemSemantic           : Primary\n"
              "[XMP-Container] DirectoryItemLength             : 0\n"
              "[XMP-Container] DirectoryItemPadding            : 0\n"
              "[XMP-Container] DirectoryItemMime               : video/mp4\n"
              "[XMP-Container] DirectoryItemSemantic           : MotionPhoto\n"
              "[XMP-Container] DirectoryItemLength             : " +
                  std::to_string(movie.size()) +
                  "\n"
                  "[XMP-Container] DirectoryItemPadding            : 0\n");

    // ExifTool's own extraction of the movie is our MP4, byte for byte.
    run("exiftool -ee -b -EmbeddedVideo " + shellQuote(path) + " > " + shellQuote(dir.file("exiftool.mp4")));
    EXPECT_EQ(test::readFile(dir.file("exiftool.mp4")), movie);

    // The movie is the tail of the file, so its length alone locates it: in a 50,000-byte file
    // with a 40,000-byte movie the cut starts at 10,000.
    const std::string cutMovie = written->substr(written->size() - movie.size());
    test::writeFile(dir.file("cut.mp4"), cutMovie);
    EXPECT_EQ(probe(dir.file("cut.mp4")), probe(dir.file("clip.mp4")));
    // The fixed text is needed besides the comparison above, since two failed probes could also
    // agree with each other.
    EXPECT_EQ(probe(dir.file("cut.mp4")), "h264,30\n");

    test::writeFile(dir.file("cut.jpg"), written->substr(0, written->size() - movie.size()));
    // A pipeline normally reports the exit status of head, not djpeg, so the check rests on the
    // "P6" that opens a colour PNM file.
    const std::string decoded = run("djpeg -pnm " + shellQuote(dir.file("cut.jpg")) + " | head -c 2");
    EXPECT_EQ(decoded, "P6");
}

TEST_F(MotionPhotoFileTest, TheReaderFindsTheMovieInEveryLayout) {
    const auto length = static_cast<std::int64_t>(movie.size());
    const std::string heic = *test::quadrantImage(64, 48).heicRepresentation(0.8);
    const std::string plain = still;
    // A 12-byte pointer in place of the movie: the tag, the movie's offset, then its length. The
    // offset equals the still's size because the movie is placed directly after the still in that
    // case.
    const std::string mpv2 = "mpv2" + test::be32(static_cast<std::uint32_t>(plain.size())) +
                             test::be32(static_cast<std::uint32_t>(length));
    auto container = motion::writeMotionPhoto(still, movie, 0);
    ASSERT_TRUE(container);
    // The offset counts back from the end of the file, so the 11 vendor bytes put before the movie
    // do not change it; it equals the movie's length.
    auto microVideo = jpeg::withAppSegment(
        still, jpeg::kApp1, jpeg::kXmpSignature,
        test::xmpPacket("xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MicroVideo=\"1\" "
                        "GCamera:MicroVideoOffset=\"" +
                        std::to_string(length) + "\""));
    ASSERT_TRUE(microVideo);
    struct Case {
        const char* name;
        std::string file;
        const char* stillJudge;
    };
    // The movie ends the file only in the first two cases. In the others a trailer or an sefd box
    // follows it, so a reader that took everything up to the end would return too much.
    const Case cases[] = {
        {"1.0 directory", *container, "djpeg -pnm"},
        {"legacy MicroVideo, vendor bytes before the movie", *microVideo + "vendor data" + movie,
         "djpeg -pnm"},
        {"Samsung trailer, movie inline", plain + test::sefTrailer({{0x0A30, {"MotionPhoto_Data", movie}}}),
         "djpeg -pnm"},
        {"Samsung trailer, mpv2 pointer",
         plain + movie + test::sefTrailer({{0x0A30, {"MotionPhoto_Data", mpv2}}}), "djpeg -pnm"},
        {"HEIC with mpvd and sefd",
         heic + test::isoBox("mpvd", movie + test::isoBox("sefd", test::sefTrailer(
                                                                      {{0x0A01, {"Image_UTC_Data", "1"}}}))),
         "heif-info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = motion::readMotionPhoto(c.file);
        ASSERT_TRUE(photo) << photo.error().localizedDescription();
        // Exact equality catches a range that is off by even one byte at either end, which a
        // player might tolerate.
        EXPECT_EQ(photo->movie.of(c.file), movie);
        test::writeFile(dir.file("movie.mp4"), std::string(photo->movie.of(c.file)));
        EXPECT_EQ(probe(dir.file("movie.mp4")), "h264,30\n");
        // The name has no extension because the still is JPEG in some cases and HEIC in another;
        // each case overwrites the files of the one before.
        test::writeFile(dir.file("still"), std::string(photo->still.of(c.file)));
        // Only the exit status matters here, checked inside run(); the decoded output is thrown
        // away.
        run(std::string(c.stillJudge) + " " + shellQuote(dir.file("still")) + " > /dev/null");
    }
}

}  // namespace
}  // namespace korvane
