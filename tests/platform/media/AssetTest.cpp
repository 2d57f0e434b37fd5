// Assets over ffmpeg-made files: tracks, sizes, transforms, frame rates, durations, metadata and
// the failures of files that are not movies.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::ClipOptions;
using test::makeColourClip;

// Checks what Asset reports about files that ffmpeg writes, some of which are then patched or
// damaged. Most tests make a file, open it by URL and compare the tracks, times, transform or
// metadata with what was written. The queries can be made without calling load first; load is
// called where its own result matters. The asynchronous path hands its result to a callback, and
// the test runs the main run loop until a counter shows that the callback has run. Bad files must
// give the same error through the asset and through AssetReader.
class AssetTest : public ::testing::Test {
protected:
    test::TemporaryDirectory m_directory;
};

TEST_F(AssetTest, ReadsTracksOfAMovieWithVideoAndAudio) {
    const std::string path = m_directory.file("clip.mov");
    ClipOptions options;
    // The sine has no duration of its own and would never end; -shortest stops the file with the
    // video.
    options.extra = "-f lavfi -i sine=frequency=440:sample_rate=44100 -c:a aac -shortest";
    ASSERT_TRUE(makeColourClip(path, options));

    const AssetPtr asset = Asset::make(Url::fileURLWithPath(path));
    ASSERT_TRUE(asset->load());
    const auto video = asset->tracksWithMediaType(MediaType::Video);
    const auto audio = asset->tracksWithMediaType(MediaType::Audio);
    ASSERT_EQ(video.size(), 1U);
    ASSERT_EQ(audio.size(), 1U);
    // Track IDs follow the order of the streams in the file, video first, and start at 1.
    EXPECT_EQ(video[0]->trackID(), 1);
    EXPECT_EQ(audio[0]->trackID(), 2);
    EXPECT_EQ(video[0]->naturalSize(), (Size{64, 48}));
    EXPECT_EQ(video[0]->nominalFrameRate(), 30.0F);
    EXPECT_TRUE(video[0]->preferredTransform().isIdentity());
    EXPECT_EQ(video[0]->formatDescriptions().front()->codecType, fourCC("avc1"));
    // For H.264 in a movie file the extradata holds the parameter sets, without which a decoder
    // cannot read the samples.
    EXPECT_FALSE(video[0]->formatDescriptions().front()->extradata.empty());
    EXPECT_EQ(audio[0]->formatDescriptions().front()->codecType, fourCC("mp4a"));
    EXPECT_EQ(audio[0]->formatDescriptions().front()->sampleRate, 44100);
    // 15 frames at 30 per second.
    EXPECT_EQ(video[0]->timeRange().duration, Time::make(1, 2));
}

TEST_F(AssetTest, DurationIsInTheMovieTimescale) {
    // ffmpeg's MP4 muxer writes a movie timescale of 1000; Matroska has none, so 600 stands in.
    const struct {
        // The extension makes ffmpeg choose the container, and with it the timescale under test.
        const char* name;
        Time duration;
    } cases[] = {{"clip.mp4", Time::make(1500, 1000)}, {"clip.mkv", Time::make(900, 600)}};
    for (const auto& c : cases) {
        const std::string path = m_directory.file(c.name);
        ClipOptions options;
        // 45 frames at 30 per second last 1.5 s, which is 1500/1000 or 900/600.
        options.frames = 45;
        ASSERT_TRUE(makeColourClip(path, options));

        const Time duration = Asset::make(Url::fileURLWithPath(path))->duration();
        // Timescale and value are compared separately, because 1500/1000 and 900/600 are the same
        // length of time and only the parts tell them apart.
        EXPECT_EQ(duration.timescale, c.duration.timescale) << c.name;
        EXPECT_EQ(duration.value, c.duration.value) << c.name;
    }
}

struct ContainerCase {
    // Serves as both the file extension and the test's name, so it must be plain letters or
    // digits.
    const char* name;
    const char* codec;
};

class AssetContainerTest : public AssetTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(AssetContainerTest, ReadsAnyContainerFFmpegReads) {
    const std::string path = m_directory.file(std::string("clip.") + GetParam().name);
    ClipOptions options;
    options.codec = GetParam().codec;
    ASSERT_TRUE(makeColourClip(path, options));

    const AssetPtr asset = Asset::make(Url::fileURLWithPath(path));
    ASSERT_TRUE(asset->load()) << asset->load().error().localizedDescription();
    const auto video = asset->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(video.size(), 1U);
    EXPECT_EQ(video[0]->naturalSize(), (Size{64, 48}));
    // Not compared exactly, as some containers round times. Matroska files from ffmpeg count in
    // milliseconds, so a frame of 33.3 ms is stored as 33 or 34.
    EXPECT_NEAR(video[0]->nominalFrameRate(), 30.0F, 0.01F);
    EXPECT_NEAR(asset->duration().seconds(), 0.5, 0.05);
    // Matroska and WebM state the length only for the whole file; the track spans it all the same.
    EXPECT_NEAR(video[0]->timeRange().duration.seconds(), 0.5, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, AssetContainerTest,
    ::testing::Values(ContainerCase{"mov", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
                      ContainerCase{"mkv", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
                      ContainerCase{"webm", "-c:v libvpx-vp9 -deadline realtime -pix_fmt yuv420p"},
                      ContainerCase{"avi", "-c:v mpeg4 -pix_fmt yuv420p"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct RotationCase {
    const char* name;
    // Read as a, b, c, d, tx, ty, so that x' = a·x + c·y + tx and y' = b·x + d·y + ty.
    AffineTransform matrix;  // as a phone writes it for a 64 × 48 picture
};

class AssetRotationTest : public AssetTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(AssetRotationTest, PreferredTransformIsTheTrackMatrix) {
    const std::string path = m_directory.file("rotated.mov");
    ASSERT_TRUE(makeColourClip(path));
    // The matrix is written into the finished file and the pictures stay as they were, so the test
    // needs no encoder that can rotate.
    ASSERT_TRUE(test::setVideoTrackMatrix(path, GetParam().matrix));

    const auto video = Asset::make(Url::fileURLWithPath(path))->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(video.size(), 1U);
    EXPECT_EQ(video[0]->preferredTransform(), GetParam().matrix)
        << video[0]->preferredTransform().description();
}

// Each translation brings the turned picture back to non-negative coordinates. For the quarter
// turn x' = 48 − y and y' = x, so the 64 × 48 picture fills 48 × 64 from the origin. The half turn
// needs both 64 and 48, and the three-quarter turn needs 64 in y.
INSTANTIATE_TEST_SUITE_P(Rotations, AssetRotationTest,
                         ::testing::Values(RotationCase{"quarter", {0, 1, -1, 0, 48, 0}},
                                           RotationCase{"half", {-1, 0, 0, -1, 64, 48}},
                                           RotationCase{"threeQuarters", {0, -1, 1, 0, 0, 64}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AssetTest, MatrixWithoutTranslationIsKeptInThePositiveQuadrant) {
    const std::string path = m_directory.file("rotated.mov");
    ASSERT_TRUE(makeColourClip(path));
    // A quarter turn with no translation gives x' = −y, which places the picture between −48 and
    // 0.
    ASSERT_TRUE(test::setVideoTrackMatrix(path, {0, 1, -1, 0, 0, 0}));

    const auto video = Asset::make(Url::fileURLWithPath(path))->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(video.size(), 1U);
    // Adding the picture's height, 48, to tx moves that span to 0 to 48; the turn itself is
    // unchanged.
    EXPECT_EQ(video[0]->preferredTransform(), (AffineTransform{0, 1, -1, 0, 48, 0}));
}

TEST_F(AssetTest, LoadsTracksAsynchronouslyOnAPlatformThread) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));
    const AssetPtr asset = Asset::make(Url::fileURLWithPath(path));

    // The callback runs on another thread while this one waits, so the shared values are atomic.
    std::atomic<int> calls = 0;
    // Starts as true, the failing value, so only a callback that really ran off the main thread
    // can clear it.
    std::atomic<bool> onMainThread = true;
    std::atomic<std::size_t> count = 0;
    asset->loadTracksWithMediaType(MediaType::Video,
                                   [&](std::vector<AssetTrackPtr> tracks, std::optional<Error> error) {
                                       // An error is folded into the same flag, so a failed load
                                       // also fails the final check.
                                       onMainThread = DispatchQueue::isMainThread() || error.has_value();
                                       count = tracks.size();
                                       // Raised last, because the waiting thread goes on as soon
                                       // as it sees the count and then reads the other two values.
                                       ++calls;
                                   });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(count, 1U);
    EXPECT_FALSE(onMainThread);
}

TEST_F(AssetTest, ReadsQuickTimeMetadataItems) {
    const std::string path = m_directory.file("tagged.mov");
    ClipOptions options;
    // Without use_metadata_tags ffmpeg's muxer drops keys it does not know; with it they are
    // written as QuickTime metadata under their full names.
    options.extra = "-movflags use_metadata_tags -metadata com.apple.quicktime.content.identifier=ABC-123";
    ASSERT_TRUE(makeColourClip(path, options));

    const auto items =
        Asset::make(Url::fileURLWithPath(path))->metadataForFormat(kMetadataFormatQuickTimeMetadata);
    const auto found = std::find_if(items.begin(), items.end(), [](const MetadataItem& item) {
        return item.key == "com.apple.quicktime.content.identifier";
    });
    // Asserted before the iterator is dereferenced, and the same is done for the string pointer
    // below.
    ASSERT_NE(found, items.end());
    EXPECT_EQ(found->keySpace, "mdta");
    ASSERT_NE(found->stringValue(), nullptr);
    EXPECT_EQ(*found->stringValue(), "ABC-123");
}

struct BadInputCase {
    const char* name;
    // A function instead of a path, since the directory exists only once the test's fixture has
    // been built, long after the cases are listed. An empty result means the file could not be
    // prepared.
    std::string (*make)(const test::TemporaryDirectory& directory);
};

// The extension claims a movie, so the failure has to come from the contents.
std::string notAVideo(const test::TemporaryDirectory& directory) {
    const std::string path = directory.file("notes.mov");
    test::writeFile(path, "These are words, not a movie.\n");
    return path;
}

std::string zeroLength(const test::TemporaryDirectory& directory) {
    const std::string path = directory.file("empty.mov");
    test::writeFile(path, "");
    return path;
}

std::string truncated(const test::TemporaryDirectory& directory) {
    const std::string path = directory.file("truncated.mov");
    if (!makeColourClip(path)) {
        return {};
    }
    const std::string bytes = test::readFile(path);
    // ffmpeg writes the movie's index after the samples unless told otherwise, so the first half
    // holds media data but nothing that describes it.
    test::writeFile(path, bytes.substr(0, bytes.size() / 2));
    return path;
}

std::string missing(const test::TemporaryDirectory& directory) {
    // Only the path is made; no file is ever written there.
    return directory.file("missing.mov");
}

class AssetBadInputTest : public AssetTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(AssetBadInputTest, FailsWithAnErrorAndNoTracks) {
    const std::string path = GetParam().make(m_directory);
    ASSERT_FALSE(path.empty());
    const AssetPtr asset = Asset::make(Url::fileURLWithPath(path));

    const korvane::Status loaded = asset->load();
    // Asserted because the checks that follow read the error, which exists only after a failure.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().domain(), kMediaErrorDomain);
    // The message has to name the file.
    EXPECT_NE(loaded.error().localizedDescription().find(path), std::string::npos);
    EXPECT_TRUE(asset->tracks().empty());
    // The length of an unreadable file is invalid, not zero, so it cannot be mistaken for an empty
    // movie.
    EXPECT_FALSE(asset->duration().isValid());
    const auto reader = AssetReader::make(asset);
    ASSERT_FALSE(reader);
    // Making a reader passes on the asset's own error, so callers see one cause whichever way they
    // came.
    EXPECT_EQ(reader.error(), loaded.error());

    std::atomic<int> calls = 0;
    // Not atomic itself: it is written before the atomic counter is raised and read only after the
    // counter has been seen, and that order makes the value visible here.
    std::optional<Error> reported;
    asset->loadTracksWithMediaType(MediaType::Video,
                                   [&](std::vector<AssetTrackPtr>, std::optional<Error> error) {
                                       reported = error;
                                       ++calls;
                                   });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, std::chrono::seconds(20)));
    // A failed load must still call back, and just once, or a caller waiting for the tracks would
    // hang or carry on twice.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reported.has_value());
}

INSTANTIATE_TEST_SUITE_P(BadInputs, AssetBadInputTest,
                         ::testing::Values(BadInputCase{"notAVideo", notAVideo},
                                           BadInputCase{"zeroLength", zeroLength},
                                           BadInputCase{"truncated", truncated},
                                           BadInputCase{"missing", missing}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace korvane
