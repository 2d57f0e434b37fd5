/*
 * Renders small coloured pictures into movies through VideoManager and checks what comes out with
 * ffprobe and ffmpeg, so both tools must be installed. Pictures are built in memory or read from a
 * JPEG, passed to render(), which blocks until the completion arrives, and the movie's path is
 * then handed to probe() for its properties or to frameAt() for raw pixels. The fixture points
 * KORVANE_HOME at a temporary folder before the working directories are made. Failure cases check
 * that the completion comes once, with an error; one test also compares the temp folder before and
 * after.
 */
#include "generation/VideoManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/image/ImageSource.h"
#include "shell/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

struct Rgb {
    int r, g, b;
};

// A picture of one colour, or two side by side (stored layout).
Image solid(int width, int height, Rgb left, Rgb right, int orientation = 1) {
    // Width and height are those of the stored pixels; a quarter-turn orientation swaps them only
    // when the picture is shown.
    auto buffer = PixelBuffer::create(width, height, PixelFormat::BGRA32);
    EXPECT_TRUE(buffer);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = (*buffer)->row(y);
        for (int x = 0; x < width; ++x) {
            // The split falls at width / 2, so a width of 200 gives columns 0 to 99 the left
            // colour and 100 to 199 the right one.
            const Rgb& c = x < width / 2 ? left : right;
            // BGRA32 keeps blue first in memory, hence the reversed order of the channels.
            row[4 * x] = static_cast<std::uint8_t>(c.b);
            row[4 * x + 1] = static_cast<std::uint8_t>(c.g);
            row[4 * x + 2] = static_cast<std::uint8_t>(c.r);
            row[4 * x + 3] = 255;
        }
    }
    return Image::withBitmap(*buffer, false, 1, orientation);
}
Image solid(int width, int height, Rgb colour) {
    return solid(width, height, colour, colour);
}

constexpr Rgb kRed{220, 30, 30}, kGreen{30, 200, 30}, kBlue{30, 30, 220}, kBlack{0, 0, 0};

// Runs a render and waits for its completion, counting the calls.
struct Outcome {
    VideoManager::Result result = VideoError::generic;
    // Shared with the callback, so a second call that came after render() had returned would still
    // count in valid memory and show up when the test loads the value.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};
Outcome render(std::vector<PhotoImage> images, int secondsPerImage) {
    Outcome outcome;
    // The callback keeps its own reference to the promise, so the promise lives as long as either
    // side needs it.
    auto promise = std::make_shared<std::promise<VideoManager::Result>>();
    VideoManager::shared().makeVideo(std::move(images), secondsPerImage,
                                     [promise, calls = outcome.calls](VideoManager::Result result) {
                                         // Only the first call sets the promise, since setting it
                                         // twice throws std::future_error. A repeated completion
                                         // raises the count instead, and the tests that expect
                                         // exactly 1 report it.
                                         if (++*calls == 1)
                                             promise->set_value(std::move(result));
                                     });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    outcome.result = future.get();
    return outcome;
}

class VideoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the tools.
        ASSERT_TRUE(test::toolsInstalled({"ffprobe", "ffmpeg"}));
        // KORVANE_HOME is already set here, because fixture members are constructed before SetUp
        // runs.
        FileSystem::shared().createDirectoriesIfNeeded();
    }

    // Returns bare values, one to a line and each ending in a newline, without their names.
    // Callers compare the whole text, so the order of the lines matters: codec, width, height
    // gives "h264\n400\n300\n".
    std::string probe(const std::string& movie, const std::string& entries) {
        auto out = runCommand("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                              " -of default=noprint_wrappers=1:nokey=1 " + shellQuote(movie));
        EXPECT_EQ(out.exitCode, 0) << out.output;
        return out.output;
    }

    // The picture on screen at `seconds` (sampled four times a second), as RGB bytes.
    std::string frameAt(const std::string& movie, double seconds, int width, int height) {
        // Each call decodes the whole movie again and overwrites this one file, which -y permits.
        const std::string raw = dir.file("frames.rgb");
        auto out = runCommand("ffmpeg -v error -y -i " + shellQuote(movie) +
                              " -vf fps=4 -f rawvideo -pix_fmt rgb24 " + shellQuote(raw));
        EXPECT_EQ(out.exitCode, 0) << out.output;
        // Three bytes a pixel with no row padding: 400 × 300 makes 360000 bytes a frame. Nothing
        // is scaled, so the caller must pass the movie's real size or the frames would be cut at
        // the wrong places.
        const auto frameSize = static_cast<std::size_t>(width * height) * 3;
        const std::string all = test::readFile(raw);
        // The product is truncated to a frame index: 0.25 s is frame 1, 1.25 s is frame 5, and 1.8
        // s gives 7.2, so frame 7.
        const std::size_t at = static_cast<std::size_t>(seconds * 4) * frameSize;
        // A time past the last frame yields an empty string, which expectColour() then reports as
        // a failure.
        return at + frameSize <= all.size() ? all.substr(at, frameSize) : std::string();
    }

    // Compares one pixel with a margin of less than 30 a channel, because video compression and
    // the conversion from RGB and back shift colours a little.
    static void expectColour(const std::string& rgb, int width, int x, int y, Rgb want,
                             const std::string& what) {
        const auto at = static_cast<std::size_t>(y * width + x) * 3;
        // The assertion leaves only this helper, not the calling test, but it keeps the reads
        // below inside the string.
        ASSERT_LT(at + 2, rgb.size()) << what;
        // Going through an unsigned byte matters where char is signed: a red of 220 would
        // otherwise arrive as -36.
        const Rgb got{static_cast<std::uint8_t>(rgb[at]), static_cast<std::uint8_t>(rgb[at + 1]),
                      static_cast<std::uint8_t>(rgb[at + 2])};
        EXPECT_TRUE(std::abs(got.r - want.r) < 30 && std::abs(got.g - want.g) < 30 &&
                    std::abs(got.b - want.b) < 30)
            << what << " at (" << x << ", " << y << "): " << got.r << " " << got.g << " " << got.b;
    }

    // An error becomes an empty path, so a test needs just one check before it uses the movie.
    static std::string path(const VideoManager::Result& result) {
        const Url* url = std::get_if<Url>(&result);
        return url ? url->path() : std::string();
    }

    test::TemporaryDirectory dir;
    test::TemporaryDirectory home;
    // Must stay below home, because members are initialised in order of declaration and this one
    // reads home.path().
    test::ScopedEnvironment root{"KORVANE_HOME", home.path()};
};

TEST(VideoManagerSizeTest, FirstPictureSetsTheSizeCappedAt1080High) {
    // Heights over 1080 are brought down to 1080 and the width follows in proportion: 3024 × 1080
    // / 4032 = 810. A height of exactly 1080 is left alone, and a zero side gives no size. With
    // scale 2, 504 × 672 counts as 1008 × 1344 before the cap, which again gives 810 wide.
    const struct {
        Size points;
        double scale;
        std::optional<Size> expected;
    } cases[] = {
        {{3024, 4032}, 1, Size{810, 1080}}, {{4032, 3024}, 1, Size{1440, 1080}},
        {{1000, 800}, 1, Size{1000, 800}},  {{1000, 1080}, 1, Size{1000, 1080}},
        {{504, 672}, 2, Size{810, 1080}},    // points × scale
        {{1001, 1500}, 1, Size{720, 1080}},  // 720.72 truncated
        {{0, 800}, 1, std::nullopt},        {{800, 0}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoManager::outputSize(c.points, c.scale), c.expected)
            << c.points.width << " x " << c.points.height << " @" << c.scale;
    }
}

TEST_F(VideoManagerTest, ShowsEveryPhotoInOrderForItsFullTimeCentredOnBlack) {
    test::ConsoleCapture console;
    // The first sets the frame; the second is pillarboxed, the third letterboxed.
    auto outcome = render({solid(400, 300, kRed), solid(150, 300, kGreen), solid(400, 100, kBlue)}, 1);
    const std::string movie = path(outcome.result);
    ASSERT_FALSE(movie.empty());
    EXPECT_EQ(outcome.calls->load(), 1);
    EXPECT_EQ(probe(movie, "stream=codec_name,width,height"), "h264\n400\n300\n");
    // Three photos at one second each.
    EXPECT_NEAR(std::stod(probe(movie, "format=duration")), 3.0, 0.05);
    // At this log level ffprobe prints only errors, and 2>&1 brings them into the captured output,
    // so an empty result means it had no complaint about the file.
    EXPECT_EQ(runCommand("ffprobe -v error " + shellQuote(movie) + " 2>&1").output, "");

    // Each sample lies a quarter of a second into its own photo's second, clear of the change from
    // one photo to the next.
    const std::string first = frameAt(movie, 0.25, 400, 300), second = frameAt(movie, 1.25, 400, 300),
                      third = frameAt(movie, 2.25, 400, 300);
    expectColour(first, 400, 200, 150, kRed, "first photo");
    expectColour(first, 400, 5, 5, kRed, "first photo fills the frame");
    expectColour(second, 400, 200, 150, kGreen, "second photo");
    // A 150-wide photo in a 400-wide frame leaves (400 - 150) / 2 = 125 black columns on each
    // side. Columns 20 and 380 lie well inside them, and checking both shows that the photo is
    // centred.
    expectColour(second, 400, 20, 150, kBlack, "pillarbox");
    expectColour(second, 400, 380, 150, kBlack, "pillarbox");
    expectColour(third, 400, 200, 150, kBlue, "third photo");
    // A photo 100 high in a frame of 300 leaves 100 black rows above and below; rows 20 and 280
    // fall in them.
    expectColour(third, 400, 200, 20, kBlack, "letterbox");
    expectColour(third, 400, 200, 280, kBlack, "letterbox");

    const auto lines = console.lines();
    // A pass that finds the writer busy logs too.
    EXPECT_GE(std::count(lines.begin(), lines.end(), "Processing image"), 3);
    // The URL has to be the last line logged by the time the completion is seen.
    EXPECT_EQ(lines.back(), "-----video1 url = " + std::get<Url>(outcome.result).absoluteString());
}

TEST_F(VideoManagerTest, OnePhotoLastsItsSecondsAndLargePhotosShrinkTo1080High) {
    // Kept encoded until drawn, as picked photos are.
    const std::string jpeg = dir.file("tall.jpg");
    test::writeFile(jpeg, *solid(1512, 2016, kGreen).jpegRepresentation(0.9));
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(jpeg));
    ASSERT_TRUE(source);
    auto photo = PhotoImage::encoded(*source);
    ASSERT_TRUE(photo);

    auto outcome = render({*photo}, 2);
    const std::string movie = path(outcome.result);
    ASSERT_FALSE(movie.empty());
    // 1512 × 1080 / 2016 = 810.
    EXPECT_EQ(probe(movie, "stream=width,height"), "810\n1080\n");
    EXPECT_NEAR(std::stod(probe(movie, "format=duration")), 2.0, 0.05);
    // Two seconds sampled four times a second give frames 0 to 7, and 1.8 s picks frame 7, the
    // last one.
    expectColour(frameAt(movie, 1.8, 810, 1080), 810, 405, 540, kGreen, "the one photo at the end");
}

TEST_F(VideoManagerTest, TurnedPhotosAreDrawnUpright) {
    // Stored 200 × 100, red on the left; orientation 6 turns it a quarter clockwise, so red ends on top.
    auto outcome = render({solid(200, 100, kRed, kBlue, 6)}, 1);
    const std::string movie = path(outcome.result);
    ASSERT_FALSE(movie.empty());
    // The frame takes the upright size, with the stored 200 × 100 swapped.
    EXPECT_EQ(probe(movie, "stream=width,height"), "100\n200\n");
    const std::string frame = frameAt(movie, 0.5, 100, 200);
    // The colours meet at row 100 once turned, so rows 40 and 160 sit well inside each half.
    expectColour(frame, 100, 50, 40, kRed, "top");
    expectColour(frame, 100, 50, 160, kBlue, "bottom");
}

TEST_F(VideoManagerTest, FailuresCompleteOnceWithGenericAndLeaveNoMovie) {
    const std::string damaged = dir.file("damaged.jpg");
    const std::string bytes = *solid(640, 480, kRed).jpegRepresentation(0.9);
    // The first 700 bytes hold enough for the header to be read but not the whole picture, so the
    // photo is accepted here and fails only when it is decoded.
    test::writeFile(damaged, bytes.substr(0, 700));
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(damaged));
    ASSERT_TRUE(source);
    auto header = PhotoImage::encoded(*source);
    ASSERT_TRUE(header) << "the header still reads";

    const struct {
        const char* name;
        std::vector<PhotoImage> images;
        int secondsPerImage;
    } cases[] = {
        {"no photos", {}, 1},
        {"no time per photo", {solid(64, 64, kRed)}, 0},
        {"a photo that does not decode, between good ones",
         {solid(64, 64, kRed), *header, solid(64, 64, kBlue)},
         1},
    };
    const std::string temp = FileSystem::shared().tempURL().path();
    // Taken as a snapshot rather than assumed empty, so the comparison in the loop sees only what
    // these renders leave behind.
    const auto before = test::folderContents(temp);  // other tests' movies, when run in one process
    for (const auto& c : cases) {
        auto outcome = render(c.images, c.secondsPerImage);
        EXPECT_TRUE(std::holds_alternative<VideoError>(outcome.result)) << c.name;
        EXPECT_EQ(outcome.calls->load(), 1) << c.name;
        // The folder is listed as soon as the completion has arrived, so any partial movie must be
        // removed before the completion is called.
        EXPECT_EQ(test::folderContents(temp), before) << c.name << ": no movie, not even a temporary file";
    }
}

TEST_F(VideoManagerTest, AnUnwritableWorkingDirectoryFailsOnce) {
    const std::string temp = FileSystem::shared().tempURL().path();
    // A regular file in the folder's place makes any path below it fail to open, even for a user
    // whom permission bits would not stop.
    std::filesystem::remove_all(temp);
    test::writeFile(temp, "a file where the folder should be");
    auto outcome = render({solid(64, 64, kRed)}, 1);
    // The folder is put back before the checks, so later tests in the same process find it again.
    std::filesystem::remove(temp);
    FileSystem::shared().createDirectoriesIfNeeded();
    EXPECT_TRUE(std::holds_alternative<VideoError>(outcome.result));
    EXPECT_EQ(outcome.calls->load(), 1);
}

}  // namespace
}  // namespace korvane
