// Still-to-video movies: frame counts for the worked durations, the picture upright, the console
// lines, and a single completion off the main thread whatever happens to the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/dispatch/DispatchQueue.h"
#include "preparation/VideoPreparation.h"
#include "tests/preparation/PreparationTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::CompletionSpy;

// Drives createVideoFrom with small quadrant pictures and judges both the completion and the file
// it leaves behind. Each test hands the call a spy's flag completion, waits on the main run loop,
// and only then reads the spy, the captured console or the movie, because the answer comes from a
// background queue. The files are checked with ffprobe and ffmpeg rather than with the project's
// own reader. Every movie goes into the fixture's temporary directory under a name that is unique
// within its test.
class StillVideoTest : public ::testing::Test {
protected:
    test::TemporaryDirectory m_directory;
};

TEST_F(StillVideoTest, WritesOneFrameEveryThirtiethOfASecondOfTheDuration) {
    struct Case {
        Time duration;
        int frames;
    };
    // 30 × 0.51 = 15.3, so the counter passes 0 to 15.
    const std::vector<Case> cases = {
        {Time::make(600, 600), 30}, {Time::make(51, 100), 16}, {Time::make(1, 30), 1}};
    // The end of the duration is excluded. One second gives 30 × 1 = 30, so the counter stops at
    // 29 and 30 frames are written; 1/30 s gives exactly 1, so only frame 0 is.
    for (const auto& c : cases) {
        const std::string path = m_directory.file("still-" + std::to_string(c.frames) + ".mov");
        CompletionSpy spy;
        // The capture has to exist before the call, since the line is printed from another queue
        // while the spy waits.
        test::ConsoleCapture console;
        createVideoFrom(test::quadrantImage(64, 48), c.duration, Url::fileURLWithPath(path),
                        spy.flagCompletion());
        ASSERT_TRUE(spy.wait()) << c.duration.description();
        EXPECT_EQ(spy.calls(), 1);
        EXPECT_TRUE(spy.success());
        EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue);
        EXPECT_EQ(console.lines(), std::vector<std::string>{"Video file created successfully."});

        const auto probe = test::probeVideo(path);
        EXPECT_EQ(probe.frames, c.frames) << c.duration.description();
        EXPECT_EQ(probe.codec, "h264");
        EXPECT_EQ(probe.majorBrand, "qt  ");
        const auto times = test::frameTimes(path);
        ASSERT_EQ(times.size(), static_cast<std::size_t>(c.frames));
        for (std::size_t i = 0; i < times.size(); ++i) {
            // A frame lasts about 0.033 s, so a tolerance of 0.001 s absorbs timescale rounding
            // but not a misplaced frame.
            EXPECT_NEAR(times[i], static_cast<double>(i) / 30, 1e-3) << i;
        }
    }
}

// 30 × 0 = 0 leaves the counter no value to pass, so the writer is opened and finished without a
// single append.
TEST_F(StillVideoTest, AZeroDurationAppendsNothingAndStillReportsTheWriter) {
    const std::string path = m_directory.file("empty.mov");
    CompletionSpy spy;
    test::ConsoleCapture console;
    createVideoFrom(test::quadrantImage(64, 48), Time::zero(), Url::fileURLWithPath(path),
                    spy.flagCompletion());
    ASSERT_TRUE(spy.wait());
    EXPECT_EQ(spy.calls(), 1);
    EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue);
    // Our writer completes a movie whose track has no samples, and the completion says so.
    EXPECT_TRUE(spy.success());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Video file created successfully."});
    EXPECT_EQ(test::probeVideo(path).frames, 0);
}

TEST_F(StillVideoTest, ShowsThePictureUpright) {
    // The portrait size the wallpaper path uses, and a picture whose EXIF says to turn it.
    struct Case {
        int width, height, orientation;
    };
    // Orientation 6 is a quarter turn, so the 96 × 64 picture must come out as a 64 × 96 movie,
    // while the first case keeps its size.
    for (const auto& c : std::vector<Case>{{1080, 1920, 1}, {96, 64, 6}}) {
        const std::string path = m_directory.file("upright-" + std::to_string(c.orientation) + ".mov");
        const Image image = test::quadrantImage(c.width, c.height, c.orientation);
        const Image upright = image.upright().value();
        CompletionSpy spy;
        createVideoFrom(image, Time::make(3, 30), Url::fileURLWithPath(path), spy.flagCompletion());
        ASSERT_TRUE(spy.wait());
        ASSERT_TRUE(spy.success());
        const int w = upright.pixelWidth();
        const int h = upright.pixelHeight();
        const auto probe = test::probeVideo(path);
        EXPECT_EQ(probe.width, w);
        EXPECT_EQ(probe.height, h);
        const auto frame = test::decodeFrame(path, 0, w, h);
        ASSERT_FALSE(frame.empty());
        // The four points are the quadrant centres, far from the edges where the encoder blends
        // colours. For 64 × 96 they are (16, 24), (48, 24), (16, 72) and (48, 72).
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
            // Pixels are four bytes in BGRA order, so red is read from p[2] and blue from p[0].
            const std::uint8_t* p = upright.bitmap().row(y) + static_cast<std::size_t>(x) * 4;
            const test::Colour expected{p[2], p[1], p[0]};
            const test::Colour got = frame.at(x, y);
            EXPECT_TRUE(test::near(got, expected)) << "orientation " << c.orientation << " at " << x << ","
                                                   << y << ": got " << got.r << " " << got.g << " " << got.b;
        }
    }
}

TEST_F(StillVideoTest, AWriterThatCannotWriteReportsFalseOnce) {
    struct Case {
        std::string name;
        Url url;
    };
    const std::vector<Case> cases = {
        {"missing folder", Url::fileURLWithPath(m_directory.file("missing/still.mov"))},
        {"not a file URL", Url::withString("https://example.com/still.mov")},
    };
    for (const auto& c : cases) {
        CompletionSpy spy;
        test::ConsoleCapture console;
        createVideoFrom(test::quadrantImage(64, 48), Time::make(1, 1), c.url, spy.flagCompletion());
        ASSERT_TRUE(spy.wait()) << c.name;
        EXPECT_EQ(spy.calls(), 1) << c.name;
        EXPECT_FALSE(spy.success()) << c.name;
        EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue) << c.name;
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 1U) << c.name;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(lines.front().rfind("Failed to write video file: ", 0), 0U) << lines.front();
        EXPECT_GT(lines.front().size(), std::string("Failed to write video file: ").size()) << c.name;
    }
    // A failed write must not create the parent folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(m_directory.file("missing")));
}

}  // namespace
}  // namespace korvane
