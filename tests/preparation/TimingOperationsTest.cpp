// Timing operations on colour-coded clips: the window cut from the middle of a long clip, the held
// first and last frames of a short one, and a whole clip retimed; failures with their errors, and
// every completion once, on the thread it belongs to. Files are judged with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/dispatch/DispatchQueue.h"
#include "preparation/VideoPreparation.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/preparation/PreparationTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::CompletionSpy;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class TimingOperationsTest : public ::testing::Test {
protected:
    test::TemporaryDirectory m_directory;
    // The app's documents folder lives under here, so the still movies never touch a real home.
    test::ScopedEnvironment m_home{"KORVANE_HOME", m_directory.file("home")};

    std::string clip(const std::string& name, int fps, int frames, const std::string& extra = {}) {
        const std::string path = m_directory.file(name);
        EXPECT_TRUE(test::makeColourClip(
            path, {.width = kWidth, .height = kHeight, .fps = fps, .frames = frames, .extra = extra}));
        return path;
    }
};

// The window is the picture alone: the wallpaper has no sound, so none is read or copied.
TEST_F(TimingOperationsTest, ALongClipIsCutToTheWindowAroundItsMiddleWithoutItsAudio) {
    // 6 frames a second keeps all 60 frames of 10 s readable by their colour.
    const std::string source = clip("long.mov", 6, 60, test::withAudio(10));
    const std::string output = m_directory.file("window.mp4");
    CompletionSpy spy;
    durationVideoAt(source, output, 3.0, spy.completion());
    ASSERT_TRUE(spy.wait());
    EXPECT_EQ(spy.calls(), 1);
    ASSERT_TRUE(spy.success()) << spy.error().value_or(Error()).localizedDescription();
    EXPECT_FALSE(spy.error());
    EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue);

    const auto probe = test::probeVideo(output);
    EXPECT_NE(probe.majorBrand, "qt  ");  // MPEG-4
    EXPECT_FALSE(probe.majorBrand.empty());
    EXPECT_EQ(probe.audioStreams, 0);
    EXPECT_NEAR(probe.duration, 3.0, 0.01);
    // 3.5 s is frame 21, 6.5 s the end of frame 38.
    EXPECT_EQ(probe.frames, 18);
    EXPECT_EQ(test::frameIndexAt(output, 0, kWidth, kHeight), 21);
    EXPECT_EQ(test::frameIndexAt(output, 2.8, kWidth, kHeight), 38);
}

// The window is a working copy: the source's coded pictures where a movie carries them as they
// are, an encoded copy of a VP9 WebM's; either shows the same frames. Matroska stores no decode
// times, so its reordered pictures are copied with decode times made to rise.
TEST_F(TimingOperationsTest, TheWindowKeepsTheSourcesCodedPicturesWhereAMovieCarriesThem) {
    const std::string h264 = clip("long.mov", 6, 60);
    const std::string matroska = clip("long.mkv", 6, 60);
    const std::string vp9 = m_directory.file("long.webm");
    ASSERT_TRUE(
        test::makeColourClip(vp9, {.width = kWidth,
                                   .height = kHeight,
                                   .fps = 6,
                                   .frames = 60,
                                   .codec = "-c:v libvpx-vp9 -deadline realtime -g 10 -pix_fmt yuv420p",
                                   .extra = ""}));
    for (const auto& [source, copied] :
         {std::pair{h264, true}, std::pair{matroska, true}, std::pair{vp9, false}}) {
        SCOPED_TRACE(source);
        const std::string output = source + ".window.mp4";
        CompletionSpy spy;
        durationVideoAt(source, output, 3.0, spy.completion());
        ASSERT_TRUE(spy.wait());
        ASSERT_TRUE(spy.success()) << spy.error().value_or(Error()).localizedDescription();
        const auto probe = test::probeVideo(output);
        EXPECT_EQ(probe.codec, "h264");
        EXPECT_EQ(probe.frames, 18);
        EXPECT_NEAR(probe.duration, 3.0, 0.01);
        EXPECT_EQ(test::frameIndexAt(output, 0, kWidth, kHeight), 21);
        EXPECT_EQ(test::frameIndexAt(output, 2.8, kWidth, kHeight), 38);
        const auto sourcePictures = test::frameHashes(source);
        const auto windowPictures = test::frameHashes(output);
        ASSERT_FALSE(windowPictures.empty());
        const auto fromSource =
            std::count_if(windowPictures.begin(), windowPictures.end(), [&](const auto& hash) {
                return std::find(sourcePictures.begin(), sourcePictures.end(), hash) != sourcePictures.end();
            });
        EXPECT_EQ(fromSource, copied ? static_cast<std::ptrdiff_t>(windowPictures.size()) : 0);

        // Retimed, the window (coded pictures before the cut included) lasts exactly the asked
        // time: each sample's time rounded to the track's ticks must not make the last one end
        // past it, which used to add 1/600 s and make the resize draw one more frame.
        const std::string fast = source + ".fast.mov";
        CompletionSpy retimed;
        accelerateVideoAt(output, Time::make(550, 600), fast, retimed.completion());
        ASSERT_TRUE(retimed.wait());
        ASSERT_TRUE(retimed.success()) << retimed.error().value_or(Error()).localizedDescription();
        EXPECT_NEAR(test::probeVideo(fast).duration, 550.0 / 600, 1e-5);
        EXPECT_EQ(test::probeVideo(fast).frames, 18);
    }
}

TEST_F(TimingOperationsTest, AShortClipIsLengthenedWithItsFirstAndLastFramesHeld) {
    struct Case {
        int frames;       // at 30 fps
        double holdEnd;   // where the first-frame hold ends
        double lastHold;  // where the last-frame hold starts
    };
    // 2 s: pad 0.5 s, 15 slices each side. 1 s: pad 1 s, 30 slices each side.
    for (const auto& c : std::vector<Case>{{60, 0.5, 2.5}, {30, 1.0, 2.0}}) {
        const std::string name = std::to_string(c.frames);
        const std::string source =
            clip("short" + name + ".mov", 30, c.frames, test::withAudio(c.frames / 30.0));
        const std::string output = m_directory.file("long" + name + ".mp4");
        CompletionSpy spy;
        durationVideoAt(source, output, 3.0, spy.completion());
        ASSERT_TRUE(spy.wait());
        EXPECT_EQ(spy.calls(), 1);
        ASSERT_TRUE(spy.success()) << spy.error().value_or(Error()).localizedDescription();
        EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue);

        const auto probe = test::probeVideo(output);
        EXPECT_NE(probe.majorBrand, "qt  ");
        EXPECT_EQ(probe.videoStreams, 1);
        EXPECT_EQ(probe.audioStreams, 0);
        EXPECT_NEAR(probe.duration, 3.0, 0.05) << name;
        const int last = c.frames - 1;
        // Inside the first hold, where the source starts, half way, at the end of the source,
        // inside the last hold.
        EXPECT_EQ(test::frameIndexAt(output, 0.1, kWidth, kHeight), 0) << name;
        EXPECT_EQ(test::frameIndexAt(output, c.holdEnd - 0.05, kWidth, kHeight), 0) << name;
        EXPECT_EQ(test::frameIndexAt(output, c.holdEnd + 0.5, kWidth, kHeight), 15) << name;
        EXPECT_EQ(test::frameIndexAt(output, c.lastHold + 0.05, kWidth, kHeight), last) << name;
        EXPECT_EQ(test::frameIndexAt(output, 2.95, kWidth, kHeight), last) << name;

        // The still movies are beside the output, in the conversion's working folder, 30 frames
        // each.
        const std::string folder = m_directory.path();
        EXPECT_EQ(test::probeVideo(folder + "/first.mp4").frames, 30);
        EXPECT_EQ(test::probeVideo(folder + "/last.mp4").frames, 30);
        EXPECT_EQ(test::probeVideo(folder + "/first.mp4").majorBrand, "qt  ");
    }
}

TEST_F(TimingOperationsTest, AClipOfTheTargetLengthIsReExportedWithoutHoldsOrAudio) {
    const std::string source = clip("exact.mov", 30, 90, test::withAudio(3));
    const std::string output = m_directory.file("exact.mp4");
    CompletionSpy spy;
    durationVideoAt(source, output, 3.0, spy.completion());
    ASSERT_TRUE(spy.wait());
    ASSERT_TRUE(spy.success()) << spy.error().value_or(Error()).localizedDescription();
    const auto probe = test::probeVideo(output);
    EXPECT_EQ(probe.audioStreams, 0);
    EXPECT_EQ(probe.frames, 90);
    EXPECT_NEAR(probe.duration, 3.0, 0.01);
    EXPECT_EQ(test::frameIndexAt(output, 0, kWidth, kHeight), 0);
}

TEST_F(TimingOperationsTest, DurationFailuresAreReportedOnceWithAnError) {
    const std::string audioOnly = m_directory.file("tone.m4a");
    ASSERT_TRUE(test::makeAudioOnlyFile(audioOnly));
    const std::string clipPath = clip("clip.mov", 30, 30);
    const std::string existing = m_directory.file("existing.mp4");
    test::writeFile(existing, "taken");
    struct Case {
        std::string name;
        std::string input;
        std::string output;
        double target;
    };
    const std::vector<Case> cases = {
        {"no video track", audioOnly, m_directory.file("a.mp4"), 3.0},
        {"missing input", m_directory.file("missing.mov"), m_directory.file("b.mp4"), 3.0},
        {"output taken", clipPath, existing, 0.5},
        {"no target", clipPath, m_directory.file("c.mp4"), 0},
        {"target not a number", clipPath, m_directory.file("d.mp4"), std::nan("")},
    };
    for (const auto& c : cases) {
        CompletionSpy spy;
        durationVideoAt(c.input, c.output, c.target, spy.completion());
        ASSERT_TRUE(spy.wait()) << c.name;
        EXPECT_EQ(spy.calls(), 1) << c.name;
        EXPECT_FALSE(spy.success()) << c.name;
        ASSERT_TRUE(spy.error()) << c.name;
        EXPECT_FALSE(spy.error()->localizedDescription().empty()) << c.name;
        // Early or late, from the caller's thread or an exporter's, every failure answers there.
        EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue) << c.name;
    }
    EXPECT_EQ(test::readFile(existing), "taken");
}

TEST_F(TimingOperationsTest, AccelerateRetimesTheWholeVideoKeepingItsTransform) {
    const std::string source = clip("three.mov", 30, 90, test::withAudio(3));
    ASSERT_TRUE(test::setVideoTrackMatrix(source, {0, 1, -1, 0, kHeight, 0}));
    const std::string output = m_directory.file("fast.mov");
    CompletionSpy spy;
    accelerateVideoAt(source, Time::make(550, 600), output, spy.completion());
    ASSERT_TRUE(spy.wait());
    EXPECT_EQ(spy.calls(), 1);
    ASSERT_TRUE(spy.success()) << spy.error().value_or(Error()).localizedDescription();
    EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue);

    const auto probe = test::probeVideo(output);
    EXPECT_EQ(probe.majorBrand, "qt  ");
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_EQ(probe.audioStreams, 0);
    EXPECT_EQ(probe.frames, 90);
    EXPECT_NEAR(probe.duration, 550.0 / 600, 1e-5);
    EXPECT_EQ(probe.rotation, "-90");
    // The coded pictures are kept; only their times change.
    EXPECT_EQ(test::frameHashes(output), test::frameHashes(source));
    // Frame n now shows at n × 550/600 / 90 s.
    EXPECT_EQ(test::frameIndexAt(output, 0, kWidth, kHeight), 0);
    EXPECT_EQ(test::frameIndexAt(output, 45.5 * (550.0 / 600) / 90, kWidth, kHeight), 46);
}

TEST_F(TimingOperationsTest, AccelerateFailuresReportTheirErrors) {
    const std::string audioOnly = m_directory.file("tone.m4a");
    ASSERT_TRUE(test::makeAudioOnlyFile(audioOnly));
    const std::string clipPath = clip("clip.mov", 30, 30);
    struct Case {
        std::string name;
        std::string input;
        Time to;
        std::string domain;
        std::string message;  // empty: any text
    };
    const std::vector<Case> cases = {
        {"no video track", audioOnly, Time::make(550, 600), "Accelerate", "Video track is not available"},
        {"unreadable input", m_directory.file("missing.mov"), Time::make(1, 1), "Accelerate",
         "Video track is not available"},
        {"zero target", clipPath, Time::zero(), "Accelerate", ""},
    };
    for (const auto& c : cases) {
        CompletionSpy spy;
        accelerateVideoAt(c.input, c.to, m_directory.file(c.name + ".mov"), spy.completion());
        ASSERT_TRUE(spy.wait()) << c.name;
        EXPECT_EQ(spy.calls(), 1) << c.name;
        EXPECT_FALSE(spy.success()) << c.name;
        ASSERT_TRUE(spy.error()) << c.name;
        EXPECT_EQ(spy.error()->domain(), c.domain) << c.name;
        EXPECT_EQ(spy.error()->code(), -1) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(spy.error()->localizedDescription(), c.message) << c.name;
        }
        // Found on the main queue, where the body runs, but answered where every outcome is.
        EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue) << c.name;
    }
}

TEST_F(TimingOperationsTest, AFailedAccelerateExportPassesTheExportersError) {
    const std::string source = clip("clip.mov", 30, 30);
    const std::string existing = m_directory.file("taken.mov");
    test::writeFile(existing, "taken");
    CompletionSpy spy;
    accelerateVideoAt(source, Time::make(550, 600), existing, spy.completion());
    ASSERT_TRUE(spy.wait());
    EXPECT_EQ(spy.calls(), 1);
    EXPECT_FALSE(spy.success());
    ASSERT_TRUE(spy.error());
    EXPECT_NE(spy.error()->domain(), "VideoProcessing");
    EXPECT_EQ(spy.queueLabel(), test::kUserInitiatedQueue);
    EXPECT_EQ(test::readFile(existing), "taken");
}

}  // namespace
}  // namespace korvane
