// Videos in containers other than QuickTime and MPEG-4 (WebM with VP9, Matroska) go through both
// paths: their streams state no duration of their own, only the container does (or, recorded as
// a stream, not even that: their length is found by reading them). Their sound
// (Vorbis, Opus) has no QuickTime sample entry: the classic movie carries it as AAC, and the
// wallpaper movie, which keeps only the picture, is made all the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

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
        // Written as a stream, as a browser records one: the file states no length anywhere.
        ASSERT_EQ(tool("ffmpeg -v error " + source +
                       "-c:v libvpx-vp9 -deadline realtime -f webm - > unstated.webm && "
                       "ffprobe -v error -show_entries format=duration -of csv=p=0 unstated.webm"),
                  "N/A");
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
        {"convert unstated.webm --classic -o classic", "classic/unstated.MOV", "h264", 2.0},
        {"convert unstated.webm --wallpaper -o wallpaper", "wallpaper/unstated.MOV", "hevc", 0.92},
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

class ContainerSoundTest : public test::CliTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "ffprobe", "exiftool"}));
        CliTest::SetUp();
        // Longer than the wallpaper's 3 s, so that its first stage cuts rather than lengthens.
        const std::string picture = "-f lavfi -i testsrc=size=320x240:rate=30:duration=3.5 ";
        const std::string mono44 = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3.5 ";
        const std::string stereo48 = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3.5 -ac 2 ";
        const std::string vp9 = "-pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime ";
        const std::string h264 = "-pix_fmt yuv420p -c:v libx264 -preset ultrafast ";
        ASSERT_EQ(ffmpeg(picture + mono44 + vp9 + "-c:a libvorbis", "vorbis.webm").exitCode, 0);
        ASSERT_EQ(ffmpeg(picture + stereo48 + vp9 + "-c:a libopus", "opus.webm").exitCode, 0);
        ASSERT_EQ(ffmpeg(picture + stereo48 + h264 + "-c:a libvorbis", "vorbis.mkv").exitCode, 0);
        ASSERT_EQ(ffmpeg(picture + mono44 + h264 + "-c:a libopus", "opus.mkv").exitCode, 0);
    }

    // The sound's mean level in dB as ffmpeg's volumedetect measures it; -200 when it finds none.
    double meanVolume(const std::string& movie) {
        const std::string out =
            tool("ffmpeg -v info -i " + movie + " -map 0:a -af volumedetect -f null - 2>&1");
        std::smatch match;
        if (!std::regex_search(out, match, std::regex("mean_volume: (-?[0-9.]+) dB"))) {
            return -200;
        }
        return std::stod(match[1]);
    }

    // One field of the first stream of `type` ("a" or "v") as ffprobe reads it.
    std::string streamField(const std::string& movie, const std::string& type, const std::string& field) {
        return tool("ffprobe -v error -select_streams " + type + ":0 -show_entries stream=" + field +
                    " -of csv=p=0 " + movie);
    }
};

TEST_F(ContainerSoundTest, VorbisAndOpusBecomeAacOnTheClassicPath) {
    const struct {
        std::string source;
        std::string movie;
        std::string sampleRate;  // the source's where AAC has it; Opus always decodes at 48 kHz
        std::string channels;
    } cases[] = {
        {"vorbis.webm", "classic/vorbis.MOV", "44100", "1"},
        {"opus.webm", "classic/opus.MOV", "48000", "2"},
        {"vorbis.mkv", "classic/vorbis.MOV", "48000", "2"},
        {"opus.mkv", "classic/opus.MOV", "48000", "1"},
    };
    for (const auto& c : cases) {
        const std::string arguments = "convert " + c.source + " --classic -o classic";
        auto result = korvaneSplit(arguments);
        ASSERT_EQ(result.exitCode, 0) << arguments << "\n" << result.err;
        EXPECT_EQ(streamField(c.movie, "a", "codec_name,profile,codec_tag_string"), "aac,LC,mp4a")
            << arguments;
        EXPECT_EQ(streamField(c.movie, "a", "sample_rate,channels"), c.sampleRate + "," + c.channels)
            << arguments;
        // The sound lines up with the picture: both start at zero (the encoder's priming is cut)
        // and last the clip, within one AAC frame (21 ms at 48 kHz).
        EXPECT_NEAR(std::stod("0" + streamField(c.movie, "a", "start_time")), 0.0, 0.001) << arguments;
        EXPECT_NEAR(std::stod("0" + streamField(c.movie, "a", "duration")),
                    std::stod("0" + streamField(c.movie, "v", "duration")), 0.025)
            << arguments;
        EXPECT_EQ(tool("ffmpeg -v error -i " + c.movie + " -f null - 2>&1"), "") << arguments;
        // The tone is there (the source's sine is at -21 dB), not silence.
        EXPECT_GT(meanVolume(c.movie), -30.0) << arguments;
        EXPECT_EQ(exif("-Keys:ContentIdentifier", c.movie).size(), 36u) << arguments;
        std::filesystem::remove_all(dir.file("classic"));
    }
}

TEST_F(ContainerSoundTest, VorbisAndOpusSourcesMakeAWallpaperOnTheDefaultPath) {
    for (const std::string source : {"vorbis.webm", "opus.webm", "vorbis.mkv", "opus.mkv"}) {
        const std::string arguments = "convert " + source + " -o wallpaper";
        auto result = korvaneSplit(arguments);
        ASSERT_EQ(result.exitCode, 0) << arguments << "\n" << result.err;
        const std::string movie = "wallpaper/" + source.substr(0, source.find('.')) + ".MOV";
        EXPECT_EQ(streamField(movie, "v", "codec_name"), "hevc") << arguments;
        // The wallpaper keeps only the picture (and its timed metadata), whatever sound the source has.
        EXPECT_EQ(tool("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 " + movie),
                  "")
            << arguments;
        EXPECT_EQ(tool("ffmpeg -v error -i " + movie + " -f null - 2>&1"), "") << arguments;
        std::filesystem::remove_all(dir.file("wallpaper"));
    }
}

}  // namespace
}  // namespace korvane
