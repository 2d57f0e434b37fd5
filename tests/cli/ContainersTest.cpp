// Videos in containers other than QuickTime and MPEG-4 (WebM with VP9, Matroska) go through both
// paths: their streams state no duration of their own, only the container does.
#include <gtest/gtest.h>

#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

class ContainersTest : public test::CliTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "ffprobe", "exiftool"}));
        CliTest::SetUp();
        const std::string source = "-f lavfi -i testsrc=size=320x240:rate=30:duration=2 -pix_fmt yuv420p ";
        ASSERT_EQ(ffmpeg(source + "-c:v libvpx-vp9 -deadline realtime", "vp9.webm").exitCode, 0);
        ASSERT_EQ(ffmpeg(source + "-c:v libx264 -preset ultrafast", "h264.mkv").exitCode, 0);
    }
};

TEST_F(ContainersTest, WebmAndMatroskaConvertOnBothPaths) {
    const struct {
        std::string arguments;
        std::string movie;
        std::string codec;
        double seconds;  // the classic path keeps the length; the wallpaper's is its template's
    } cases[] = {
        {"convert vp9.webm --classic -o classic", "classic/vp9.MOV", "h264", 2.0},
        {"convert vp9.webm --wallpaper -o wallpaper", "wallpaper/vp9.MOV", "hevc", 0.92},
        {"convert h264.mkv --classic -o classic", "classic/h264.MOV", "h264", 2.0},
        {"convert h264.mkv --wallpaper -o wallpaper", "wallpaper/h264.MOV", "hevc", 0.92},
    };
    for (const auto& c : cases) {
        auto result = korvaneSplit(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
        EXPECT_EQ(tool("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                       c.movie),
                  c.codec)
            << c.arguments;
        EXPECT_NEAR(std::stod(tool("ffprobe -v error -show_entries format=duration -of csv=p=0 " + c.movie)),
                    c.seconds, 0.1)
            << c.arguments;
        EXPECT_EQ(tool("ffmpeg -v error -i " + c.movie + " -f null - 2>&1"), "") << c.arguments;
        EXPECT_EQ(exif("-Keys:ContentIdentifier", c.movie).size(), 36u) << c.arguments;
    }
}

}  // namespace
}  // namespace korvane
