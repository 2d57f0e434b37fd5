// Image generators over colour-coded clips: exact frames at zero tolerance, key frames with
// loose tolerances, upright pictures for rotated sources (judged against ffmpeg's own
// autorotation), size limits, asynchronous generation and unreadable sources.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/media/ImageGenerator.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::ClipOptions;
using test::makeColourClip;

// Encodes small colour-coded clips into a temporary directory, asks image generators for pictures
// at chosen times and reads the frame number back from the pixels. A wrong frame therefore shows
// up even when the reported actual time looks right. The fixture supplies the directory and a
// generator with zero tolerance both ways, while the key-frame test builds its own to keep the
// default tolerances. The rotation tests patch the track matrix after encoding and before making
// the generator. The asynchronous tests gather results in locals captured by reference, and wait
// for the expected number of calls before checking them.
class ImageGeneratorTest : public ::testing::Test {
protected:
    // Both tolerances have to be zero for an exact frame, since either one left loose would let a
    // neighbouring frame answer the request.
    static ImageGeneratorPtr exactGenerator(const std::string& path) {
        auto generator = ImageGenerator::make(Asset::make(Url::fileURLWithPath(path)));
        generator->setRequestedTimeToleranceBefore(Time::zero());
        generator->setRequestedTimeToleranceAfter(Time::zero());
        return generator;
    }

    test::TemporaryDirectory m_directory;
};

TEST_F(ImageGeneratorTest, ZeroToleranceGivesTheFrameOnScreenAtTheTime) {
    const std::string path = m_directory.file("clip.mov");
    ClipOptions options;
    // Thirty frames go past the 20 steps of red, so frame 29 is told from frame 9 by its blue
    // alone: both have red 115, but blue is 150 against 200.
    options.frames = 30;
    ASSERT_TRUE(makeColourClip(path, options));
    const auto generator = exactGenerator(path);

    // Frame starts, times inside a frame, and frames far from any key frame.
    for (const int frame : {0, 4, 9, 10, 17, 29, 13, 2}) {
        for (const std::int64_t offset : {0, 1}) {
            // In units of 1/90 s a frame at 30 fps lasts three, so offset 0 is the frame's start
            // and offset 1 a third of the way in. For frame 17 these are 51/90 and 52/90, and both
            // must answer 17/30.
            const Time requested = Time::make(frame * 3 + offset, 90);
            Time actual = Time::invalid();
            const auto image = generator->copyCGImageAtTime(requested, &actual);
            ASSERT_TRUE(image) << image.error().localizedDescription();
            EXPECT_EQ(test::frameIndexOf(**image), frame) << requested.description();
            EXPECT_EQ(actual, Time::make(frame, 30));
            EXPECT_EQ((*image)->width(), 64);
            EXPECT_EQ((*image)->height(), 48);
        }
    }
}

TEST_F(ImageGeneratorTest, TimesOutsideTheMovieGiveItsFirstOrLastFrame) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));
    const auto generator = exactGenerator(path);
    // The default clip has 15 frames at 30 fps and ends at half a second. Ten seconds is therefore
    // past the end and gives frame 14, and minus half a second gives frame 0.
    const struct {
        Time requested;
        int frame;
    } cases[] = {{Time::make(10, 1), 14}, {Time::make(-1, 2), 0}};
    for (const auto& c : cases) {
        Time actual;
        const auto image = generator->copyCGImageAtTime(c.requested, &actual);
        ASSERT_TRUE(image) << c.requested.description() << ": " << image.error().localizedDescription();
        EXPECT_EQ(test::frameIndexOf(**image), c.frame);
        EXPECT_EQ(actual, Time::make(c.frame, 30));
    }
}

TEST_F(ImageGeneratorTest, LooseToleranceSettlesForTheKeyFrame) {
    const std::string path = m_directory.file("clip.mov");
    ClipOptions options;
    options.frames = 30;
    // Key frames fall at 0, 10 and 20 exactly: the equal -g and -keyint_min fix the spacing, and
    // -sc_threshold 0 stops the encoder adding one where the colour jumps.
    options.codec =
        "-c:v libx264 -preset ultrafast -g 10 -keyint_min 10 -sc_threshold 0 -bf 2 -pix_fmt yuv420p";
    ASSERT_TRUE(makeColourClip(path, options));
    const auto generator = ImageGenerator::make(Asset::make(Url::fileURLWithPath(path)));

    Time actual;
    // Frame 15 lies midway between the key frames 10 and 20, and the earlier one is expected. The
    // reported time must be that of the picture given, 10/30, not the time asked for.
    const auto image = generator->copyCGImageAtTime(Time::make(15, 30), &actual);
    ASSERT_TRUE(image);
    EXPECT_EQ(actual, Time::make(10, 30));
    EXPECT_EQ(test::frameIndexOf(**image), 10);
}

// The matrix sends a source point (x, y) to (a·x + c·y + tx, b·x + d·y + ty), with y growing
// downwards.
struct UprightCase {
    const char* name;
    AffineTransform matrix;  // for a 64 × 48 picture
    int markerCorner;        // where the top-left marker lands on screen
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class UprightTest : public ImageGeneratorTest, public ::testing::WithParamInterface<UprightCase> {};

TEST_P(UprightTest, AppliesThePreferredTransformLikeFFmpegAutorotation) {
    const std::string path = m_directory.file("rotated.mov");
    ClipOptions options;
    options.frames = 20;
    ASSERT_TRUE(makeColourClip(path, options));
    // Only the container's matrix changes. The coded pictures stay 64 × 48 with the marker at top
    // left, so a turned result can come only from applying the matrix.
    ASSERT_TRUE(test::setVideoTrackMatrix(path, GetParam().matrix));
    const auto generator = exactGenerator(path);
    generator->setAppliesPreferredTrackTransform(true);

    const auto image = generator->copyCGImageAtTime(Time::make(7, 30), nullptr);
    ASSERT_TRUE(image) << image.error().localizedDescription();
    const PixelBuffer& picture = **image;
    EXPECT_EQ(test::markerCorner(picture), GetParam().markerCorner);
    EXPECT_EQ(test::frameIndexOf(picture), 7);

    // ffmpeg turns the picture by the same matrix on its own; the two must agree pixel for pixel
    // up to colour-conversion rounding.
    const std::string raw = m_directory.file("ffmpeg.bgra");
    // The backslash must reach ffmpeg, hence the quoting: a bare comma would end the select
    // filter. No rotation option is given because ffmpeg applies the track matrix by default.
    const auto made = test::runCommand("ffmpeg -v error -y -i " + test::shellQuote(path) + " -vf " +
                                       test::shellQuote("select=eq(n\\,7)") +
                                       " -frames:v 1 -f rawvideo -pix_fmt bgra " + test::shellQuote(raw));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string expected = test::readFile(raw);
    // This keeps the indexing below within the file, but can't tell a quarter turn from none: 64 ×
    // 48 and 48 × 64 both take 12288 bytes. The marker check and the pixel comparison do that.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(picture.width() * picture.height() * 4));
    double difference = 0;
    for (int y = 0; y < picture.height(); ++y) {
        // Here x counts bytes, four to a pixel. ffmpeg's rows are tightly packed, while the
        // picture's are reached through row(), so its stride may differ.
        for (int x = 0; x < picture.width() * 4; ++x) {
            const auto theirs =
                static_cast<unsigned char>(expected[static_cast<std::size_t>(y * picture.width() * 4 + x)]);
            difference += std::abs(static_cast<int>(picture.row(y)[x]) - static_cast<int>(theirs));
        }
    }
    // The limit is a mean per byte. With the marker in a wrong corner, an eighth of the pixels
    // would differ by about 102 a byte in frame 7, a mean near 12.7, well above 4.
    EXPECT_LT(difference / static_cast<double>(expected.size()), 4.0);
}

// The translation brings the turned picture back to non-negative coordinates. In the clockwise
// quarter turn (0, 0) goes to (48, 0), the top right, and (64, 48) goes to (0, 64); without the
// 48, x would run from -48 to 0.
INSTANTIATE_TEST_SUITE_P(Rotations, UprightTest,
                         ::testing::Values(UprightCase{"upright", {1, 0, 0, 1, 0, 0}, 0},
                                           UprightCase{"quarterClockwise", {0, 1, -1, 0, 48, 0}, 1},
                                           UprightCase{"half", {-1, 0, 0, -1, 64, 48}, 2},
                                           UprightCase{"quarterCounterClockwise", {0, -1, 1, 0, 0, 64}, 3}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ImageGeneratorTest, FitsTheMaximumSizeKeepingTheAspect) {
    const std::string path = m_directory.file("rotated.mov");
    ASSERT_TRUE(makeColourClip(path));
    ASSERT_TRUE(test::setVideoTrackMatrix(path, {0, 1, -1, 0, 48, 0}));
    const auto generator = exactGenerator(path);
    // The 64 × 48 picture has to be halved to fit, giving 32 × 24. Without the preferred transform
    // the patched matrix has no effect on the result.
    generator->setMaximumSize({32, 32});

    auto image = generator->copyCGImageAtTime(Time::zero(), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 32);
    EXPECT_EQ((*image)->height(), 24);

    // Changing the setting on a generator already used must affect the next picture. The limit
    // then applies to the turned 48 × 64 picture, which gives 24 × 32.
    generator->setAppliesPreferredTrackTransform(true);
    image = generator->copyCGImageAtTime(Time::zero(), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 24);
    EXPECT_EQ((*image)->height(), 32);
    // The size alone would also fit a picture squeezed to 24 × 32 without turning; the marker at
    // top right shows that it was turned.
    EXPECT_EQ(test::markerCorner(**image), 1);
}

TEST_F(ImageGeneratorTest, GeneratesAsynchronouslyOnItsOwnThreadInOrder) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));
    const auto generator = exactGenerator(path);

    // The handler fills the vectors on another thread while the wait below polls their size, so
    // both sides take this lock.
    std::mutex mutex;
    std::vector<int> indices;
    std::vector<Time> requestedTimes;
    std::atomic<bool> onMainThread = false;
    // The times are deliberately not ascending, so handling them in sorted order would give 3, 8,
    // 12 and fail.
    generator->generateCGImagesAsynchronouslyForTimes(
        {Time::make(12, 30), Time::make(3, 30), Time::make(8, 30)},
        [&](Time requested, PixelBufferPtr image, Time, ImageGenerator::Result result, std::optional<Error>) {
            onMainThread = onMainThread || DispatchQueue::isMainThread();
            std::lock_guard lock(mutex);
            requestedTimes.push_back(requested);
            // A failed image is still recorded, as -1, so the count reaches three and the
            // comparison reports it instead of the wait timing out.
            indices.push_back(result == ImageGenerator::Result::Succeeded ? test::frameIndexOf(*image) : -1);
        });
    ASSERT_TRUE(MainRunLoop::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return indices.size() == 3;
        },
        std::chrono::seconds(30)));
    // The predicate's own lock is released by the time the wait returns, so taking the
    // non-recursive mutex again can't deadlock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(indices, (std::vector<int>{12, 3, 8}));
    EXPECT_EQ(requestedTimes, (std::vector<Time>{Time::make(12, 30), Time::make(3, 30), Time::make(8, 30)}));
    EXPECT_FALSE(onMainThread);
}

TEST_F(ImageGeneratorTest, SourcesWithoutPicturesFailWithAnError) {
    const std::string audio = m_directory.file("audio.m4a");
    // This is a readable media file with no video track, whereas the text file below isn't media
    // at all. Both must end in the same error domain.
    ASSERT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i sine=duration=0.3 -c:a aac " +
                               test::shellQuote(audio))
                  .exitCode,
              0);
    const std::string text = m_directory.file("text.mov");
    test::writeFile(text, "not a movie");

    for (const std::string& path : {audio, text}) {
        const auto generator = exactGenerator(path);
        const auto image = generator->copyCGImageAtTime(Time::zero(), nullptr);
        ASSERT_FALSE(image) << path;
        EXPECT_EQ(image.error().domain(), kMediaErrorDomain);

        std::atomic<int> calls = 0;
        // It starts true and one wrong result turns it false for good. With no calls it would stay
        // true, which is why the count is checked first.
        std::atomic<bool> failed = true;
        generator->generateCGImagesAsynchronouslyForTimes(
            {Time::zero(), Time::make(1, 10)},
            [&](Time, PixelBufferPtr picture, Time, ImageGenerator::Result result,
                std::optional<Error> error) {
                failed = failed && result == ImageGenerator::Result::Failed && !picture && error.has_value();
                // Counting comes last, so when the wait sees two calls both results are already
                // folded into the flag.
                ++calls;
            });
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls == 2; }, std::chrono::seconds(30)));
        EXPECT_TRUE(failed);
    }
}

}  // namespace
}  // namespace korvane
