/*
 * Rewrites small sources with LivePhoto::writeTaggedMovie and examines the movie that results: its
 * identifier, still-image time, streams, sound and orientation. Tests that expect a movie go
 * through rewrite(), which blocks until the first completion and hands back what the callbacks
 * reported. Those that expect none call the function directly, since they need the coding setting
 * or must see that the completion comes before the call returns. The outputs are judged by
 * exiftool, ffprobe and ffmpeg as well as by the program's own readers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>

#include "generation/AssetInspection.h"
#include "generation/LivePhoto.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

struct RewriteOutcome {
    std::optional<Url> movie;
    int completions = 0;
    std::vector<double> progress;
    // The label of the queue each progress call ran on, at the same index as its fraction above.
    std::vector<std::string> progressQueues;
};

// Runs one rewrite and waits for its completion (and a moment more, to catch a second one).
RewriteOutcome rewrite(const std::string& identifier, const std::string& source,
                       const std::string& destination) {
    // The outcome and its mutex are shared with the callbacks, so a second completion that comes
    // after this function has returned still finds both alive.
    auto outcome = std::make_shared<RewriteOutcome>();
    auto mutex = std::make_shared<std::mutex>();
    std::promise<void> done;
    LivePhoto::shared().writeTaggedMovie(
        identifier, Url::fileURLWithPath(source), Url::fileURLWithPath(destination),
        [=](double fraction) {
            std::lock_guard lock(*mutex);
            outcome->progress.push_back(fraction);
            outcome->progressQueues.push_back(DispatchQueue::currentLabel());
        },
        [=, &done](std::optional<Url> movie) {
            std::lock_guard lock(*mutex);
            outcome->movie = movie;
            // A promise can be set once; a second set_value would throw, and by then the promise
            // on the stack may be gone. Later completions are therefore just counted.
            if (++outcome->completions == 1)
                done.set_value();
        });
    done.get_future().wait();
    // The callbacks run on other queues, so the copy for the caller is made under the same lock
    // they take.
    std::lock_guard lock(*mutex);
    return *outcome;
}

std::string exif(const std::string& args, const std::string& path) {
    // The arguments go in unquoted so that several options can be passed together. The newline at
    // the end stays, and callers that compare the whole output add it to the expected text.
    return runCommand("exiftool -s3 " + args + " " + shellQuote(path)).output;
}

class TaggedMovieTest : public ::testing::Test {
protected:
    std::string source(const std::string& name, bool withAudio, int frames = 30) {
        test::ClipOptions options;
        options.width = 320;
        options.height = 240;
        options.frames = frames;
        if (withAudio) {
            options.extra =
                "-f lavfi -i sine=frequency=440:duration=" + std::to_string(frames / 30.0) + " -c:a aac";
        }
        // With a movie timescale of 600, a clip of 30 frames lasts 600/600 s and its middle can be
        // compared exactly.
        options.codec += " -movie_timescale 600";
        std::string path = dir.file(name);
        EXPECT_TRUE(test::makeColourClip(path, options));
        return path;
    }
    test::TemporaryDirectory dir;
    const std::string identifier = "0B8F2C1E-6D3A-4F7B-9C2D-5E4A3B2C1D0E";
};

TEST_F(TaggedMovieTest, RewritesIntoTheMotionHalfOfALivePhoto) {
    const std::string in = source("source.mov", true);
    const std::string out = dir.file(identifier + ".mov");
    RewriteOutcome outcome = rewrite(identifier, in, out);
    ASSERT_TRUE(outcome.movie);
    EXPECT_EQ(outcome.movie->path(), out);
    EXPECT_EQ(outcome.completions, 1);

    // Progress: 1/F, 2/F, ... on the video queue.
    ASSERT_EQ(outcome.progress.size(), 30u);
    // There is one call for each of the 30 frames, and they come in order: the first reports 1/30,
    // the last 30/30.
    for (std::size_t i = 0; i < outcome.progress.size(); ++i) {
        EXPECT_DOUBLE_EQ(outcome.progress[i], static_cast<double>(i + 1) / 30.0);
        EXPECT_EQ(outcome.progressQueues[i], "videoWriterInputQueue");
    }

    // Independent judges: the identifier item, the still-image time, the streams.
    EXPECT_EQ(exif("-Keys:ContentIdentifier", out), identifier + "\n");
    EXPECT_NE(exif("-ee -StillImageTime", out).find("0"), std::string::npos);
    auto streams =
        runCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height -of csv=p=0 " +
                   shellQuote(out));
    EXPECT_EQ(streams.exitCode, 0);
    // The picture keeps its size and is H.264, and the sound is AAC as in the source.
    EXPECT_NE(streams.output.find("h264,video,320,240"), std::string::npos) << streams.output;
    EXPECT_NE(streams.output.find("aac,audio"), std::string::npos) << streams.output;
    EXPECT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(out) + " -f null -").output, "");

    // The audio is copied bit for bit.
    auto audioHashes = [](const std::string& path) {
        // With -c copy nothing is decoded, so the hashes are of the stored packets, one line each.
        // The lines starting with # are a header about the file and not its sound, so grep drops
        // them.
        return runCommand("ffmpeg -v error -i " + shellQuote(path) +
                          " -map 0:a -c copy -f framemd5 - | grep -v '^#'")
            .output;
    };
    EXPECT_EQ(audioHashes(out), audioHashes(in));

    // Our own reader agrees: the still frame at half the duration, one estimated frame long.
    AssetPtr written = Asset::make(Url::fileURLWithPath(out));
    auto stillTime = readStillImageTime(written);
    ASSERT_TRUE(stillTime);
    // The 30 frames last 600/600 s, and half of that is 300/600.
    EXPECT_EQ(*stillTime, Time::make(300, 600));
}

// An MPEG-4 file may describe sound that QuickTime players cannot decode; copying its sample entry
// would make a movie with sound nobody hears, so it is encoded as AAC as well.
TEST_F(TaggedMovieTest, SoundWithoutAQuickTimeCodecIsEncodedAsAac) {
    // Both encoders put sound into an .mp4 file. -strict -2 lets ffmpeg use features it counts as
    // experimental.
    const struct {
        const char* name;
        const char* encoder;
    } cases[] = {{"opus.mp4", "-c:a libopus"}, {"flac.mp4", "-c:a flac -strict -2"}};
    for (const auto& c : cases) {
        test::ClipOptions options;
        options.frames = 30;
        // The tone is made at 48000 Hz, and the encoded sound must keep that rate.
        options.extra =
            std::string("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ") + c.encoder;
        const std::string in = dir.file(c.name);
        ASSERT_TRUE(test::makeColourClip(in, options)) << c.name;
        const std::string out = dir.file(std::string(c.name) + ".mov");
        RewriteOutcome outcome = rewrite(identifier, in, out);
        ASSERT_TRUE(outcome.movie) << c.name;
        const auto audio = [](const std::string& path, const std::string& fields) {
            // This looks at the first audio stream alone and prints bare values, so a movie
            // without sound gives empty text and fails the comparison.
            return runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=" + fields +
                              " -of csv=p=0 " + shellQuote(path))
                .output;
        };
        EXPECT_EQ(audio(out, "codec_name,codec_tag_string,sample_rate"), "aac,mp4a,48000\n") << c.name;
        // As long as the source's sound, within one AAC frame (21 ms).
        EXPECT_NEAR(std::stod("0" + audio(out, "duration")), std::stod("0" + audio(in, "duration")), 0.025)
            << c.name;
        // This decodes the whole movie and throws the result away. ffmpeg reports errors on the
        // error stream, which 2>&1 brings into the text compared, so silence means that every
        // stream decoded.
        EXPECT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "")
            << c.name;
    }
}

TEST_F(TaggedMovieTest, SourceWithoutAudioAfterOneWithAudio) {
    // Both rewrites use the one shared LivePhoto. This first one has sound, so anything kept from
    // it would show up in the second movie.
    ASSERT_TRUE(rewrite(identifier, source("with.mov", true), dir.file("first.mov")).movie);
    RewriteOutcome outcome = rewrite(identifier, source("without.mov", false), dir.file("second.mov"));
    ASSERT_TRUE(outcome.movie);
    auto types = runCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                            shellQuote(dir.file("second.mov")));
    // The data stream is the timed metadata with the still-image time. An audio line here would
    // mean that a track was set up for sound the source does not have.
    EXPECT_EQ(types.output, "video\ndata\n");
}

TEST_F(TaggedMovieTest, KeepsTheSourceOrientation) {
    const std::string in = source("portrait.mov", false);
    ASSERT_TRUE(test::setVideoTrackMatrix(in, AffineTransform{0, 1, -1, 0, 240, 0}));
    ASSERT_TRUE(rewrite(identifier, in, dir.file("turned.mov")).movie);
    auto track =
        Asset::make(Url::fileURLWithPath(dir.file("turned.mov")))->tracksWithMediaType(MediaType::Video)[0];
    EXPECT_EQ(track->preferredTransform(), (AffineTransform{0, 1, -1, 0, 240, 0}));
    // The stored size remains 320x240: the frames are not turned, and the upright view comes from
    // the matrix alone.
    EXPECT_EQ(track->naturalSize(), (Size{320, 240}));
}

// A source cut short must not become a shorter or broken movie. FFmpeg reads a QuickTime movie
// whose last samples lie past its end, or a Matroska file cut between clusters, to an early end
// without an error: what was read falls short of the length the tracks declare. Copied or
// encoded, no movie, and the console says how much is missing.
TEST_F(TaggedMovieTest, ASourceCutShortGivesNoMovie) {
    // The movie header in front, as a phone or a web download writes it, so the cut leaves it whole.
    const std::string made = source("made.mov", true, 90);
    const std::string mov = dir.file("whole.mov");
    const std::string mkv = dir.file("whole.mkv");
    // Both containers get the same streams by copying, so the two cases differ in the file format
    // and not in picture or sound.
    for (const auto& [container, options] : {std::pair{mov, "-movflags +faststart"}, std::pair{mkv, ""}}) {
        ASSERT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(made) + " -c copy " + options + " " +
                             shellQuote(container))
                      .exitCode,
                  0);
    }
    const struct {
        std::string whole;
        std::string cut;
    } cases[] = {{mov, dir.file("cut.mov")}, {mkv, dir.file("cut.mkv")}};
    for (const auto& c : cases) {
        const std::string bytes = test::readFile(c.whole);
        // The first 60 % of the bytes are kept: 1000 bytes would become 600. Multiplying before
        // dividing keeps the whole-number arithmetic from rounding 6 / 10 down to 0.
        test::writeFile(c.cut, bytes.substr(0, bytes.size() * 6 / 10));
        // The shortfall has to be noticed on both routes, when samples are copied and when they
        // are encoded again.
        for (const SourceCoding coding : {SourceCoding::Keep, SourceCoding::Reencode}) {
            SCOPED_TRACE(c.cut + (coding == SourceCoding::Keep ? " kept" : " encoded"));
            // The four runs share this name. As each one is checked to leave no file, a file found
            // later belongs to the run just made.
            const std::string out = dir.file("out.mov");
            test::ConsoleCapture console;
            std::promise<std::optional<Url>> done;
            LivePhoto::shared().writeTaggedMovie(
                identifier, Url::fileURLWithPath(c.cut), Url::fileURLWithPath(out), nullptr,
                [&done](std::optional<Url> movie) { done.set_value(movie); }, PairSettings{coding});
            // Getting the value waits for the completion, so the checks on the file and the
            // console come after the work has ended, and the promise outlives the callback's use
            // of it.
            EXPECT_FALSE(done.get_future().get());
            EXPECT_FALSE(std::ifstream(out).good());
            const auto lines = console.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                // The message must start with the reason and name the declared length, 90 frames
                // or 3.0 s. The missing amount stands between the two and is not compared, as it
                // depends on where the cut falls.
                return line.rfind("the movie is cut short: ", 0) == 0 &&
                       line.find(" of its 3.0 s are missing") != std::string::npos;
            })) << ::testing::PrintToString(lines);
        }
    }
}

TEST_F(TaggedMovieTest, NoVideoOrBadSourceCompletesOnceWithNothingOnTheCallingThread) {
    const std::string audioOnly = dir.file("audio.m4a");
    ASSERT_EQ(
        runCommand("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a aac " + shellQuote(audioOnly)).exitCode,
        0);
    test::writeFile(dir.file("garbage.mov"), "not a movie at all");
    // Three kinds of failure: sound without a picture, bytes that are no movie, and a file that
    // does not exist.
    for (const std::string& in : {audioOnly, dir.file("garbage.mov"), dir.file("missing.mov")}) {
        // Plain local variables are enough here, because the completion runs on this thread before
        // writeTaggedMovie returns; the count is checked without any waiting.
        int calls = 0;
        bool onCallingThread = false;
        LivePhoto::shared().writeTaggedMovie(identifier, Url::fileURLWithPath(in),
                                             Url::fileURLWithPath(dir.file("x.mov")), nullptr,
                                             [&](std::optional<Url> movie) {
                                                 ++calls;
                                                 // The test body runs on the main thread, so being
                                                 // there stands for being on the caller's thread.
                                                 onCallingThread = DispatchQueue::isMainThread();
                                                 EXPECT_FALSE(movie);
                                             });
        EXPECT_EQ(calls, 1) << in;
        EXPECT_TRUE(onCallingThread);
        // A refused source must not leave an empty or partial file at the destination.
        EXPECT_FALSE(std::ifstream(dir.file("x.mov")).good());
    }
}

}  // namespace
}  // namespace korvane
