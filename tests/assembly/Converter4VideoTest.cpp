/*
 * Converts real movies and judges the written files with ffprobe, ffmpeg and exiftool as well as
 * with the converter's own readAssetIdentifier(). Clips and template movies are made in a
 * temporary folder for each test. write() starts the conversion on a separate thread, runs the
 * main queue until the completion arrives and returns a WriteOutcome, which tells the result and
 * the thread it came on. H.264 sources are expected to be encoded again as HEVC, HEVC sources to
 * be copied packet by packet, and the template's metadata tracks to arrive unchanged.
 */
#include "assembly/Converter4Video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetReader.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tests/assembly/AssemblyFixtures.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

constexpr const char* kIdentifier = "8A0F3C2D-1B4E-4C5A-9D6F-7E8A9B0C1D2E";

// The data type is given separately from the value, so a test can build an item under the
// identifier's key that holds a number instead of text.
MetadataItem item(const std::string& key, MetadataValue value, const char* dataType) {
    MetadataItem result;
    result.key = key;
    result.keySpace = kMetadataKeySpaceQuickTimeMetadata;
    result.value = std::move(value);
    result.dataType = dataType;
    return result;
}

class Converter4VideoTest : public ::testing::Test {
protected:
    std::string clip(const std::string& name, int width = 64, int height = 48) {
        test::ClipOptions options;
        options.width = width;
        options.height = height;
        options.codec += " -movie_timescale 600";
        const std::string path = folder.file(name);
        // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and
        // so cannot be used in a function that returns one.
        EXPECT_TRUE(test::makeColourClip(path, options));
        return path;
    }
    test::TemporaryDirectory folder;
};

TEST_F(Converter4VideoTest, ReadsTheFirstContentIdentifierItemOnlyWhenItHoldsText) {
    const std::string source = clip("source.mov");
    const MetadataItem identifier = makeContentIdentifierItem(kIdentifier);
    const MetadataItem number = item(kContentIdentifierKey, std::int64_t{7}, kMetadataDataTypeInt32);
    const MetadataItem other = item("com.apple.quicktime.title", std::string("Other"), kMetadataDataTypeUTF8);
    struct Case {
        const char* name;
        std::vector<MetadataItem> items;
        std::optional<std::string> expected;
    };
    // Items under other keys are passed over, but the first one with the identifier's key decides:
    // in "number first" the text behind the number is not used, and the answer is empty.
    const Case cases[] = {
        {"identifier", {identifier}, kIdentifier},
        {"none", {}, std::nullopt},
        {"after another key", {other, identifier}, kIdentifier},
        {"number", {number}, std::nullopt},
        {"number first", {number, identifier}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file(std::string(c.name) + ".mov");
        ASSERT_TRUE(test::writeMovieWithMetadata(source, path, c.items)) << c.name;
        EXPECT_EQ(Converter4Video::initWithPath(path)->readAssetIdentifier(), c.expected) << c.name;
    }
    // A movie that does not exist gives no identifier, the same answer as a movie without one.
    EXPECT_EQ(Converter4Video::initWithPath(folder.file("missing.mov"))->readAssetIdentifier(), std::nullopt);
}

// Nothing exists at this path, so building the converter and asking for its asset must work
// without a readable file. Comparing asset() with itself shows that repeated calls hand out the
// same object.
TEST_F(Converter4VideoTest, KeepsItsPathAndOneAsset) {
    const auto converter = Converter4Video::initWithPath("/nowhere/clip.mov");
    EXPECT_EQ(converter->path(), "/nowhere/clip.mov");
    EXPECT_EQ(converter->asset(), converter->asset());
    EXPECT_EQ(converter->asset()->url().path(), "/nowhere/clip.mov");
    EXPECT_EQ(converter->kKeyContentIdentifier, "com.apple.quicktime.content.identifier");
    EXPECT_EQ(converter->kKeyStillImageTime, "com.apple.quicktime.still-image-time");
    EXPECT_EQ(converter->kKeySpaceQuickTimeMetadata, "mdta");
}

// Filled by the completion on whatever thread it runs and read by the test, hence the mutex.
// Completions are counted rather than flagged, so that a second call would show.
struct WriteOutcome {
    std::mutex mutex;
    int calls = 0;
    bool success = false;
    std::optional<Error> error;
    bool onMainThread = false;
    bool onCallingThread = false;
};

// Starts a write from a thread of its own and runs the main queue until the completion came.
std::shared_ptr<WriteOutcome> write(const std::string& source, const std::string& destination,
                                    const Url& metaURL) {
    auto outcome = std::make_shared<WriteOutcome>();
    // Starting from a thread that is not the main one keeps three cases apart: a completion inside
    // the call, one on the main thread, and one on some other thread.
    std::thread caller([&] {
        const auto callingThread = std::this_thread::get_id();
        // The converter is a temporary that the caller drops when this statement ends, so a write
        // still in progress must not depend on the caller keeping it. The completion shares
        // ownership of the outcome for the same reason.
        Converter4Video::initWithPath(source)->writeWithDest(
            destination, kIdentifier, metaURL,
            [outcome, callingThread](bool success, std::optional<Error> error) {
                std::lock_guard lock(outcome->mutex);
                ++outcome->calls;
                outcome->success = success;
                outcome->error = error;
                outcome->onMainThread = DispatchQueue::isMainThread();
                outcome->onCallingThread = std::this_thread::get_id() == callingThread;
            });
    });
    // After the join writeWithDest has returned, so the references the thread captured are no
    // longer in use. A completion may still be on its way, which the loop below waits for.
    caller.join();
    EXPECT_TRUE(MainRunLoop::runUntil(
        [&] {
            std::lock_guard lock(outcome->mutex);
            return outcome->calls > 0;
        },
        std::chrono::minutes(2)));
    return outcome;
}

TEST_F(Converter4VideoTest, RewritesAsHevcWithTheIdentifierAndEveryTemplateMetadataTrack) {
    const std::string source = clip("source.mov", 160, 96);
    // A quarter turn: a point (x, y) goes to (96 - y, x). The shift by 96, the height of the clip,
    // brings the turned picture back to non-negative coordinates, so 160x96 is shown as 96x160.
    ASSERT_TRUE(test::setVideoTrackMatrix(source, AffineTransform{0, 1, -1, 0, 96, 0}));
    const std::string templatePath = folder.file("template.mov");
    // In units of 1/600 s the first track starts at 300/600 = 0.5 s and lasts 20/600 = 0.033333 s,
    // the second starts at 150/600 = 0.25 s and lasts 30/600 = 0.05 s. The ffprobe lines expected
    // below follow from these values.
    ASSERT_TRUE(test::writeTemplateMovie(
        templatePath, Time::make(1, 1),
        {{"mdta/com.apple.quicktime.still-image-time", -1, Time::make(300, 600), Time::make(20, 600)},
         {"mdta/app.korvane.test.marker", 7, Time::make(150, 600), Time::make(30, 600)}}));
    const std::string destination = folder.file("live0.mov");

    const auto outcome = write(source, destination, Url::fileURLWithPath(templatePath));
    ASSERT_TRUE(outcome->success) << outcome->error.value_or(Error()).localizedDescription();
    EXPECT_FALSE(outcome->error);
    EXPECT_FALSE(outcome->onMainThread) << "success comes on the writer's completion thread";

    const std::string streams = test::probeStreams(destination);
    // The coded size stays 160x96 because the turn must remain in the track's matrix and not be
    // drawn into the pictures; the rotation is checked separately below.
    EXPECT_NE(streams.find("codec_type=video|codec_tag_string=hvc1|width=160|height=96"), std::string::npos)
        << streams;
    EXPECT_NE(streams.find("nb_frames=15"), std::string::npos) << streams;
    // The template's two tracks, each with its one sample at its own time; nothing else.
    EXPECT_NE(streams.find(
                  "codec_type=data|codec_tag_string=mebx|start_time=0.500000|duration=0.033333|nb_frames=1"),
              std::string::npos)
        << streams;
    EXPECT_NE(streams.find(
                  "codec_type=data|codec_tag_string=mebx|start_time=0.250000|duration=0.050000|nb_frames=1"),
              std::string::npos)
        << streams;
    // One video stream and two metadata streams. The template has a video track of its own, which
    // must not come along.
    EXPECT_EQ(test::countOf(streams, "codec_type="), 3) << streams;
    EXPECT_EQ(test::decodeComplaints(destination), "");
    const std::string rotation =
        runCommand(
            "ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 " +
            shellQuote(destination))
            .output;
    EXPECT_NE(rotation.find("-90"), std::string::npos) << rotation;

    const std::string identifiers =
        runCommand("exiftool -a -s3 -ContentIdentifier " + shellQuote(destination)).output;
    // With -a exiftool also lists duplicates, so the exact comparison fails if the identifier was
    // written twice.
    EXPECT_EQ(identifiers, std::string(kIdentifier) + "\n");
    // The still image time lies in a timed track, not in the movie header, so exiftool needs -ee
    // to look into the embedded samples.
    EXPECT_NE(runCommand("exiftool -ee -s3 -StillImageTime " + shellQuote(destination)).output.find("-1"),
              std::string::npos);
    EXPECT_EQ(Converter4Video::initWithPath(destination)->readAssetIdentifier(),
              std::optional<std::string>(kIdentifier));

    // Sample for sample the template's own bytes.
    auto samples = [](const std::string& file) {
        // Collects the raw bytes of all metadata samples in a movie. Every output is added before
        // startReading(), then each one is drained in turn.
        std::vector<std::vector<std::uint8_t>> result;
        auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(file)));
        EXPECT_TRUE(reader);
        std::vector<AssetReaderTrackOutputPtr> outputs;
        for (const auto& track : (*reader)->asset()->tracksWithMediaType(MediaType::Metadata)) {
            outputs.push_back(AssetReaderTrackOutput::make(track, std::nullopt));
            (*reader)->addOutput(outputs.back());
        }
        EXPECT_TRUE((*reader)->startReading());
        for (const auto& output : outputs) {
            while (auto buffer = output->copyNextSampleBuffer()) {
                result.push_back(buffer->data());
            }
        }
        // Sorting makes the comparison independent of the order in which the two movies list their
        // tracks.
        std::sort(result.begin(), result.end());
        return result;
    };
    const auto copied = samples(destination);
    // Without this count two empty results would compare as equal.
    EXPECT_EQ(copied.size(), 2U);
    EXPECT_EQ(copied, samples(templatePath));
    // The count is read at the end, so a second completion that arrived during the checks above
    // would be noticed.
    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->calls, 1);
}

// The hashes of the first video stream's coded pictures, in order (ffmpeg's framemd5 of a copy).
std::vector<std::string> videoPacketHashes(const std::string& path) {
    // With -c copy the packets are hashed as stored, without decoding. Equal lists thus mean
    // identical coded data, where an encoder run would give other hashes even for similar
    // pictures.
    const auto result =
        runCommand("ffmpeg -v error -i " + shellQuote(path) + " -map 0:v:0 -c copy -f framemd5 -");
    std::vector<std::string> hashes;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // Lines that begin with # are framemd5's header. In the others the hash is the last field,
        // after the final comma.
        if (!line.empty() && line[0] != '#') {
            hashes.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return hashes;
}

TEST_F(Converter4VideoTest, HevcVideoIsCopiedSampleForSample) {
    test::ClipOptions options;
    // The clip is HEVC from the start, tagged hvc1, so the converter has no need to encode it
    // again.
    options.codec =
        "-c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p -x265-params log-level=error";
    const std::string source = folder.file("hevc.mov");
    ASSERT_TRUE(test::makeColourClip(source, options));
    const std::string templatePath = folder.file("template.mov");
    ASSERT_TRUE(test::writeTemplateMovie(
        templatePath, Time::make(1, 1),
        {{"mdta/com.apple.quicktime.still-image-time", -1, Time::make(300, 600), Time::make(20, 600)}}));
    const std::string destination = folder.file("live0.mov");

    const auto outcome = write(source, destination, Url::fileURLWithPath(templatePath));
    ASSERT_TRUE(outcome->success) << outcome->error.value_or(Error()).localizedDescription();
    const auto copied = videoPacketHashes(destination);
    // A failed ffmpeg run gives an empty list, so the expected fifteen pictures are checked before
    // the two lists are compared.
    EXPECT_EQ(copied.size(), 15U);
    EXPECT_EQ(copied, videoPacketHashes(source));
    EXPECT_EQ(test::decodeComplaints(destination), "");
    EXPECT_EQ(Converter4Video::initWithPath(destination)->readAssetIdentifier(),
              std::optional<std::string>(kIdentifier));
}

// The template path points to a file that was not made. The completion must come exactly once,
// from within writeWithDest itself, and before anything is created at the destination.
TEST_F(Converter4VideoTest, AMissingTemplateFailsAtOnceOnTheCallingThread) {
    const std::string source = clip("source.mov");
    const std::string destination = folder.file("live0.mov");
    const auto outcome = write(source, destination, Url::fileURLWithPath(folder.file("metadata.mov")));
    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->success);
    ASSERT_TRUE(outcome->error);
    // The message has to name the missing template, so that the error tells which of the two input
    // files was at fault.
    EXPECT_NE(outcome->error->localizedDescription().find("metadata.mov"), std::string::npos)
        << outcome->error->localizedDescription();
    EXPECT_TRUE(outcome->onCallingThread);
    EXPECT_FALSE(FileManager::fileExistsAtPath(destination));
}

}  // namespace
}  // namespace korvane
