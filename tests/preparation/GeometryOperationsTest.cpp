// Geometry operations: where the picture lands after a resize or a rotation (judged on decoded
// frames of the output), what a clean transform keeps (samples, judged with framemd5) and drops
// (matrix, audio), the "Video track is not available" errors, and every completion once on the
// main queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include "platform/dispatch/DispatchQueue.h"
#include "preparation/VideoPreparation.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/preparation/PreparationTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::Colour;
using test::CompletionSpy;

const Colour kRed{255, 0, 0};
const Colour kGreen{0, 255, 0};
const Colour kBlue{0, 0, 255};
const Colour kWhite{255, 255, 255};

// A geometry operation from a source file into an output file.
using Operation =
    std::function<void(const std::string& source, const std::string& output, PreparationCompletion)>;

Operation resizeTo(Size size) {
    return [size](const std::string& source, const std::string& output, PreparationCompletion done) {
        resizeVideoAt(source, output, size, std::move(done));
    };
}

Operation rotateBy(long degree) {
    return [degree](const std::string& source, const std::string& output, PreparationCompletion done) {
        rotateVideoAt(source, output, degree, std::move(done));
    };
}

class GeometryOperationsTest : public ::testing::Test {
protected:
    test::TemporaryDirectory m_directory;

    // Runs an operation to its completion and checks the common part: once, on the main queue.
    static void expectSucceeded(CompletionSpy& spy, const std::string& name) {
        ASSERT_TRUE(spy.wait()) << name;
        EXPECT_EQ(spy.calls(), 1) << name;
        EXPECT_TRUE(spy.calledOnMainThread()) << name;
        ASSERT_TRUE(spy.success()) << name << ": " << spy.error().value_or(Error()).localizedDescription();
        EXPECT_FALSE(spy.error()) << name;
    }

    // The common part of a failure: one call, on the main queue, with an error.
    static void expectFailed(CompletionSpy& spy, const std::string& name) {
        ASSERT_TRUE(spy.wait()) << name;
        EXPECT_EQ(spy.calls(), 1) << name;
        EXPECT_TRUE(spy.calledOnMainThread()) << name;
        EXPECT_FALSE(spy.success()) << name;
        ASSERT_TRUE(spy.error()) << name;
    }

    // Runs `operation` to its completion and checks that it wrote an upright QuickTime movie of
    // width × height that kept the source's audio.
    static void expectUprightExport(const Operation& operation, const std::string& source,
                                    const std::string& output, int width, int height,
                                    const std::string& name) {
        CompletionSpy spy;
        operation(source, output, spy.completion());
        expectSucceeded(spy, name);
        const auto probe = test::probeVideo(output);
        EXPECT_EQ(probe.width, width) << name;
        EXPECT_EQ(probe.height, height) << name;
        EXPECT_EQ(probe.majorBrand, "qt  ") << name;
        EXPECT_EQ(probe.audioStreams, 1) << name;
        EXPECT_EQ(probe.rotation, "") << name;
    }

    // Colours at the centres of the four quadrants of the output's first frame.
    static void expectQuadrants(const std::string& path, int width, int height, const Colour (&expected)[4],
                                const std::string& name) {
        const auto frame = test::decodeFrame(path, 0, width, height);
        ASSERT_FALSE(frame.empty()) << name;
        const std::pair<int, int> centres[4] = {{width / 4, height / 4},
                                                {3 * width / 4, height / 4},
                                                {width / 4, 3 * height / 4},
                                                {3 * width / 4, 3 * height / 4}};
        for (int i = 0; i < 4; ++i) {
            const Colour got = frame.at(centres[i].first, centres[i].second);
            EXPECT_TRUE(test::near(got, expected[i]))
                << name << " quadrant " << i << ": got " << got.r << " " << got.g << " " << got.b;
        }
    }
};

TEST_F(GeometryOperationsTest, ResizeFillsTheFrameWithTheMiddleOfALandscapePicture) {
    const std::string source = m_directory.file("landscape.mov");
    ASSERT_TRUE(test::makeGradientClip(source, 1920, 1080, 6, test::withAudio(6 / 30.0)));
    const std::string output = m_directory.file("resized.mov");
    expectUprightExport(resizeTo(Size{1080, 1920}), source, output, 1080, 1920, "resize");
    // Encoded as the delivered movie is, so that the pair copies it, and at its rate of 60 a
    // second: told 30, x265 would spend more bits on each picture than its quality asks for.
    EXPECT_EQ(test::probeVideo(output).codec, "hevc");
    EXPECT_EQ(test::codedFrameRate(output), 60);
    // Scaled by 1920/1080 and moved left by 1166.67, the frame shows source columns 656 to 1264:
    // grey 87 at the left edge, 168 at the right in the top half; the height is not cut, so the
    // falling half starts half way down.
    const auto frame = test::decodeFrame(output, 0, 1080, 1920);
    ASSERT_FALSE(frame.empty());
    const double scale = 1920.0 / 1080;
    for (const int x : {2, 540, 1077}) {
        const double sourceX = (x + 0.5 + 1166.67) / scale;
        const double rising = sourceX * 255 / 1919;
        EXPECT_NEAR(frame.at(x, 480).g, rising, 6) << x;
        EXPECT_NEAR(frame.at(x, 900).g, rising, 6) << x;
        EXPECT_NEAR(frame.at(x, 1020).g, 255 - rising, 6) << x;
        EXPECT_NEAR(frame.at(x, 1440).g, 255 - rising, 6) << x;
    }
}

// A quadrant clip turned by an operation: the source as stored, the matrix its video track carries
// (if any), and where each quadrant lands in the upright output.
struct TurnCase {
    std::string name;
    int width, height;  // of the source as stored
    std::optional<AffineTransform> matrix;
    Operation operation;
    int outWidth, outHeight;
    Colour expected[4];
};

void PrintTo(const TurnCase& c, std::ostream* out) {
    *out << c.name;
}

class GeometryTurnTest : public GeometryOperationsTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(GeometryTurnTest, QuadrantsLandWhereTheTurnPutsThem) {
    const TurnCase& c = GetParam();
    const std::string source = m_directory.file("source.mov");
    ASSERT_TRUE(test::makeQuadrantClip(source, c.width, c.height, 4, test::withAudio(4 / 30.0)));
    if (c.matrix) {
        ASSERT_TRUE(test::setVideoTrackMatrix(source, *c.matrix));
    }
    const std::string output = m_directory.file("turned.mov");
    expectUprightExport(c.operation, source, output, c.outWidth, c.outHeight, c.name);
    expectQuadrants(output, c.outWidth, c.outHeight, c.expected, c.name);
}

const TurnCase kTurns[] = {
    // A phone's portrait recording: stored 1920 × 1080, turned a quarter by its matrix. The displayed
    // size is already 1080 × 1920, so a resize draws it through its transform: (x, y) → (1080 − y, x),
    // the stored left column becomes the top row, seen from the right.
    {"ResizeOfAPortraitRecording",
     1920,
     1080,
     AffineTransform{0, 1, -1, 0, 1080, 0},
     resizeTo(Size{1080, 1920}),
     1080,
     1920,
     {kBlue, kRed, kWhite, kGreen}},
    // Rotations by quarter and half turns; for 90, (x, y) lands at (1080 − y, x).
    {"Rotate90", 1920, 1080, {}, rotateBy(90), 1080, 1920, {kBlue, kRed, kWhite, kGreen}},
    {"RotateMinus90", 192, 108, {}, rotateBy(-90), 108, 192, {kGreen, kWhite, kRed, kBlue}},
    {"Rotate180", 192, 108, {}, rotateBy(180), 192, 108, {kWhite, kBlue, kGreen, kRed}},
    {"RotateMinus180", 192, 108, {}, rotateBy(-180), 192, 108, {kWhite, kBlue, kGreen, kRed}},
    {"Rotate0", 192, 108, {}, rotateBy(0), 192, 108, {kWhite, kBlue, kGreen, kRed}},
};

INSTANTIATE_TEST_SUITE_P(GeometryOperations, GeometryTurnTest, ::testing::ValuesIn(kTurns),
                         [](const ::testing::TestParamInfo<TurnCase>& turn) { return turn.param.name; });

TEST_F(GeometryOperationsTest, CleanTransformKeepsTheSamplesWithAnIdentityMatrixAndNoAudio) {
    const std::string source = m_directory.file("turned.mov");
    ASSERT_TRUE(test::makeColourClip(source, {.frames = 20, .extra = test::withAudio(20 / 30.0)}));
    ASSERT_TRUE(test::setVideoTrackMatrix(source, {0, 1, -1, 0, 48, 0}));
    ASSERT_EQ(test::probeVideo(source).rotation, "-90");
    const std::string output = m_directory.file("clean.mov");
    CompletionSpy spy;
    cleanTransformVideoAt(source, output, spy.completion());
    expectSucceeded(spy, "clean transform");

    const auto probe = test::probeVideo(output);
    EXPECT_EQ(probe.majorBrand, "qt  ");
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_EQ(probe.audioStreams, 0);
    EXPECT_EQ(probe.rotation, "");
    const auto hashes = test::frameHashes(output);
    EXPECT_EQ(hashes.size(), 20U);
    EXPECT_EQ(hashes, test::frameHashes(source));
}

TEST_F(GeometryOperationsTest, WithoutAVideoTrackEachOperationNamesItsDomain) {
    const std::string audioOnly = m_directory.file("tone.m4a");
    ASSERT_TRUE(test::makeAudioOnlyFile(audioOnly));
    struct Case {
        std::string name;
        std::function<void(const std::string& input, PreparationCompletion)> run;
        std::string domain;
    };
    const std::string output = m_directory.file("never.mov");
    const std::vector<Case> cases = {
        {"resize",
         [&](const std::string& input, PreparationCompletion done) {
             resizeVideoAt(input, output, Size{1080, 1920}, std::move(done));
         },
         "Resize"},
        {"rotate",
         [&](const std::string& input, PreparationCompletion done) {
             rotateVideoAt(input, output, 90, std::move(done));
         },
         "Resize"},
        {"clean transform",
         [&](const std::string& input, PreparationCompletion done) {
             cleanTransformVideoAt(input, output, std::move(done));
         },
         "Clean Transform"},
    };
    for (const auto& c : cases) {
        for (const std::string& input : {audioOnly, m_directory.file("missing.mov")}) {
            CompletionSpy spy;
            c.run(input, spy.completion());
            ASSERT_NO_FATAL_FAILURE(expectFailed(spy, c.name));
            EXPECT_EQ(spy.error()->domain(), c.domain) << c.name;
            EXPECT_EQ(spy.error()->code(), -1) << c.name;
            EXPECT_EQ(spy.error()->localizedDescription(), "Video track is not available") << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(GeometryOperationsTest, AFailedExportIsReportedOnTheMainQueue) {
    const std::string source = m_directory.file("clip.mov");
    ASSERT_TRUE(test::makeColourClip(source));
    const std::string taken = m_directory.file("taken.mov");
    test::writeFile(taken, "taken");
    struct Case {
        std::string name;
        std::function<void(PreparationCompletion)> run;
    };
    const std::vector<Case> cases = {
        {"resize",
         [&](PreparationCompletion done) {
             resizeVideoAt(source, taken, Size{48, 64}, std::move(done));
         }},
        {"rotate", [&](PreparationCompletion done) { rotateVideoAt(source, taken, 90, std::move(done)); }},
        {"clean transform",
         [&](PreparationCompletion done) { cleanTransformVideoAt(source, taken, std::move(done)); }},
        {"resize to nothing",
         [&](PreparationCompletion done) {
             resizeVideoAt(source, m_directory.file("nothing.mov"), Size{0, 0}, std::move(done));
         }},
    };
    for (const auto& c : cases) {
        CompletionSpy spy;
        c.run(spy.completion());
        ASSERT_NO_FATAL_FAILURE(expectFailed(spy, c.name));
        EXPECT_FALSE(spy.error()->localizedDescription().empty()) << c.name;
    }
    EXPECT_EQ(test::readFile(taken), "taken");
}

}  // namespace
}  // namespace korvane
