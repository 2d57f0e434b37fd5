// Export sessions judged with ffprobe and ffmpeg: a re-encoded window of a clip with its audio
// (cut at exact frames), a composition of held slices, a retimed composition keeping every frame,
// passthrough copies that keep every sample bit for bit, the movie header placed for network
// use, and failures and cancelling that end once with no file left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/ExportSession.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::ClipOptions;
using test::runCommand;
using test::shellQuote;

// Exports small generated movies and judges the finished files from outside, with command-line
// tools and a small box parser. A test writes its source into a temporary directory, sets up an
// ExportSession completely, and then starts it, usually through exportAndWait, which turns the
// main run loop until the completion has run. picturesOf decodes the result to raw pixels and
// names each picture by the index in its colour and the corner its marker is in. The later tests
// turn to how a session ends: its status, its error, the number of completions and what is left in
// the directory.
struct Picture {
    int index;
    double time;
    int markerCorner;
};

// Returns the text as printed, line ends included, which is why callers compare with strings such
// as \"h264\\n\". The exit code is not looked at, so a probe that fails shows up as text that does
// not match.
std::string probe(const std::string& arguments, const std::string& path) {
    return runCommand("ffprobe -v error " + arguments + " " + shellQuote(path)).output;
}

// The csv option p=0 drops the section name, so the number comes first in the output and atof can
// read it. Text that does not start with a number gives 0, which picturesOf turns into a test
// failure for the width and height.
double probeNumber(const std::string& arguments, const std::string& path) {
    return std::atof(probe(arguments + " -of csv=p=0", path).c_str());
}

// Every picture of the first video stream as ffmpeg decodes it, with its presentation time.
std::vector<Picture> picturesOf(const std::string& path, const std::string& scratch) {
    const int width = static_cast<int>(probeNumber("-select_streams v:0 -show_entries stream=width", path));
    const int height = static_cast<int>(probeNumber("-select_streams v:0 -show_entries stream=height", path));
    std::vector<double> times;
    std::istringstream lines(probe("-select_streams v:0 -show_entries frame=pts_time -of csv=p=0", path));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {  // side data of a frame prints an empty line of its own
            times.push_back(std::atof(line.c_str()));
        }
    }
    // ffprobe reports the stored width and height, so -noautorotate is needed: a 64 × 48 clip with
    // a quarter turn would otherwise be written as 48 × 64 and its rows cut at the wrong places.
    // The passthrough frame mode stops ffmpeg from repeating or dropping pictures to even out the
    // rate, which keeps one picture for each time listed above.
    const auto decoded =
        runCommand("ffmpeg -v error -y -noautorotate -i " + shellQuote(path) +
                   " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgra " + shellQuote(scratch));
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    const std::string bytes = test::readFile(scratch);
    // Four bytes for each BGRA pixel, so a 64 × 48 picture takes 12288 bytes.
    const std::size_t frameSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<Picture> pictures;
    // The copy below reads one whole picture for each time, so the byte count has to fit exactly.
    // If it does not, the list comes back empty and the caller's check of the picture count fails
    // too.
    if (width <= 0 || height <= 0 || bytes.size() != frameSize * times.size()) {
        ADD_FAILURE() << "ffmpeg gave " << bytes.size() << " bytes for " << times.size() << " frames";
        return pictures;
    }
    for (std::size_t i = 0; i < times.size(); ++i) {
        auto picture = PixelBuffer::create(width, height, PixelFormat::BGRA32).value();
        // Rows are copied one at a time because the raw file is tightly packed, while a pixel
        // buffer may have padding at the end of each row.
        for (int y = 0; y < height; ++y) {
            std::memcpy(picture->row(y),
                        bytes.data() + i * frameSize + static_cast<std::size_t>(y * width) * 4,
                        static_cast<std::size_t>(width) * 4);
        }
        pictures.push_back(Picture{test::frameIndexOf(*picture), times[i], test::markerCorner(*picture)});
    }
    return pictures;
}

// The frame-by-frame checksums of the chosen streams, copied without decoding. Without
// `withDurations` the duration column is left out: the container's edit list, not the sample,
// decides how long the last audio packet is reported to last.
std::string frameChecksums(const std::string& path, const std::string& streams, bool withDurations = true) {
    // With -c copy the checksums are taken over the compressed packets, so equal text means equal
    // bytes as well as equal timestamps, in the same order.
    const auto result =
        runCommand("ffmpeg -v error -i " + shellQuote(path) + " " + streams + " -c copy -f framemd5 -");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    if (withDurations) {
        return result.output;
    }
    std::istringstream lines(result.output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) {
            columns.push_back(field);
        }
        // A packet line holds stream, dts, pts, duration, size and checksum, so index 3 is the
        // duration. Header lines start with # and are kept whole.
        if (line.rfind('#', 0) != 0 && columns.size() >= 6) {
            columns.erase(columns.begin() + 3);
        }
        // Each rebuilt line ends in an extra comma. That does no harm as long as both sides of a
        // comparison come from this function with the same setting.
        for (const auto& column : columns) {
            kept += column + ",";
        }
        kept += "\n";
    }
    return kept;
}

// The four-character types of the top-level boxes, in file order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    const std::string bytes = test::readFile(path);
    std::vector<std::string> types;
    std::size_t offset = 0;
    // A box starts with a big-endian 32-bit size, which counts the header too, and a
    // four-character type. Adding the size to the offset therefore lands on the next box: a
    // 20-byte first box puts the second at offset 20.
    while (offset + 8 <= bytes.size()) {
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            size = (size << 8) | static_cast<unsigned char>(bytes[offset + i]);
        }
        types.push_back(bytes.substr(offset + 4, 4));
        // A size of 1 says that the real size follows the type as a 64-bit number, as large media
        // data needs.
        if (size == 1 && offset + 16 <= bytes.size()) {
            size = 0;
            for (std::size_t i = 8; i < 16; ++i) {
                size = (size << 8) | static_cast<unsigned char>(bytes[offset + i]);
            }
        }
        // A size of 0 means the box runs to the end of the file, so nothing follows it. Other
        // values below 8 cannot even cover the header. Stopping here also keeps the loop from
        // standing still; the type has already been recorded.
        if (size < 8) {
            break;
        }
        offset += size;
    }
    return types;
}

// Gives boxes.size() when the type is absent, so callers check against that before they compare
// two positions.
std::size_t positionOf(const std::vector<std::string>& boxes, const std::string& type) {
    return static_cast<std::size_t>(std::find(boxes.begin(), boxes.end(), type) - boxes.begin());
}

// Runs an export and waits for its completion; answers how often the completion ran by the time
// the session reported its end.
int exportAndWait(const ExportSessionPtr& session) {
    // The completion owns a share of the counter, so a completion that comes after the wait has
    // timed out still has something valid to count in. In that case the function reports a failure
    // and answers 0.
    auto calls = std::make_shared<std::atomic<int>>(0);
    session->exportAsynchronously([calls] { ++*calls; });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return calls->load() > 0; }, std::chrono::seconds(120)));
    return calls->load();
}

// Null for an asset without a video track, so a test can assert on it instead of reading the front
// of an empty list.
AssetTrackPtr firstVideoTrack(const AssetPtr& asset) {
    const auto tracks = asset->tracksWithMediaType(MediaType::Video);
    return tracks.empty() ? nullptr : tracks.front();
}

// Outputs go into the same directory as the sources. Tests that list the directory therefore see
// whatever an export leaves behind next to its result.
class ExportSessionTest : public ::testing::Test {
protected:
    std::string output(const std::string& name) const { return m_directory.file(name); }

    test::TemporaryDirectory m_directory;
};

// A window of a 10 s clip at 8 fps, key frames every 10 frames: the frame on screen at the
// window's start opens the movie (for what is left of it), and the window's frames follow.
struct WindowCase {
    const char* name;
    // Both in seconds of the source clip.
    double start, end;
    int firstIndex;  // the frame on screen at `start`
    std::size_t frames;
    // The encoder gives the last frame a whole frame's duration, so a window that ends inside
    // a frame may end up to a frame late or early.
    double durationTolerance;
};

// Runs the same export for a window that starts on a frame and for one that starts inside a frame.
class WindowTest : public ExportSessionTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, ReencodesTheWindowWithItsAudio) {
    const WindowCase& param = GetParam();
    const std::string source = m_directory.file("ten.mov");
    ClipOptions options;
    options.fps = 8;
    options.frames = 80;
    // Adds a tone as a second input, as long as the 80 frames at 8 fps, so the window can be cut
    // from both tracks.
    options.extra = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -c:a aac";
    ASSERT_TRUE(test::makeColourClip(source, options));
    auto asset = Asset::make(Url::fileURLWithPath(source));
    auto session = ExportSession::make(asset, ExportPreset::HighestQuality);
    ASSERT_TRUE(session);
    const std::string destination = output("window.mp4");
    session->setOutputURL(Url::fileURLWithPath(destination));
    session->setOutputFileType(FileType::MPEG4);
    // The timescale of 600 holds every bound exactly, for example 3.45 s as 2070.
    session->setTimeRange(TimeRange::fromTimeToTime(Time::makeWithSeconds(param.start, 600),
                                                    Time::makeWithSeconds(param.end, 600)));
    EXPECT_EQ(exportAndWait(session), 1);
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->localizedDescription() : "");
    EXPECT_FLOAT_EQ(session->progress(), 1.0F);

    const double length = param.end - param.start;
    EXPECT_NE(probe("-show_entries format=format_name -of csv=p=0", destination).find("mp4"),
              std::string::npos);
    EXPECT_EQ(probe("-select_streams v -show_entries stream=codec_name -of csv=p=0", destination), "h264\n");
    EXPECT_EQ(probe("-select_streams a -show_entries stream=codec_name -of csv=p=0", destination), "aac\n");
    EXPECT_NEAR(probeNumber("-select_streams v -show_entries stream=duration", destination), length,
                param.durationTolerance);
    // The audio gets some room because AAC is coded in packets of 1024 samples, about 23 ms at
    // 44100 Hz, and so cannot end at an arbitrary time.
    EXPECT_NEAR(probeNumber("-select_streams a -show_entries stream=duration", destination), length, 0.05);
    const auto pictures = picturesOf(destination, m_directory.file("frames.raw"));
    ASSERT_EQ(pictures.size(), param.frames);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const int index = param.firstIndex + static_cast<int>(i);
        EXPECT_EQ(pictures[i].index, index);
        // The opening picture is moved to 0 even if it began before the window; the others keep
        // their distance from the start. With a start of 3.45 s, frame 27 is shown at 0 and frame
        // 28 follows at 28/8 - 3.45 = 0.05 s.
        EXPECT_NEAR(pictures[i].time, i == 0 ? 0.0 : index / 8.0 - param.start, 0.002);
    }
}

// One second late in a clip with one key frame: every picture before it is decoded first, which is
// most of the work, so progress moves through those too, rising. Whether the export cuts the
// second out of the clip, or exports a copy whose edit hides the pictures before it.
TEST_F(ExportSessionTest, ProgressCountsThePicturesDecodedToReachTheWindow) {
    const std::string source = m_directory.file("onegop.mov");
    ClipOptions options;
    options.fps = 8;
    options.frames = 80;
    // The key frame interval of 1000 is far above the 80 frames, so only the first picture is a
    // key frame and decoding has to begin there.
    options.codec = "-c:v libx264 -preset ultrafast -g 1000 -bf 2 -pix_fmt yuv420p";
    ASSERT_TRUE(test::makeColourClip(source, options));
    // From 8.5 to 9.5 s, which at 8 fps is frames 68 to 75.
    const TimeRange lateSecond = TimeRange::fromTimeToTime(Time::make(17, 2), Time::make(19, 2));
    const std::string hiding = output("hiding.mov");
    // A passthrough export has to keep the pictures the window depends on, and its edit hides
    // them. That makes it the second source for the loop below, so it must have completed first.
    auto copy = ExportSession::make(Asset::make(Url::fileURLWithPath(source)), ExportPreset::Passthrough);
    copy->setOutputURL(Url::fileURLWithPath(hiding));
    copy->setTimeRange(lateSecond);
    EXPECT_EQ(exportAndWait(copy), 1);
    ASSERT_EQ(copy->status(), ExportSession::Status::Completed);

    // The invalid range marks the source to be exported whole: its own edit already limits it to
    // the window, so setTimeRange is not called for it.
    for (const auto& [path, range] :
         {std::pair{source, lateSecond}, std::pair{hiding, TimeRange::invalid()}}) {
        SCOPED_TRACE(path);
        auto session =
            ExportSession::make(Asset::make(Url::fileURLWithPath(path)), ExportPreset::HighestQuality);
        ASSERT_TRUE(session);
        session->setOutputURL(Url::fileURLWithPath(path + ".out.mp4"));
        session->setOutputFileType(FileType::MPEG4);
        if (range.isValid()) {
            session->setTimeRange(range);
        }
        // The handler may run on another thread than the test, so both the writes and the later
        // checks take the lock.
        std::mutex mutex;
        std::vector<float> told;
        session->setProgressHandler([&](float fraction) {
            std::lock_guard lock(mutex);
            told.push_back(fraction);
        });
        EXPECT_EQ(exportAndWait(session), 1);
        ASSERT_EQ(session->status(), ExportSession::Status::Completed);
        std::lock_guard lock(mutex);
        // 68 pictures before the window (23 of them references, which come in rising order), 8 in
        // it: a report for each rising picture read or coded, where the window alone gives at
        // most 16.
        EXPECT_GE(told.size(), 30U);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        ASSERT_FALSE(told.empty());
        // A first report below 0.05 shows that progress begins during the run-up. If only the
        // window counted, the first of its 8 pictures would already stand for about an eighth of
        // the reading.
        EXPECT_LT(told.front(), 0.05F);
        EXPECT_GT(told.back(), 0.9F);
    }
}

// From 3.5 to 6.5 s at 8 fps is frames 28 to 51, 24 in all. From 3.45 s the picture on screen is
// frame 27 (3.45 * 8 = 27.6) and the last is 51, which makes 25. The second tolerance is just over
// one frame of 0.125 s, as that window ends inside a frame.
INSTANTIATE_TEST_SUITE_P(Windows, WindowTest,
                         ::testing::Values(WindowCase{"Middle3Of10", 3.5, 6.5, 28, 24, 0.01},
                                           WindowCase{"BetweenFrames", 3.45, 6.45, 27, 25, 0.126}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ExportSessionTest, ExportsAHeldSliceCompositionFrameByFrame) {
    const std::string source = m_directory.file("two.mov");
    ClipOptions options;
    options.frames = 60;
    ASSERT_TRUE(test::makeColourClip(source, options));
    const std::string still = m_directory.file("still.mov");
    ClipOptions stillOptions;
    stillOptions.frames = 30;  // one second; its first frame is index 0 with the marker
    ASSERT_TRUE(test::makeColourClip(still, stillOptions));
    const auto sourceTrack = firstVideoTrack(Asset::make(Url::fileURLWithPath(source)));
    const auto stillTrack = firstVideoTrack(Asset::make(Url::fileURLWithPath(still)));
    auto composition = MutableComposition::make();
    auto video = composition->addMutableTrack(MediaType::Video, 0);
    ASSERT_TRUE(
        video->insertTimeRange(TimeRange::make(Time::zero(), Time::make(2, 1)), sourceTrack, Time::zero()));
    // The source's frame 10 held for 15 slices in front of it.
    for (int i = 0; i < 15; ++i) {
        // Each insert takes the same thirtieth of a second from the source and pushes the source
        // itself back by as much. The slices stay separate segments, so the export has to show
        // frame 10 fifteen times and not as one long picture.
        ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::make(10, 30), Time::make(1, 30)),
                                           sourceTrack, Time::make(i, 30)));
    }
    ASSERT_TRUE(stillTrack);

    auto session = ExportSession::make(composition, ExportPreset::HighestQuality);
    const std::string destination = output("held.mp4");
    session->setOutputURL(Url::fileURLWithPath(destination));
    session->setOutputFileType(FileType::MPEG4);
    EXPECT_EQ(exportAndWait(session), 1);
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->localizedDescription() : "");
    const auto pictures = picturesOf(destination, m_directory.file("frames.raw"));
    ASSERT_EQ(pictures.size(), 75U);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        // Picture 14 is the last of the hold, picture 15 is source frame 0 and picture 74 is frame
        // 59.
        EXPECT_EQ(pictures[i].index, i < 15 ? 10 : static_cast<int>(i) - 15);
        EXPECT_NEAR(pictures[i].time, static_cast<double>(i) / 30, 0.002);
    }
    // Fifteen slices of 1/30 s and the 2 s source make 2.5 s.
    EXPECT_NEAR(probeNumber("-show_entries format=duration", destination), 2.5, 0.01);
}

TEST_F(ExportSessionTest, RetimedCompositionKeepsEveryFrameAndTheTransform) {
    const std::string source = m_directory.file("three.mov");
    ClipOptions options;
    options.fps = 25;
    options.frames = 75;
    ASSERT_TRUE(test::makeColourClip(source, options));
    // Maps a stored point (x, y) to (48 - y, x), a clockwise quarter turn; the 48 brings the
    // turned 64 × 48 picture back to non-negative coordinates.
    const AffineTransform quarterTurn{0, 1, -1, 0, 48, 0};
    ASSERT_TRUE(test::setVideoTrackMatrix(source, quarterTurn));
    auto asset = Asset::make(Url::fileURLWithPath(source));
    const auto track = firstVideoTrack(asset);
    auto composition = MutableComposition::make();
    auto video = composition->addMutableTrack(MediaType::Video, 0);
    ASSERT_TRUE(
        video->insertTimeRange(TimeRange::make(Time::zero(), asset->duration()), track, Time::zero()));
    // Three seconds become 550/600 s, so pictures follow each other about every 0.0122 s. An
    // encoder held to the source's 25 fps would have to drop most of them, which the count of 75
    // below would show.
    video->scaleTimeRange(TimeRange::make(Time::zero(), asset->duration()), Time::make(550, 600));
    // The transform is carried over by hand from the source track to the composition's track, and
    // the rotation probe at the end looks for it in the movie.
    video->setPreferredTransform(track->preferredTransform());

    auto session = ExportSession::make(composition, ExportPreset::HighestQuality);
    const std::string destination = output("fast.mov");
    session->setOutputURL(Url::fileURLWithPath(destination));
    session->setOutputFileType(FileType::QuickTimeMovie);
    EXPECT_EQ(exportAndWait(session), 1);
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->localizedDescription() : "");
    const auto pictures = picturesOf(destination, m_directory.file("frames.raw"));
    ASSERT_EQ(pictures.size(), 75U);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].index, static_cast<int>(i)) << i;
    }
    EXPECT_NEAR(probeNumber("-show_entries format=duration", destination), 550.0 / 600, 0.002);
    // ffprobe counts rotation anticlockwise, so the clockwise quarter turn is reported as -90.
    EXPECT_NE(probe("-select_streams v -show_entries stream_side_data=rotation -of csv=p=0", destination)
                  .find("-90"),
              std::string::npos);
}

struct PassthroughCase {
    const char* name;
    bool throughComposition;  // a composition of the video track with an identity transform
};

// Runs the same checks on the asset itself and on a composition of its video track, which differ
// in the audio and in the orientation they should end up with.
class PassthroughTest : public ExportSessionTest, public ::testing::WithParamInterface<PassthroughCase> {};

TEST_P(PassthroughTest, KeepsEverySampleBitForBit) {
    const std::string source = m_directory.file("source.mov");
    ClipOptions options;
    options.frames = 45;  // B-frames, key frames every 10
    options.extra = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -c:a aac";
    ASSERT_TRUE(test::makeColourClip(source, options));
    // The turn is written into the source so that the two cases can be told apart: the asset has
    // to keep it, the composition replaces it with the identity.
    ASSERT_TRUE(test::setVideoTrackMatrix(source, AffineTransform{0, 1, -1, 0, 48, 0}));
    auto asset = Asset::make(Url::fileURLWithPath(source));
    ExportSessionPtr session;
    if (GetParam().throughComposition) {
        auto composition = MutableComposition::make();
        auto video = composition->addMutableTrack(MediaType::Video, 0);
        ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), asset->duration()),
                                           firstVideoTrack(asset), Time::zero()));
        // Orientation belongs to the track and not to its samples, so it can change here while the
        // checksums of the video packets stay equal.
        video->setPreferredTransform(AffineTransform::identity());
        session = ExportSession::make(composition, ExportPreset::Passthrough);
    } else {
        session = ExportSession::make(asset, ExportPreset::Passthrough);
    }
    const std::string destination = output("copy.mov");
    session->setOutputURL(Url::fileURLWithPath(destination));
    session->setOutputFileType(FileType::QuickTimeMovie);
    EXPECT_EQ(exportAndWait(session), 1);
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->localizedDescription() : "");

    // Durations are compared as well for the video; only the audio comparison below leaves them
    // out.
    EXPECT_EQ(frameChecksums(destination, "-map 0:v"), frameChecksums(source, "-map 0:v"));
    const std::string rotation =
        probe("-select_streams v -show_entries stream_side_data=rotation -of csv=p=0", destination);
    if (GetParam().throughComposition) {
        // Only the video track was inserted, so the copy has no audio stream and the probe prints
        // nothing.
        EXPECT_EQ(probe("-select_streams a -show_entries stream=index -of csv=p=0", destination), "");
        // Searching for 90 without a sign covers a turn in either direction.
        EXPECT_EQ(rotation.find("90"), std::string::npos) << rotation;
    } else {
        EXPECT_EQ(frameChecksums(destination, "-map 0:a", false), frameChecksums(source, "-map 0:a", false));
        EXPECT_NE(rotation.find("90"), std::string::npos) << rotation;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PassthroughTest,
                         ::testing::Values(PassthroughCase{"Asset", false},
                                           PassthroughCase{"Composition", true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The part from 0.5 s to 0.9 s shows exactly frames 15 to 26: the run-up from the key frame before
// it and the references after it are stored but hidden by the edit list. Pyramid B-frames make the
// decoder need a picture from after the end.
struct PassthroughWindowCase {
    const char* name;
    int frames;
    const char* codec;
};

// Each case sets the clip length and the encoder options, which decide what pictures the window
// depends on.
class PassthroughWindowTest : public ExportSessionTest,
                              public ::testing::WithParamInterface<PassthroughWindowCase> {};

TEST_P(PassthroughWindowTest, ShowsExactlyTheFramesOfTheWindow) {
    const std::string source = m_directory.file("source.mov");
    ClipOptions options;
    options.frames = GetParam().frames;  // key frames every 10: the window's first frame 15 needs 10 to 14
    options.codec = GetParam().codec;
    ASSERT_TRUE(test::makeColourClip(source, options));
    auto session = ExportSession::make(Asset::make(Url::fileURLWithPath(source)), ExportPreset::Passthrough);
    const std::string destination = output("cut.mov");
    session->setOutputURL(Url::fileURLWithPath(destination));
    // From 0.5 to 0.9 s at 30 fps: frame 15 starts at the window's start and frame 27 at its end,
    // so frame 27 is excluded and 12 frames remain.
    session->setTimeRange(TimeRange::fromTimeToTime(Time::make(1, 2), Time::make(9, 10)));
    EXPECT_EQ(exportAndWait(session), 1);
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->localizedDescription() : "");
    const auto pictures = picturesOf(destination, m_directory.file("frames.raw"));
    // ffmpeg follows the edit list when it decodes, so the stored but hidden pictures, such as the
    // run-up from 10 to 14, must not appear. More than 12 pictures here would mean that the edit
    // does not cover them.
    ASSERT_EQ(pictures.size(), 12U);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].index, 15 + static_cast<int>(i));
        EXPECT_NEAR(pictures[i].time, static_cast<double>(i) / 30, 0.002);
    }
    EXPECT_NEAR(probeNumber("-show_entries format=duration", destination), 0.4, 0.002);
}

// The 60-frame case leaves a full second of pictures after the window's end, so the references the
// decoder needs from there exist in the source.
INSTANTIATE_TEST_SUITE_P(
    Sources, PassthroughWindowTest,
    ::testing::Values(
        PassthroughWindowCase{"BFrames", 45, "-c:v libx264 -preset ultrafast -g 10 -bf 2 -pix_fmt yuv420p"},
        PassthroughWindowCase{"PyramidBFramesAfterTheEnd", 60, "-c:v libx264 -g 10 -bf 3 -pix_fmt yuv420p"}),
    [](const auto& param) { return std::string(param.param.name); });

// A one-second movie with a timed metadata track (a still-image-time group at 0.5 s), as phone
// recordings carry such tracks next to their video.
void writeMovieWithTimedMetadata(const std::string& destination) {
    // The ASSERT macros return without a value, so the function has to be void; a failure ends
    // only this function and not the test that called it.
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto video =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48});
    const auto adaptor = AssetWriterInputPixelBufferAdaptor::make(video);
    // The metadata input is made with a description of the items it will carry, built from the
    // still-image-time specification.
    const auto hint = makeMetadataFormatDescription({stillImageTimeSpecification()});
    ASSERT_TRUE(hint);
    const auto metadata = AssetWriterInput::make(MediaType::Metadata, std::nullopt, *hint);
    const auto metadataAdaptor = AssetWriterInputMetadataAdaptor::make(metadata);
    (*writer)->addInput(video);
    (*writer)->addInput(metadata);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSessionAtSourceTime(Time::zero());
    // A group at 300/600 = 0.5 s that lasts 20/600 s, one frame at 30 fps. The start is what the
    // test later looks for in the exported movies.
    ASSERT_TRUE(metadataAdaptor->appendTimedMetadataGroup(TimedMetadataGroup{
        {makeStillImageTimeItem()}, TimeRange::make(Time::make(300, 600), Time::make(20, 600))}));
    // The single group is all this input gets, so it is closed before the video frames begin and
    // nothing more is expected from it while they are written.
    metadata->markAsFinished();
    for (int n = 0; n < 30; ++n) {
        auto buffer = adaptor->pixelBufferPool()->createPixelBuffer();
        ASSERT_TRUE(buffer);
        // Fills all 48 rows, padding included, with one value that grows from picture to picture.
        // The last is 29 * 8 = 232, which still fits in a byte.
        std::fill((*buffer)->baseAddress(), (*buffer)->baseAddress() + (*buffer)->bytesPerRow() * 48,
                  std::uint8_t(n * 8));
        // The input may be busy with earlier frames, so each append waits until it is ready again.
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return video->isReadyForMoreMediaData(); },
                                          std::chrono::seconds(30)));
        ASSERT_TRUE(adaptor->appendPixelBuffer(*buffer, Time::make(n, 30)));
    }
    video->markAsFinished();
    // The completion writes to a local by reference, so the function has to stay until the flag is
    // set. Only then is the writer's final status read.
    std::atomic<bool> finished = false;
    (*writer)->finishWriting([&] { finished = true; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return finished.load(); }, std::chrono::seconds(30)));
    ASSERT_EQ((*writer)->status(), AssetWriter::Status::Completed);
}

TEST_F(ExportSessionTest, KeepsATimedMetadataTrackInBothPresets) {
    const std::string source = m_directory.file("tagged.mov");
    writeMovieWithTimedMetadata(source);
    // One preset encodes the video anew and the other copies it, and the metadata track has to
    // come through both.
    for (const ExportPreset preset : {ExportPreset::HighestQuality, ExportPreset::Passthrough}) {
        const bool passthrough = preset == ExportPreset::Passthrough;
        SCOPED_TRACE(passthrough);
        auto session = ExportSession::make(Asset::make(Url::fileURLWithPath(source)), preset);
        // Both exports write to the same directory, and a file already at the output makes an
        // export fail, so each gets its own name.
        const std::string destination = output(passthrough ? "copy.mov" : "encoded.mov");
        session->setOutputURL(Url::fileURLWithPath(destination));
        EXPECT_EQ(exportAndWait(session), 1);
        ASSERT_EQ(session->status(), ExportSession::Status::Completed)
            << (session->error() ? session->error()->localizedDescription() : "");
        const std::string streams =
            probe("-show_entries stream=codec_type,codec_tag_string,start_time -of csv=p=0", destination);
        EXPECT_NE(streams.find("video"), std::string::npos) << streams;
        // The exported track has to be a data stream tagged mebx and still start at 0.5 s, so the
        // group's time is checked and not just its presence.
        EXPECT_NE(streams.find("data,mebx,0.500000"), std::string::npos) << streams;
    }
}

TEST_F(ExportSessionTest, NetworkUsePutsTheMovieHeaderFirst) {
    const std::string source = m_directory.file("source.mov");
    ASSERT_TRUE(test::makeColourClip(source));
    for (const bool optimize : {true, false}) {
        SCOPED_TRACE(optimize);
        auto session =
            ExportSession::make(Asset::make(Url::fileURLWithPath(source)), ExportPreset::HighestQuality);
        const std::string destination = output(optimize ? "fast-start.mov" : "plain.mov");
        session->setOutputURL(Url::fileURLWithPath(destination));
        session->setOutputFileType(FileType::QuickTimeMovie);
        session->setShouldOptimizeForNetworkUse(optimize);
        EXPECT_EQ(exportAndWait(session), 1);
        ASSERT_EQ(session->status(), ExportSession::Status::Completed);
        const auto boxes = topLevelBoxes(destination);
        // positionOf answers the list's size for a box that is absent, and the comparison below
        // would then say something about order that is not true. Both boxes are therefore required
        // first.
        ASSERT_LT(positionOf(boxes, "moov"), boxes.size());
        ASSERT_LT(positionOf(boxes, "mdat"), boxes.size());
        // With the option set moov must come before mdat, and without it after, so an export that
        // ignored the setting would fail one of the two rounds.
        EXPECT_EQ(positionOf(boxes, "moov") < positionOf(boxes, "mdat"), optimize);
        // The header stores where the samples lie in the file, and those positions differ with the
        // order of the boxes. Decoding the whole movie uses them.
        EXPECT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(destination) + " -f null -").exitCode, 0);
    }
}

// Drawing through a video composition: the picture lands where the layer transform puts it (the
// marker of the top-left corner shows where that corner went), one frame per 1/60 s, audio kept.
struct DrawingCase {
    const char* name;
    double renderWidth, renderHeight;
    AffineTransform transform;  // stored pixels of the 64 × 48 source to render space
    int markerCorner;           // where the source's top-left marker lands; -1 cut off
};

// Repeats one export with different layer transforms; the marker's corner tells the turns apart,
// which the frame colour alone could not.
class VideoCompositionExportTest : public ExportSessionTest,
                                   public ::testing::WithParamInterface<DrawingCase> {};

TEST_P(VideoCompositionExportTest, DrawsEachFrameThroughTheLayerTransform) {
    const DrawingCase& param = GetParam();
    const std::string source = m_directory.file("source.mov");
    ClipOptions options;
    options.extra = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -c:a aac";
    ASSERT_TRUE(test::makeColourClip(source, options));  // 64 × 48, 15 frames at 30 fps
    auto asset = Asset::make(Url::fileURLWithPath(source));
    const auto track = firstVideoTrack(asset);
    // The layer refers to its track by id, so the id has to come from the asset that is exported.
    auto layer = MutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(
        track->trackID());
    layer->setTransform(param.transform, Time::zero());
    auto videoComposition = MutableVideoComposition::make();
    videoComposition->renderSize = Size{param.renderWidth, param.renderHeight};
    // Twice the source's rate, so each of the 15 source frames is drawn two times and 30 pictures
    // come out.
    videoComposition->frameDuration = Time::make(1, 60);
    // The one instruction spans the whole asset, so the layer applies to every picture drawn.
    videoComposition->instructions.push_back({TimeRange::make(Time::zero(), asset->duration()), {layer}});

    auto session = ExportSession::make(asset, ExportPreset::HighestQuality);
    const std::string destination = output("drawn.mov");
    session->setOutputURL(Url::fileURLWithPath(destination));
    session->setOutputFileType(FileType::QuickTimeMovie);
    session->setShouldOptimizeForNetworkUse(true);
    session->setVideoComposition(videoComposition);
    EXPECT_EQ(exportAndWait(session), 1);
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->localizedDescription() : "");

    // The movie takes its size from the render size and not from the source: 48 × 64 for a quarter
    // turn of the 64 × 48 clip.
    EXPECT_EQ(probe("-select_streams v -show_entries stream=width,height -of csv=p=0", destination),
              std::to_string(static_cast<int>(param.renderWidth)) + "," +
                  std::to_string(static_cast<int>(param.renderHeight)) + "\n");
    EXPECT_EQ(probe("-select_streams a -show_entries stream=codec_name -of csv=p=0", destination), "aac\n");
    const auto pictures = picturesOf(destination, m_directory.file("frames.raw"));
    ASSERT_EQ(pictures.size(), 30U);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        // Pictures 0 and 1 show source frame 0, pictures 2 and 3 frame 1, and so on up to frame
        // 14.
        EXPECT_EQ(pictures[i].index, static_cast<int>(i / 2));
        EXPECT_NEAR(pictures[i].time, static_cast<double>(i) / 60, 0.002);
        // Corners are numbered clockwise from the top left: 0 top left, 1 top right, 2 bottom
        // right, 3 bottom left.
        EXPECT_EQ(pictures[i].markerCorner, param.markerCorner);
    }
}

// The rotation acts on a point first and the translation then moves the result back into the
// render area, so the order of the calls matters. For FillPortrait the scaled width is 64 * 4/3 =
// 85.33, which is 37.33 wider than the frame. Half of that, 56/3, is cut off on each side, or 14
// source pixels.
INSTANTIATE_TEST_SUITE_P(
    Drawings, VideoCompositionExportTest,
    ::testing::Values(
        // A quarter turn: (x, y) lands at (48 - y, x), so the top-left corner goes top right.
        DrawingCase{"QuarterTurn", 48, 64,
                    AffineTransform::makeTranslation(48, 0).rotated(1.5707963267948966), 1},
        // The other way round: (x, y) lands at (y, 64 - x), bottom left.
        DrawingCase{"QuarterTurnBack", 48, 64,
                    AffineTransform::makeTranslation(0, 64).rotated(-1.5707963267948966), 3},
        // A half turn: bottom right.
        DrawingCase{"HalfTurn", 64, 48, AffineTransform::makeTranslation(64, 48).rotated(3.141592653589793),
                    2},
        // Filling a portrait frame: scaled by 4/3 and centred, the left edge with the marker is cut off.
        DrawingCase{"FillPortrait", 48, 64,
                    AffineTransform::makeScale(4.0 / 3, 4.0 / 3)
                        .concat(AffineTransform::makeTranslation(-56.0 / 3, 0)),
                    -1},
        DrawingCase{"Identity", 64, 48, AffineTransform::identity(), 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct FailureCase {
    const char* name;
    int expectedCode;  // 0: any code
};

// The case name chooses how the session is spoiled. A new name needs its own branch in
// failingSession: without one the session stays null when the output URL is set at the end.
class ExportFailureTest : public ExportSessionTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    // A session set up to fail as the case says, writing to `destination`.
    ExportSessionPtr failingSession(const std::string& name, std::string& destination) {
        const std::string clip = m_directory.file("clip.mov");
        EXPECT_TRUE(test::makeColourClip(clip));
        destination = output("out.mov");
        ExportSessionPtr session;
        if (name == "NoVideoTrack") {
            const std::string tone = m_directory.file("tone.m4a");
            EXPECT_EQ(
                runCommand("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a aac " + shellQuote(tone))
                    .exitCode,
                0);
            // The file holds only audio, so a preset that encodes video finds no track to work on.
            session =
                ExportSession::make(Asset::make(Url::fileURLWithPath(tone)), ExportPreset::HighestQuality);
        } else if (name == "UnreadableSource") {
            const std::string garbage = m_directory.file("garbage.mov");
            test::writeFile(garbage, std::string(4096, 'x'));
            // The session is still created for a file that is no movie; the test expects the
            // failure to be reported by the export.
            session =
                ExportSession::make(Asset::make(Url::fileURLWithPath(garbage)), ExportPreset::Passthrough);
        } else if (name == "SourceGoneFromComposition") {
            const std::string doomed = m_directory.file("doomed.mov");
            EXPECT_TRUE(test::makeColourClip(doomed));
            auto asset = Asset::make(Url::fileURLWithPath(doomed));
            auto composition = MutableComposition::make();
            auto video = composition->addMutableTrack(MediaType::Video, 0);
            EXPECT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), asset->duration()),
                                               firstVideoTrack(asset), Time::zero()));
            // The file is removed after its track was inserted, so the composition looks complete
            // and the loss can only show once the source is read.
            std::filesystem::remove(doomed);
            session = ExportSession::make(composition, ExportPreset::HighestQuality);
        } else if (name == "UnwritableDestination") {
            // The folders on this path do not exist, and the export is not expected to create
            // them.
            destination = m_directory.file("missing/folder/out.mov");
            session =
                ExportSession::make(Asset::make(Url::fileURLWithPath(clip)), ExportPreset::HighestQuality);
        } else if (name == "ExistingFile") {
            // The known text lets the test prove that the refused export has not touched the file.
            test::writeFile(destination, "keep me");
            session = ExportSession::make(Asset::make(Url::fileURLWithPath(clip)), ExportPreset::Passthrough);
        } else if (name == "PassthroughWithVideoComposition" || name == "EmptyRenderSize") {
            const bool passthrough = name == "PassthroughWithVideoComposition";
            session =
                ExportSession::make(Asset::make(Url::fileURLWithPath(clip)),
                                    passthrough ? ExportPreset::Passthrough : ExportPreset::HighestQuality);
            auto videoComposition = MutableVideoComposition::make();
            // One case has a valid size but a preset that copies samples and so cannot draw; the
            // other can draw but has an area without pixels.
            videoComposition->renderSize = passthrough ? Size{64, 48} : Size{0, 0};
            videoComposition->frameDuration = Time::make(1, 60);
            session->setVideoComposition(videoComposition);
        } else if (name == "EmptyTimeRange") {
            session =
                ExportSession::make(Asset::make(Url::fileURLWithPath(clip)), ExportPreset::HighestQuality);
            // The range itself lasts one second, but it starts at 100 s, far beyond the end of the
            // short clip, so nothing of the clip lies in it.
            session->setTimeRange(TimeRange::make(Time::make(100, 1), Time::make(1, 1)));
        }
        session->setOutputURL(Url::fileURLWithPath(destination));
        return session;
    }
};

TEST_P(ExportFailureTest, FailsOnceWithAnErrorAndLeavesNoFile) {
    std::string destination;
    const auto session = failingSession(GetParam().name, destination);
    ASSERT_TRUE(session);
    EXPECT_EQ(exportAndWait(session), 1);
    EXPECT_EQ(session->status(), ExportSession::Status::Failed);
    ASSERT_TRUE(session->error());
    // A code of 0 leaves the code open; an error with a description is required all the same.
    if (GetParam().expectedCode != 0) {
        EXPECT_EQ(session->error()->code(), GetParam().expectedCode);
    }
    EXPECT_FALSE(session->error()->localizedDescription().empty());
    if (std::string(GetParam().name) == "ExistingFile") {
        EXPECT_EQ(test::readFile(destination), "keep me");
    } else {
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
    // Nothing but the inputs is left in the folder: no temporary file either.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_directory.path())) {
        const std::string name = entry.path().filename().string();
        // The existence check above has already ruled out out.mov, except for ExistingFile, where
        // it is the file written beforehand. Folders are listed too, so an export that created the
        // path of UnwritableDestination would be noticed here.
        EXPECT_TRUE(name == "clip.mov" || name == "tone.m4a" || name == "garbage.mov" || name == "out.mov")
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ExportFailureTest,
    ::testing::Values(FailureCase{"NoVideoTrack", kMediaErrorNoVideoTrack},
                      FailureCase{"UnreadableSource", 0}, FailureCase{"SourceGoneFromComposition", 0},
                      FailureCase{"UnwritableDestination", 0},
                      FailureCase{"ExistingFile", kMediaErrorOperationNotAllowed},
                      FailureCase{"EmptyTimeRange", kMediaErrorOperationNotAllowed},
                      FailureCase{"PassthroughWithVideoComposition", kMediaErrorOperationNotAllowed},
                      FailureCase{"EmptyRenderSize", kMediaErrorOperationNotAllowed}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A session exports once. A second call, while the export runs or after it ended, starts nothing
// and still completes exactly once, seeing the one export's final status.
class SecondExportCallTest : public ExportSessionTest, public ::testing::WithParamInterface<bool> {};

// Starts a second export either right after the first call or after its completion, and checks the
// counts, the status the second completion saw and the directory.
TEST_P(SecondExportCallTest, CompletesOnceWithTheFirstExportsOutcome) {
    const bool afterTheEnd = GetParam();
    const std::string source = m_directory.file("clip.mov");
    ASSERT_TRUE(test::makeColourClip(source));
    auto session = ExportSession::make(Asset::make(Url::fileURLWithPath(source)), ExportPreset::Passthrough);
    const std::string destination = output("out.mov");
    session->setOutputURL(Url::fileURLWithPath(destination));
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    // Starts as Unknown, so the final check also fails if the second completion never read a
    // status.
    auto seenBySecond = std::make_shared<std::atomic<ExportSession::Status>>(ExportSession::Status::Unknown);
    session->exportAsynchronously([first] { ++*first; });
    if (afterTheEnd) {
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return first->load() > 0; }, std::chrono::seconds(120)));
    }
    // The session holds the completion while it waits, so a strong pointer captured there would
    // make the two keep each other alive.
    std::weak_ptr<ExportSession> weak = session;
    session->exportAsynchronously([second, seenBySecond, weak] {
        if (auto self = weak.lock()) {
            *seenBySecond = self->status();
        }
        ++*second;
    });
    // Both completions are awaited, as the second may come before or after the first while the
    // export is running.
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return first->load() > 0 && second->load() > 0; },
                                      std::chrono::seconds(120)));
    // A late extra completion would already be queued behind these: let the queue reach it.
    DispatchQueue::global(QualityOfService::UserInitiated)->sync([] {});
    EXPECT_EQ(first->load(), 1);
    EXPECT_EQ(second->load(), 1);
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->localizedDescription() : "");
    EXPECT_EQ(seenBySecond->load(), ExportSession::Status::Completed);
    // One source and one movie: the second call has neither written another file nor left a
    // temporary one.
    EXPECT_EQ(test::folderContents(m_directory.path()), (std::vector<std::string>{"clip.mov", "out.mov"}));
    // Empty output means that ffmpeg had no error to report while it decoded the whole movie.
    EXPECT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(destination) + " -f null -").output, "");
}

INSTANTIATE_TEST_SUITE_P(Moments, SecondExportCallTest, ::testing::Values(false, true),
                         [](const auto& testInfo) {
                             return std::string(testInfo.param ? "AfterTheEnd" : "WhileExporting");
                         });

// A file that appears at the output URL while the export runs belongs to someone else: the
// finished movie is never moved over it, and neither a failure nor a cancel removes it.
class FileInTheWayTest : public ExportSessionTest, public ::testing::WithParamInterface<bool> {};

// Plants a file at the output just before the movie would be moved there, and in one case cancels
// at the same moment.
TEST_P(FileInTheWayTest, IsLeftUntouched) {
    const bool cancelToo = GetParam();
    const std::string source = m_directory.file("clip.mov");
    ASSERT_TRUE(test::makeColourClip(source));
    auto session =
        ExportSession::make(Asset::make(Url::fileURLWithPath(source)), ExportPreset::HighestQuality);
    const std::string destination = output("out.mov");
    session->setOutputURL(Url::fileURLWithPath(destination));
    auto planted = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<ExportSession> weak = session;
    // The hook runs once the movie is finished but not yet in place. The destination is still free
    // when the export starts, so a check made only at the start could not notice the file.
    session->setBeforeMovingIntoPlaceForTesting([destination, planted, cancelToo, weak] {
        test::writeFile(destination, "someone else's");
        *planted = true;
        // Cancelling from inside the hook puts both reasons to stop in one place. The cancel has
        // to win: the status is Cancelled and there is no error about the file.
        if (auto self = weak.lock(); self && cancelToo) {
            self->cancelExport();
        }
    });
    EXPECT_EQ(exportAndWait(session), 1);
    // Without this a hook that was never called could go unnoticed, and the case would not have
    // been tested.
    EXPECT_TRUE(planted->load());
    EXPECT_EQ(test::readFile(destination), "someone else's");
    EXPECT_EQ(test::folderContents(m_directory.path()), (std::vector<std::string>{"clip.mov", "out.mov"}))
        << "no temporary file is left either";
    if (cancelToo) {
        EXPECT_EQ(session->status(), ExportSession::Status::Cancelled);
        EXPECT_FALSE(session->error());
        return;
    }
    EXPECT_EQ(session->status(), ExportSession::Status::Failed);
    ASSERT_TRUE(session->error());
    EXPECT_EQ(session->error()->code(), kMediaErrorOperationNotAllowed);
    // The message names the path, so a user can tell which file is in the way.
    EXPECT_NE(session->error()->localizedDescription().find("a file already exists at " + destination),
              std::string::npos)
        << session->error()->localizedDescription();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FileInTheWayTest, ::testing::Values(false, true),
                         [](const auto& testInfo) {
                             return std::string(testInfo.param ? "AndTheExportIsCancelled" : "ExportFails");
                         });

// Cancelling at once (before the export thread starts) and once frames are being written.
class CancelTest : public ExportSessionTest, public ::testing::WithParamInterface<bool> {};

// Cancels a running export and checks that it completes once, without an error and without a file.
// Cancelled is an end state of its own and not a kind of failure.
TEST_P(CancelTest, EndsOnceAsCancelledWithoutAFile) {
    const bool whileWriting = GetParam();
    const std::string source = m_directory.file("long.mov");
    // Long enough that the export is still writing when the cancel comes.
    ASSERT_EQ(
        runCommand(
            "ffmpeg -v error -y -f lavfi -i testsrc2=s=640x480:r=30:d=10 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
            shellQuote(source))
            .exitCode,
        0);
    auto session =
        ExportSession::make(Asset::make(Url::fileURLWithPath(source)), ExportPreset::HighestQuality);
    const std::string destination = output("cancelled.mov");
    session->setOutputURL(Url::fileURLWithPath(destination));
    auto calls = std::make_shared<std::atomic<int>>(0);
    session->exportAsynchronously([calls] { ++*calls; });
    if (whileWriting) {
        // Progress above 0 shows that the export has begun its work; the status check after it
        // makes sure that it has not already finished.
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return session->progress() > 0; }, std::chrono::seconds(60)));
        EXPECT_EQ(session->status(), ExportSession::Status::Exporting);
    }
    session->cancelExport();
    // cancelExport only asks for the end, so the test waits for the completion before it reads the
    // final status.
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls->load() > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(session->status(), ExportSession::Status::Cancelled);
    EXPECT_FALSE(session->error());
    EXPECT_EQ(calls->load(), 1);
    EXPECT_FALSE(std::filesystem::exists(destination));
    // The single entry is the source movie, so neither the output nor a temporary file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_directory.path()),
                            std::filesystem::directory_iterator()),
              1);
    session->cancelExport();  // after the end: nothing changes
    EXPECT_EQ(session->status(), ExportSession::Status::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelTest, ::testing::Values(false, true), [](const auto& testInfo) {
    return std::string(testInfo.param ? "WhileWriting" : "AtOnce");
});

}  // namespace
}  // namespace korvane
