// `korvane convert` on the wallpaper path, and how the system version picks the path.
#include <gtest/gtest.h>

#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

// Every test here starts from holiday.mp4, one second of 320x240 H.264 at 30 frames a second. A
// fatal failure in SetUp skips the test body, so a clip that ffmpeg could not make is not mistaken
// for a failing conversion.
class WallpaperCommandTest : public test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p",
                         "holiday.mp4")
                      .exitCode,
                  0);
    }
};

TEST_F(WallpaperCommandTest, ConvertsCopiesOutAsHeicAndMovAndSaves) {
    auto result = korvane("convert holiday.mp4 --wallpaper -o out --save");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string identifier = exif("-Keys:ContentIdentifier", "out/holiday.MOV");
    // 36 characters is the text form of a UUID: 32 hexadecimal digits and 4 hyphens. The still has
    // to carry the same text, which is what ties the two files together.
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/holiday.HEIC"), identifier);
    // The still does not take the clip's size: a 320x240 landscape source gives a 1080x1920
    // portrait picture.
    EXPECT_EQ(exif("-ImageSize", "out/holiday.HEIC"), "1080x1920");
    EXPECT_EQ(exif("-CompressorID", "out/holiday.MOV"), "hvc1");
    expectBoxTreeRoundTrip("out/holiday.MOV");
    expectBoxTreeRoundTrip("out/holiday.HEIC");
    EXPECT_NE(result.output.find("Live Photo " + identifier), std::string::npos) << result.output;
    // The conversion's own lines go to the log, not to the terminal.
    EXPECT_EQ(result.output.find("start converting"), std::string::npos) << result.output;
    EXPECT_NE(test::readFile(dir.file("home/cache/korvane.log")).find("start converting"), std::string::npos);
    EXPECT_NE(result.output.find("progress 100%"), std::string::npos) << result.output;

    auto verdict = korvane("inspect out/holiday.HEIC out/holiday.MOV");
    EXPECT_EQ(verdict.exitCode, 0);
    EXPECT_NE(verdict.output.find("livePhoto: true"), std::string::npos) << verdict.output;
    // The --save flag put the pair into the library as one asset, listed under the identifier read
    // from the movie, not as two separate files.
    auto listed = korvane("library list");
    EXPECT_NE(listed.output.find("1 asset"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(identifier), std::string::npos) << listed.output;

    // The first run's files are still in out, so the same command is refused with exit code 4
    // instead of replacing them.
    auto again = korvane("convert holiday.mp4 --wallpaper -o out");
    EXPECT_EQ(again.exitCode, 4);
    EXPECT_NE(again.output.find("out/holiday.HEIC: already exists"), std::string::npos) << again.output;
}

TEST_F(WallpaperCommandTest, TheSystemVersionPicksThePathUnlessAFlagDoes) {
    // HEIC marks the wallpaper path and JPG the classic one. With nothing set the result is HEIC;
    // 16.4 and 15.6 give JPG. The option beats the variable (17.0.1 over 15.6 gives HEIC), and
    // --classic beats the version 18.
    const struct {
        const char* arguments;
        const char* environment;
        const char* still;
    } cases[] = {
        {"", "", "HEIC"},
        {"--system-version 16.4", "", "JPG"},
        {"", "KORVANE_SYSTEM_VERSION=15.6", "JPG"},
        {"--system-version 17.0.1", "KORVANE_SYSTEM_VERSION=15.6", "HEIC"},
        {"--classic", "KORVANE_SYSTEM_VERSION=18", "JPG"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own folder, out1 to out5, because convert refuses names that exist
        // and the listing below must show one run's files.
        const std::string folder = "out" + std::to_string(++n);
        makeFolder(folder);
        auto result = korvane("convert holiday.mp4 -o " + folder + " " + c.arguments, c.environment);
        ASSERT_EQ(result.exitCode, 0) << c.arguments << " " << c.environment << "\n" << result.output;
        auto listing = test::runCommand("ls " + test::shellQuote(dir.file(folder))).output;
        // Comparing the whole listing also proves that no third file was left beside the pair.
        EXPECT_EQ(listing, "holiday." + std::string(c.still) + "\nholiday.MOV\n")
            << c.arguments << " " << c.environment;
    }
}

TEST_F(WallpaperCommandTest, ConflictingOrMalformedPathOptionsAreUsageErrors) {
    const struct {
        const char* arguments;
        const char* problem;
    } cases[] = {
        {"convert holiday.mp4 --classic --wallpaper",
         "korvane convert: --classic and --wallpaper exclude each other"},
        {"convert holiday.mp4 --system-version",
         "korvane convert: --system-version needs a version such as 17.0"},
        {"convert holiday.mp4 --system-version 17,0",
         "korvane convert: --system-version \"17,0\" is not a system version such as 17.0"},
        {"convert holiday.mp4 --system-version x",
         "korvane convert: --system-version \"x\" is not a system version such as 17.0"},
        {"pair holiday.mp4 holiday.mp4 --wallpaper",
         "korvane pair: pair always makes a classic pair; --wallpaper is not for it"},
    };
    for (const auto& c : cases) {
        auto result = korvane(c.arguments);
        // Usage errors exit with 2, apart from the 4 of an existing output file.
        EXPECT_EQ(result.exitCode, 2) << c.arguments << "\n" << result.output;
        // Searching backwards from position 0 can match at the start alone, so the problem must be
        // the very first line and the usage text must follow it directly.
        EXPECT_EQ(result.output.rfind(std::string(c.problem) + "\nusage: korvane ", 0), 0u)
            << c.arguments << "\n"
            << result.output;
    }
}

}  // namespace
}  // namespace korvane
