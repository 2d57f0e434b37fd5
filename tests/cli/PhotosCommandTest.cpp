/*
 * Runs the photos command on generated single-colour pictures and inspects the still and movie it
 * writes with ffprobe, ffmpeg and exiftool. The fixture makes red, lime and blue inputs, so one
 * sampled pixel tells which photo is on screen at a given time. The pair takes the name of the
 * first photo, and its two files carry the same identifier, which ties the checks on them
 * together. Refused input is tested by exit code, message and an output folder left empty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>

#include "platform/photos/LivePhotoObject.h"
#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

class PhotosCommandTest : public test::CliTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool is reported
        // here and not as a puzzling mismatch later.
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "ffprobe", "exiftool"}));
        CliTest::SetUp();
        const struct {
            const char* name;
            // Components are full or zero, far from the threshold at half. ffmpeg's lime is
            // 0,255,0; its green is 0,128,0, which would read as dark.
            const char* colour;
            const char* size;
        } photos[] = {
            {"red.jpg", "red", "640x480"}, {"green.png", "lime", "240x480"}, {"blue.jpg", "blue", "640x480"}};
        for (const auto& p : photos) {
            const std::string input = std::string("-f lavfi -i color=") + p.colour + ":size=" + p.size;
            ASSERT_EQ(ffmpeg(input + " -frames:v 1", p.name).exitCode, 0);
        }
    }

    // The red, green and blue components at the centre and at (x, y) of the movie's picture at `seconds`.
    std::string colourAt(const std::string& movie, double seconds, int width, int height, int x, int y) {
        // The fps filter resamples to four frames a second whatever the movie's own rate, and the
        // raw output is those frames back to back, three bytes a pixel. The width and height
        // passed in must be the movie's real size, or the offset below lands on another pixel.
        const std::string raw =
            tool("ffmpeg -v error -i " + movie + " -vf fps=4 -f rawvideo -pix_fmt rgb24 -");
        const auto frame = static_cast<std::size_t>(seconds * 4);
        const auto pixel = static_cast<std::size_t>(y * width + x);
        // At 1.25 s the frame index is 5, and (320, 240) in a 640x480 movie is pixel 240 * 640 +
        // 320 = 153920, so the offset is (5 * 307200 + 153920) * 3 = 5069760.
        const std::size_t at = (frame * static_cast<std::size_t>(width * height) + pixel) * 3;
        // A time past the last frame, or empty ffmpeg output, gives a word that matches no colour
        // pattern.
        if (at + 2 >= raw.size())
            return "none";
        // char may be signed: without the cast a byte of 255 would compare as -1 and count as
        // dark.
        auto level = [](char c) { return static_cast<unsigned char>(c) > 128 ? '+' : '-'; };
        return {level(raw[at]), level(raw[at + 1]), level(raw[at + 2])};
    }
};

TEST_F(PhotosCommandTest, JoinsThePhotosInOrderIntoALivePhoto) {
    auto result = korvane("photos red.jpg green.png blue.jpg --classic -o out");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("progress 100%"), std::string::npos);

    const std::string identifier = exif("-Keys:ContentIdentifier", "out/red.MOV");
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens. It also keeps two absent
    // identifiers, both empty, from passing as a match.
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/red.JPG"), identifier);
    EXPECT_NE(result.output.find("Live Photo " + identifier), std::string::npos);
    // ffprobe reports problems on standard error, so that is merged in and must be empty too.
    EXPECT_EQ(tool("ffprobe -v error out/red.MOV 2>&1"), "");
    EXPECT_EQ(
        tool(
            "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 out/red.MOV"),
        "640,480");
    EXPECT_NEAR(std::stod(tool("ffprobe -v error -show_entries format=duration -of csv=p=0 out/red.MOV")),
                3.0, 0.1);

    // Each photo for its second, in the given order; the narrow one pillarboxed on black.
    EXPECT_EQ(colourAt("out/red.MOV", 0.25, 640, 480, 320, 240), "+--");
    EXPECT_EQ(colourAt("out/red.MOV", 1.25, 640, 480, 320, 240), "-+-");
    // The 240-wide photo leaves (640 - 240) / 2 = 200 pixels on either side, so x = 40 is in the
    // left bar.
    EXPECT_EQ(colourAt("out/red.MOV", 1.25, 640, 480, 40, 240), "---");
    EXPECT_EQ(colourAt("out/red.MOV", 2.25, 640, 480, 320, 240), "--+");

    // The photo library's Live Photo request takes the pair.
    std::promise<LivePhotoObjectPtr> final;
    LivePhotoObject::requestLivePhotoWithResourceFileURLs(
        {Url::fileURLWithPath(dir.file("out/red.JPG")), Url::fileURLWithPath(dir.file("out/red.MOV"))},
        Size{}, ContentMode::AspectFit, [&final](LivePhotoObjectPtr livePhoto, LivePhotoRequestInfo info) {
            // A promise takes one value and throws on a second, so degraded results are passed
            // over and only the final one is stored.
            if (!info.degraded)
                final.set_value(livePhoto);
        });
    // Taking the future after the request is fine even if the handler has already run, because the
    // promise keeps the value.
    auto future = final.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto livePhoto = future.get();
    ASSERT_TRUE(livePhoto);
    EXPECT_EQ(livePhoto->contentIdentifier(), identifier);
}

// The phone shows the still and plays the movie into the frame at its still-image time: they must
// be the same picture. Five photos put the middle (2.5 s, the blue one) away from the first seconds.
TEST_F(PhotosCommandTest, TheClassicStillIsTheFrameAtItsMoviesStillImageTime) {
    auto result = korvaneSplit("photos red.jpg green.png blue.jpg red.jpg green.png --classic -o out");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The still-image time is the time stamp of the packet in the movie's first data stream. It
    // stays as text because it is also the seek position given to ffmpeg below.
    const std::string time =
        tool("ffprobe -v error -select_streams d:0 -show_entries packet=pts_time -of csv=p=0 out/red.MOV");
    ASSERT_FALSE(time.empty());
    EXPECT_NEAR(std::stod(time), 2.5, 0.01);
    // The centre of a picture, each component above or below half.
    auto centre = [this](const std::string& input) {
        // crop takes the middle 8x8 pixels by default and scale reduces them to one, which evens
        // out coding noise. od prints its three bytes as decimal numbers for the loop to read.
        std::istringstream values(tool("ffmpeg -v error " + input +
                                       " -frames:v 1 -vf crop=8:8,scale=1:1 -f rawvideo -pix_fmt rgb24 - | "
                                       "od -An -tu1"));
        std::string levels;
        for (int value = 0; values >> value;)
            levels += value > 128 ? '+' : '-';
        return levels;
    };
    EXPECT_EQ(centre("-ss " + time + " -i out/red.MOV"), "--+");
    EXPECT_EQ(centre("-i out/red.JPG"), "--+");
}

TEST_F(PhotosCommandTest, OnePhotoMakesAOneSecondLivePhoto) {
    auto result = korvane("photos green.png --classic -o out --save");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // With no other photo to fit, the movie keeps the photo's own size and has no bars.
    EXPECT_EQ(tool("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "
                   "out/green.MOV"),
              "240,480");
    EXPECT_NEAR(std::stod(tool("ffprobe -v error -show_entries format=duration -of csv=p=0 out/green.MOV")),
                1.0, 0.1);
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/green.JPG"),
              exif("-Keys:ContentIdentifier", "out/green.MOV"));
    EXPECT_NE(korvane("library list").output.find("1 asset"), std::string::npos);
}

// Without a path flag the phone's system version decides: 17.0, the default, makes a wallpaper.
TEST_F(PhotosCommandTest, TheDefaultPathMakesAWallpaperPair) {
    auto result = korvane("photos red.jpg green.png -o out");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The wallpaper movie is HEVC in a 1080x1920 portrait frame, although neither photo has that
    // size.
    EXPECT_EQ(tool("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string,width,height "
                   "-of csv=p=0 out/red.MOV"),
              "hvc1,1080,1920");
    const std::string identifier = exif("-Keys:ContentIdentifier", "out/red.MOV");
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/red.HEIC"), identifier);
}

// The wallpaper shows the 3 seconds around the middle of the sequence; the user hears which photos.
TEST_F(PhotosCommandTest, TheWallpaperSaysWhichPhotosItShows) {
    // With one second a photo, five photos have their middle at 2.5 s, so the window runs from 1
    // to 4 s: photos 2 to 4. Ten have it at 5 s, and 3.5 to 6.5 s touches photos 4 to 7, the outer
    // two by half. Three photos fill the window exactly, so nothing is left out and no note is
    // due.
    const struct {
        std::string arguments;
        std::string note;  // empty: none
    } cases[] = {
        {"photos red.jpg green.png blue.jpg -o out1", ""},
        {"photos red.jpg green.png blue.jpg red.jpg green.png -o out2",
         "photos 2 to 4 of 5 (green.png to red.jpg); --classic keeps them all\n"},
        {"photos red.jpg green.png blue.jpg red.jpg green.png blue.jpg red.jpg green.png blue.jpg red.jpg -o "
         "out3",
         "photos 4 to 7 of 10 (red.jpg to red.jpg); --classic keeps them all\n"},
        {"photos red.jpg green.png blue.jpg red.jpg green.png --classic -o out4", ""},
    };
    for (const auto& c : cases) {
        auto result = korvaneSplit(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
        const bool told =
            result.err.find("korvane: the wallpaper Live Photo shows the 3 seconds around the middle: ") !=
            std::string::npos;
        // Checked both ways: a note where nothing is dropped is as wrong as a missing one.
        EXPECT_EQ(told, !c.note.empty()) << c.arguments << "\n" << result.err;
        if (!c.note.empty()) {
            EXPECT_NE(result.err.find(c.note), std::string::npos) << c.arguments << "\n" << result.err;
        }
        EXPECT_EQ(result.out.find("korvane:"), std::string::npos) << c.arguments;
    }
}

TEST_F(PhotosCommandTest, BadPhotosAndTooManyAreRefusedWithoutOutput) {
    test::writeFile(dir.file("text.jpg"), "this is not a photo");
    const std::string red = test::readFile(dir.file("red.jpg"));
    // Half of a real JPEG still begins like one, so it gets past a check of the first bytes and
    // has to be refused for its missing rest.
    test::writeFile(dir.file("cut.jpg"), red.substr(0, red.size() / 2));
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += " red.jpg";
    const struct {
        std::string arguments;
        int exitCode;
        // Matched as a part of the last line, so the text after "cut.jpg: " is left open.
        std::string lastLine;
    } cases[] = {
        {"photos red.jpg text.jpg -o out", 3, "text.jpg: not a JPEG, PNG or HEIC image"},
        {"photos cut.jpg blue.jpg -o out", 3, "korvane: cut.jpg: "},
        {"photos red.jpg missing.jpg -o out", 3, "korvane: missing.jpg: no such file"},
        {"photos" + eleven + " -o out", 2, "See 'korvane photos --help'."},
        {"photos -o out", 2, "See 'korvane photos --help'."},
        {"photos red.jpg --classic --wallpaper -o out", 2, "See 'korvane photos --help'."},
    };
    EXPECT_NE(korvane("photos" + eleven)
                  .output.find("korvane photos: at most 10 photos make one Live Photo (11 given)\n"),
              std::string::npos);
    for (const auto& c : cases) {
        auto result = korvane(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << "\n" << result.output;
        // The final newline is dropped so that rfind finds the one before the last line. With a
        // single line rfind gives npos, and npos + 1 is 0, which takes the whole text.
        std::string output = result.output.substr(0, result.output.size() - 1);
        const std::string last = output.substr(output.rfind('\n') + 1);
        EXPECT_NE(last.find(c.lastLine), std::string::npos) << c.arguments << "\n" << result.output;
        // is_empty throws for a path that does not exist, so the folder has to be there. The cases
        // share it, so a file left by one fails the later ones as well.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << c.arguments;
    }
}

}  // namespace
}  // namespace korvane
