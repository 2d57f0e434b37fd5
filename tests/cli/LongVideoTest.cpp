// A video longer than 30 seconds may not play everywhere as a Live Photo: off a terminal korvane
// converts it only with --yes, and says why otherwise.
#include <gtest/gtest.h>

#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

class LongVideoTest : public test::CliTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "ffprobe"}));
        CliTest::SetUp();
        for (const char* seconds : {"30", "31"}) {
            ASSERT_EQ(ffmpeg(std::string("-f lavfi -i testsrc=size=64x64:rate=5:duration=") + seconds +
                                 " -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                             std::string("clip") + seconds + ".mp4")
                          .exitCode,
                      0);
        }
    }
};

TEST_F(LongVideoTest, OverThirtySecondsNeedsYesOffATerminal) {
    const std::string question =
        "korvane: clip31.mp4: Video Length: The selected video has more than 30 seconds. This Live Photo may "
        "not be compatible with all apps and iOS versions. Add --yes to convert it anyway.\n";
    const struct {
        std::string arguments;
        int exitCode;
        std::string err;  // the whole of standard error when refused
        double seconds;   // the movie's length when made
    } cases[] = {
        {"convert clip31.mp4 --classic -o out", 2, question, 0},
        {"convert clip31.mp4 --wallpaper -o out", 2, question, 0},
        {"convert clip31.mp4 --classic --yes -o out", 0, "", 31},
        {"convert clip30.mp4 --classic -o out", 0, "", 30},
    };
    for (const auto& c : cases) {
        auto result = korvaneSplit(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << "\n" << result.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(result.err, c.err) << c.arguments;
            EXPECT_EQ(result.out, "") << c.arguments;
            EXPECT_EQ(filesUnder("out"), std::vector<std::string>{}) << c.arguments;
            continue;
        }
        const std::string movie = "out/" + c.arguments.substr(8, 6) + ".MOV";
        EXPECT_NEAR(std::stod(tool("ffprobe -v error -show_entries format=duration -of csv=p=0 " + movie)),
                    c.seconds, 0.3)
            << c.arguments;
    }
    EXPECT_EQ(workingFiles(), std::vector<std::string>{});
}

// On a terminal korvane asks, as the screens do, and goes on only on a yes.
TEST_F(LongVideoTest, OnATerminalTheUserIsAsked) {
    ASSERT_TRUE(test::toolsInstalled({"script"}));
    const struct {
        std::string answer;
        int exitCode;
        std::vector<std::string> files;
    } cases[] = {
        {"n", 1, {}},
        {"", 1, {}},
        {"y", 0, {"clip31.JPG", "clip31.MOV"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = "tty" + std::to_string(++n);
        // script gives korvane a terminal for its standard streams.
        auto result = test::runCommand(
            "cd " + test::shellQuote(dir.path()) + " && printf '" + c.answer +
            "\\n' | KORVANE_HOME=home KORVANE_LIBRARY= KORVANE_SYSTEM_VERSION= script -qec '" + KORVANE_CLI +
            " convert clip31.mp4 --classic -o " + folder + "' /dev/null");
        EXPECT_EQ(result.exitCode, c.exitCode) << c.answer << "\n" << result.output;
        EXPECT_NE(result.output.find("Video Length"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Continue anyway? [y/N]"), std::string::npos) << result.output;
        EXPECT_EQ(filesUnder(folder), c.files) << c.answer;
    }
}

}  // namespace
}  // namespace korvane
