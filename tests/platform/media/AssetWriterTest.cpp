// Asset writers judged by outside tools: transcodes (reader BGRA → H.264/HEVC writer) keep frame
// count, order, timing, size and rotation and look like their source (ffmpeg's SSIM); passthrough
// copies keep every sample; metadata lands where exiftool and ffprobe find it; failures end in
// the failed status with one completion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/base/FileManager.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::ClipOptions;
using test::makeColourClip;
using test::runCommand;
using test::shellQuote;

// Ceiling for the waits that take it. They end as soon as their predicate holds, so reaching it
// means a completion or a readiness that did not come, and the expectation around the wait fails.
constexpr auto kTimeout = std::chrono::seconds(120);

// Pumps reader outputs into writer inputs the way the movie rewrites do: one serial queue per
// pair, the copy loop run whenever the input is ready, finishWriting when every pair is done.
// Answers the writer's final status (and how often the completion ran).
struct Pump {
    // One track's way through the pump: `output` gives the samples, `input` takes them. Each pair
    // is copied into its own block, so the caller's vector need not outlive the call for the
    // blocks' sake.
    struct Pair {
        AssetWriterInputPtr input;
        AssetReaderTrackOutputPtr output;
    };

    // Expects a writer that has been started, with its inputs added, and readers that are already
    // reading, because a block may pull and append as soon as it is registered. `completions` may
    // be null when the caller does not count.
    static AssetWriter::Status run(const AssetWriterPtr& writer, const std::vector<Pair>& pairs,
                                   int* completions = nullptr) {
        // Both counters live on the heap and are shared with the blocks. If the wait below times
        // out, a block or a late completion can still run after this function has returned, and it
        // then counts into memory that is still alive.
        auto remaining = std::make_shared<std::atomic<int>>(static_cast<int>(pairs.size()));
        auto calls = std::make_shared<std::atomic<int>>(0);
        const auto finish = [writer, calls] { writer->finishWriting([calls] { ++*calls; }); };
        // Without pairs no block would ever bring `remaining` to zero, so the writer is finished
        // here; otherwise the wait would run to its timeout.
        if (pairs.empty()) {
            finish();
        }
        for (const auto& pair : pairs) {
            // Each pair has a queue of its own, so the blocks of two pairs can run at the same
            // time. That is why the counter they share is atomic.
            auto queue = DispatchQueue::make("pump");
            pair.input->requestMediaDataWhenReady(queue, [pair, remaining, finish] {
                // A sample is pulled only after the input said it is ready, so none is in hand
                // when the loop ends because the input is full. The next call of the block goes on
                // with the next sample.
                while (pair.input->isReadyForMoreMediaData()) {
                    auto buffer = pair.output->copyNextSampleBuffer();
                    // Null is taken as the end of the track without asking why it came. A reader
                    // that stopped early would look the same here, so `transcode` checks the
                    // reader's status afterwards.
                    if (!buffer) {
                        pair.input->markAsFinished();
                        // Decrement and test are one atomic step. With two pairs the counter goes
                        // 2, 1, 0 and just one block sees the 0, so `finishWriting` is called once
                        // and after every input was marked finished. With a separate read, two
                        // blocks ending together could both see 0.
                        if (--*remaining == 0) {
                            finish();
                        }
                        return;
                    }
                    // The result is left unread on purpose of the flow: after a refused sample the
                    // loop goes on until the output is empty, so `remaining` still reaches zero
                    // and the writer still gets its finish. A failure shows in the status returned
                    // below.
                    pair.input->appendSampleBuffer(buffer);
                }
            });
        }
        // Until the queues are idle, so that a second completion on its way would be counted.
        EXPECT_TRUE(test::runUntilCalledAndIdle([&] { return *calls > 0; }, kTimeout));
        // Read only after the queues went idle, so the number includes a second completion if
        // there was one; a correct writer gives 1.
        if (completions != nullptr) {
            *completions = *calls;
        }
        return writer->status();
    }
};

// The defaults stand for what ffprobe did not print. A file without a video stream leaves the
// names empty and the numbers 0, and fails the comparisons of the tests instead of needing a check
// of its own.
struct ProbedStream {
    std::string codecName, codecTag, profile, pixelFormat;
    int width = 0, height = 0, frames = 0;
    std::string rotation;
};

ProbedStream probeVideo(const std::string& path) {
    // `-count_frames` makes ffprobe decode the stream, so `nb_read_frames` is the number of
    // pictures that really come out and not a number taken from the file's tables. The rotation is
    // side data of the stream and has to be asked for in a section of its own.
    const auto probe = runCommand(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,codec_tag_string,profile,pix_fmt,width,height,nb_read_frames:"
        "stream_side_data=rotation -of default=nw=1 " +
        shellQuote(path));
    ProbedStream stream;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Each useful line has the form key=value, as in `width=64`, which splits into `width` and
        // `64`. The cut is at the first equals sign, and lines without one are passed over.
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "codec_name")
            stream.codecName = value;
        if (key == "codec_tag_string")
            stream.codecTag = value;
        if (key == "profile")
            stream.profile = value;
        if (key == "pix_fmt")
            stream.pixelFormat = value;
        if (key == "width")
            stream.width = std::stoi(value);
        if (key == "height")
            stream.height = std::stoi(value);
        if (key == "nb_read_frames")
            stream.frames = std::stoi(value);
        // Printed only for a stream with a display matrix, so an unrotated track leaves the string
        // empty and not "0".
        if (key == "rotation")
            stream.rotation = value;
    }
    return stream;
}

// Everything ffmpeg complains about while decoding the whole file.
std::string decodeComplaints(const std::string& path) {
    // ffmpeg writes its messages to stderr, hence the redirection. At level `error` a file that
    // decodes without trouble prints nothing, so callers compare with the empty string. The null
    // muxer throws the decoded pictures away.
    return runCommand("ffmpeg -v error -i " + shellQuote(path) + " -f null - 2>&1").output;
}

// What ffmpeg's comparison `filter` (ssim, psnr) prints for the first file against the second,
// both from their first picture: the first group of `pattern`, empty when it printed no such line.
std::string ffmpegComparison(const std::string& encoded, const std::string& source, const char* filter,
                             const char* pattern) {
    // The filters print their summary at level `info`; at `error` the searched line would be
    // missing. Each input has its own start time subtracted, so both begin at 0 and the filter
    // pairs first picture with first picture even when one file starts later.
    const auto result =
        runCommand("ffmpeg -v info -i " + shellQuote(encoded) + " -i " + shellQuote(source) +
                   " -lavfi \"[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]" + filter +
                   "\" -f null - 2>&1");
    // The match keeps iterators into `result.output`, so that string must stay alive and unchanged
    // until the group has been copied out by the return.
    std::smatch match;
    if (!std::regex_search(result.output, match, std::regex(pattern))) {
        // Callers turn the empty answer into 0, which lies under every threshold they use: a run
        // of ffmpeg that failed cannot pass as a good picture.
        return {};
    }
    return match[1];
}

// SSIM of the YUV planes as ffmpeg's ssim filter computes it (both files BT.709 4:2:0).
double ssim(const std::string& encoded, const std::string& source) {
    // `All` is the figure over the three planes together, 1 for equal pictures. Blurred chroma
    // therefore lowers it too, where a luma figure alone would not show it.
    const std::string value = ffmpegComparison(encoded, source, "ssim", "All:([0-9.]+)");
    return value.empty() ? 0 : std::stod(value);
}

// Gives each test its own folder and one whole reader-to-writer run. The parameterised fixtures
// below derive from it to reuse both.
class AssetWriterTest : public ::testing::Test {
protected:
    // Reader (BGRA) → writer (codec) of the first video track, transform kept.
    AssetWriter::Status transcode(const std::string& source, const std::string& destination,
                                  VideoCodecType codec, FileType fileType = FileType::QuickTimeMovie,
                                  int* completions = nullptr) {
        auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(source)));
        EXPECT_TRUE(reader);
        // An ASSERT macro cannot be used in a function that returns a value, so the failure is
        // recorded by the EXPECT and the early return keeps the next lines from using a reader
        // that is not there. `Unknown` is not `Completed`, so the caller's check fails as well.
        if (!reader) {
            return AssetWriter::Status::Unknown;
        }
        // Takes for granted that the source has a video track: `front()` of an empty list is
        // undefined.
        const auto track = (*reader)->asset()->tracksWithMediaType(MediaType::Video).front();
        const auto output = AssetReaderTrackOutput::make(track, ReaderOutputSettings{});
        (*reader)->addOutput(output);
        auto writer = AssetWriter::make(Url::fileURLWithPath(destination), fileType);
        EXPECT_TRUE(writer);
        // The coded size is the track's own, before its transform. A 64x48 track shown upright as
        // 48x64 is still written as 64x48, and the transform set next carries the rotation;
        // without it the copy would be shown lying on its side.
        const auto input = AssetWriterInput::make(
            MediaType::Video,
            VideoOutputSettings{codec, track->naturalSize().width, track->naturalSize().height});
        input->setTransform(track->preferredTransform());
        input->setExpectsMediaDataInRealTime(true);
        (*writer)->addInput(input);
        // Writer, reader and session are all started before the pump registers its blocks, since
        // those may begin to copy and append at once on their own queues.
        EXPECT_TRUE((*writer)->startWriting());
        EXPECT_TRUE((*reader)->startReading());
        (*writer)->startSessionAtSourceTime(Time::zero());
        const auto status = Pump::run(*writer, {{input, output}}, completions);
        // The pump ends on the first null buffer whatever its cause, so a reader that broke off
        // could leave a short movie with a writer that completed. This check tells the two apart.
        EXPECT_EQ((*reader)->status(), AssetReader::Status::Completed);
        if ((*writer)->error()) {
            ADD_FAILURE() << (*writer)->error()->localizedDescription();
        }
        return status;
    }

    test::TemporaryDirectory m_directory;
};

// The codec, the file type and the extension drive the run; the last three strings are what
// ffprobe must answer for it, compared literally. `name` becomes the test's suffix, so it has to
// be unique in the suite and made of letters, digits or underscores.
struct TranscodeCase {
    const char* name;
    VideoCodecType codec;
    FileType fileType;
    const char* extension;
    const char* codecName;
    const char* codecTag;
    const char* profile;
};

// The parameter comes in through `WithParamInterface` because `AssetWriterTest` already derives
// from `::testing::Test`; `TestWithParam` would bring in that base a second time.
class TranscodeTest : public AssetWriterTest, public ::testing::WithParamInterface<TranscodeCase> {};

TEST_P(TranscodeTest, KeepsFramesOrderTimingSizeAndRotation) {
    const TranscodeCase& c = GetParam();
    const std::string source = m_directory.file("source.mov");
    const std::string destination = m_directory.file(std::string("out.") + c.extension);
    ClipOptions options;
    options.frames = 20;
    ASSERT_TRUE(makeColourClip(source, options));
    // Sends (x, y) to (48 - y, x), a quarter turn. The corner (0, 48) lands on (0, 0) and (0, 0)
    // on (48, 0), so the shift by 48, the picture's height, is what brings the turned picture back
    // to coordinates from zero up.
    const AffineTransform quarter{0, 1, -1, 0, 48, 0};
    // The matrix is put into the finished source file, so its coded pictures stay 64x48. Only a
    // writer that copies the transform can give the rotation checked further down.
    ASSERT_TRUE(test::setVideoTrackMatrix(source, quarter));

    int completions = 0;
    ASSERT_EQ(transcode(source, destination, c.codec, c.fileType, &completions),
              AssetWriter::Status::Completed);
    EXPECT_EQ(completions, 1);

    const ProbedStream stream = probeVideo(destination);
    EXPECT_EQ(stream.codecName, c.codecName);
    EXPECT_EQ(stream.codecTag, c.codecTag);
    EXPECT_EQ(stream.profile, c.profile);
    EXPECT_EQ(stream.pixelFormat, "yuv420p");
    // Width and height are those of the coded picture, not swapped. Swapped numbers here would
    // mean that the turn was baked into the pixels, and the rotation would then be applied twice
    // on display.
    EXPECT_EQ(stream.width, 64);
    EXPECT_EQ(stream.height, 48);
    EXPECT_EQ(stream.frames, 20);
    EXPECT_EQ(stream.rotation, "-90");  // ffprobe counts counter-clockwise
    EXPECT_EQ(decodeComplaints(destination), "");

    // Frame times as ffprobe reads them: n / 30 s.
    const auto times = runCommand(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
        "-of default=nw=1:nk=1 " +
        shellQuote(destination));
    std::istringstream lines(times.output);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        // ffprobe prints six decimals, so frame 1 reads 0.033333 against 0.0333333..., off by
        // about 3e-7. The tolerance lets that rounding through, while a time that is one tick of a
        // common timescale away fails.
        EXPECT_NEAR(std::strtod(line.c_str(), nullptr), n / 30.0, 1e-6) << "frame " << n << ": " << line;
        ++n;
    }
    // Needed beside the loop: with no output at all the loop would check nothing and the test
    // would pass.
    EXPECT_EQ(n, 20);

    // Our own reader sees the same matrix and the frames in their order.
    auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(destination)));
    ASSERT_TRUE(reader);
    const auto track = (*reader)->asset()->tracksWithMediaType(MediaType::Video).front();
    EXPECT_EQ(track->preferredTransform(), quarter);
    EXPECT_EQ(track->naturalSize(), (Size{64, 48}));
    EXPECT_EQ(track->nominalFrameRate(), 30.0F);
    const auto output = AssetReaderTrackOutput::make(track, ReaderOutputSettings{});
    (*reader)->addOutput(output);
    ASSERT_TRUE((*reader)->startReading());
    // Times alone cannot show two pictures that changed places, as each slot would still carry a
    // correct time. Reading the index back out of every decoded picture and comparing with 0 to 19
    // catches a swap, a repeat and a loss.
    std::vector<int> indices;
    while (auto buffer = output->copyNextSampleBuffer()) {
        indices.push_back(test::frameIndexOf(*buffer->imageBuffer()));
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(indices, expected);
}

TEST_P(TranscodeTest, LooksLikeTheSource) {
    const TranscodeCase& c = GetParam();
    const std::string source = m_directory.file("texture.mov");
    const std::string destination = m_directory.file(std::string("out.") + c.extension);
    // Moving texture, fine text, edges and saturated colours: what smears first when quality is
    // too low. Lossless and tagged BT.709 like our output, so the planes compare directly.
    ASSERT_EQ(
        runCommand(
            "ffmpeg -v error -y -f lavfi -i testsrc2=s=192x108:r=30 -frames:v 30 "
            "-vf scale=out_color_matrix=bt709 -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
            "-c:v libx264 -qp 0 -pix_fmt yuv420p " +
            shellQuote(source))
            .exitCode,
        0);
    ASSERT_EQ(transcode(source, destination, c.codec, c.fileType), AssetWriter::Status::Completed);
    // ffmpeg re-encoding this source straight from YUV at the same settings reaches 0.993; our
    // path also goes through 8-bit RGB and measures 0.991 (H.264) and 0.988 (HEVC). 0.98 leaves a
    // margin for encoder versions, while a poor quality setting, chroma blurred on the way
    // through RGB (0.976), a wrong colour matrix (0.90) or a frame out of step falls under it.
    EXPECT_GT(ssim(destination, source), 0.98);
}

// Every case runs through both tests of the fixture, so three cases give six tests. The first and
// the third differ only in the container, which separates faults of the file type from faults of
// the encoder.
INSTANTIATE_TEST_SUITE_P(
    Codecs, TranscodeTest,
    ::testing::Values(
        TranscodeCase{"h264", VideoCodecType::H264, FileType::QuickTimeMovie, "mov", "h264", "avc1", "High"},
        TranscodeCase{"hevc", VideoCodecType::HEVC, FileType::QuickTimeMovie, "mov", "hevc", "hvc1", "Main"},
        TranscodeCase{"h264mp4", VideoCodecType::H264, FileType::MPEG4, "mp4", "h264", "avc1", "High"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Luma PSNR of the first file against the second as ffmpeg's psnr filter computes it; infinity
// when the planes are equal.
double lumaPsnr(const std::string& encoded, const std::string& source) {
    const std::string value = ffmpegComparison(encoded, source, "psnr", "PSNR y:([0-9.]+|inf)");
    // No line at all gives 0 and fails, while `inf` means equal planes and passes any minimum. The
    // two must not be confused, which is why the pattern accepts `inf` as a value of its own.
    if (value.empty()) {
        return 0;
    }
    return value == "inf" ? std::numeric_limits<double>::infinity() : std::stod(value);
}

// One synthetic picture and the least luma PSNR its round trip may have. The chroma values matter
// although only luma is measured, because luma goes through RGB together with them; 128 and 128 is
// neutral grey.
struct LumaCase {
    const char* name;
    const char* luma;  // ffmpeg geq expression
    int cb, cr;
    // In dB. At 60 the mean squared error is 255 * 255 / 10^6, about 0.065, so fewer than 7
    // samples in 100 may be off by one code. A whole plane off by one has an error of 1 and gives
    // 48 dB.
    double minimumPsnr;
};

class LumaRoundTripTest : public AssetWriterTest, public ::testing::WithParamInterface<LumaCase> {};

// An HD picture read as RGB and written again (H.264) keeps its luma codes: a converter that
// rounds down on the way to RGB takes one code off every sample (a flat 110 comes back as 109,
// 48 dB; the ramp measured 40.8 dB that way and 43.8 dB rounded).
TEST_P(LumaRoundTripTest, KeepsLumaCodes) {
    const LumaCase& c = GetParam();
    const std::string source = m_directory.file("source.mp4");
    const std::string destination = m_directory.file("out.mov");
    // `format=yuv420p` comes before `geq` so that the expressions set Y, Cb and Cr codes directly,
    // with no conversion from RGB in between. `-qp 0` then stores them without loss, so what is
    // measured later is the loss of our own path.
    ASSERT_EQ(
        runCommand("ffmpeg -v error -y -f lavfi -i color=c=black:s=1280x720:r=30 -frames:v 3 "
                   "-vf \"format=yuv420p,geq=lum='" +
                   std::string(c.luma) + "':cb=" + std::to_string(c.cb) + ":cr=" + std::to_string(c.cr) +
                   "\" -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:v libx264 -qp 0 " +
                   shellQuote(source))
            .exitCode,
        0);
    ASSERT_EQ(transcode(source, destination, VideoCodecType::H264), AssetWriter::Status::Completed);
    EXPECT_GE(lumaPsnr(destination, source), c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(Colours, LumaRoundTripTest,
                         ::testing::Values(LumaCase{"grey", "110", 128, 128, 60},
                                           LumaCase{"skin", "110", 110, 148, 60},
                                           LumaCase{"sky", "150", 160, 100, 60},
                                           LumaCase{"dark", "40", 120, 135, 60},
                                           LumaCase{"rampUnderColour", "16+X*219/W", 110, 148, 42.5}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// One coded packet: the first letter of its stream type ('v' or 'a'), its presentation time in
// seconds and its byte offset in the file.
struct Packet {
    char type = 'v';
    double time = 0;
    long position = 0;
};

std::vector<Packet> probePackets(const std::string& path) {
    // Rows come in the order of the section's fields, type, time, offset, as in
    // `video,0.033333,4096`, which is the order the scan below relies on.
    const auto probe = runCommand(
        "ffprobe -v error -show_entries packet=codec_type,pts_time,pos -of csv=p=0 " + shellQuote(path));
    std::vector<Packet> packets;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        char type[16] = {};
        Packet packet;
        // All three conversions have to succeed, so rows with `N/A` for the time or the offset are
        // left out. The type is limited to 15 letters to leave room for the terminator in its 16
        // bytes.
        if (std::sscanf(line.c_str(), "%15[a-z],%lf,%ld", type, &packet.time, &packet.position) == 3) {
            packet.type = type[0];
            packets.push_back(packet);
        }
    }
    return packets;
}

TEST_F(AssetWriterTest, PassesVideoAndAudioThroughInterleavedWhenPumpedInParallel) {
    const std::string source = m_directory.file("source.mov");
    const std::string destination = m_directory.file("copy.mov");
    ClipOptions options;
    options.frames = 120;  // 4 s: several interleaving windows
    options.extra = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -c:a aac";
    ASSERT_TRUE(makeColourClip(source, options));

    auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(source)));
    ASSERT_TRUE(reader);
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    std::vector<Pump::Pair> pairs;
    // No settings on either side means that the coded samples are handed on as they are, without
    // decoding or encoding. That is what makes the exact comparison of packets below possible.
    for (const auto& track : (*reader)->asset()->tracks()) {
        const auto output = AssetReaderTrackOutput::make(track, std::nullopt);
        (*reader)->addOutput(output);
        const auto input = AssetWriterInput::make(track->mediaType(), std::nullopt);
        (*writer)->addInput(input);
        pairs.push_back({input, output});
    }
    ASSERT_EQ(pairs.size(), 2U);
    ASSERT_TRUE((*writer)->startWriting());
    ASSERT_TRUE((*reader)->startReading());
    (*writer)->startSessionAtSourceTime(Time::zero());
    int completions = 0;
    ASSERT_EQ(Pump::run(*writer, pairs, &completions), AssetWriter::Status::Completed)
        << (*writer)->error().value_or(Error()).localizedDescription();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(decodeComplaints(destination), "");

    // Every packet arrives unchanged: same count and times per stream as in the source.
    const auto before = probePackets(source);
    const auto after = probePackets(destination);
    ASSERT_EQ(after.size(), before.size());
    // Compared stream by stream, because the copy may interleave the two tracks differently from
    // the source. Only the order within a track has to be the same.
    for (const char type : {'v', 'a'}) {
        std::vector<double> sourceTimes, copiedTimes;
        for (const auto& p : before) {
            if (p.type == type)
                sourceTimes.push_back(p.time);
        }
        for (const auto& p : after) {
            if (p.type == type)
                copiedTimes.push_back(p.time);
        }
        // Exact equality of doubles is right here: both lists are parsed from decimal text by the
        // same call, so equal texts give equal numbers.
        EXPECT_EQ(copiedTimes, sourceTimes) << type;
    }
    // In file order, no packet lies more than two seconds behind one already written: the tracks
    // were interleaved, not stored one after the other (which would put 4 s between them).
    auto inFileOrder = after;
    // ffprobe's own order is not relied on; the byte offset says where each packet really lies in
    // the file.
    std::sort(inFileOrder.begin(), inFileOrder.end(),
              [](const Packet& a, const Packet& b) { return a.position < b.position; });
    double latest = 0;
    double worstLag = 0;
    for (const auto& p : inFileOrder) {
        latest = std::max(latest, p.time);
        // `latest` is the furthest time seen so far, and the lag is how far the present packet
        // lies behind it. Had all the video been stored first, the first audio packet at 0 would
        // come after a picture at 3.97 s and give a lag of 3.97.
        worstLag = std::max(worstLag, latest - p.time);
    }
    EXPECT_LT(worstLag, 2.0);
}

// Written by `writeTaggedMovie` and looked for by the checks, so both sides use the same text.
constexpr const char* kIdentifier = "0C4E5F43-2B5F-4A52-9C1A-6A1D1C0D8E11";

// A one-second H.264 movie with the content identifier and a still-image-time group at 0.5 s,
// written as the tagged movie rewrite does (adaptors, group first). Answers the writer's status.
AssetWriter::Status writeTaggedMovie(const std::string& destination, bool* completedOffMainThread = nullptr) {
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    EXPECT_TRUE(writer);
    const auto video =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48});
    const auto adaptor = AssetWriterInputPixelBufferAdaptor::make(video);
    // The metadata input has no output settings, so this description is what tells the writer
    // which keys the track's samples will hold before any of them arrives.
    const auto hint = makeMetadataFormatDescription({stillImageTimeSpecification()});
    EXPECT_TRUE(hint);
    const auto metadata = AssetWriterInput::make(MediaType::Metadata, std::nullopt, *hint);
    const auto metadataAdaptor = AssetWriterInputMetadataAdaptor::make(metadata);
    (*writer)->addInput(video);
    (*writer)->addInput(metadata);
    (*writer)->setMetadata({makeContentIdentifierItem(kIdentifier)});
    EXPECT_TRUE((*writer)->startWriting());
    (*writer)->startSessionAtSourceTime(Time::zero());
    // The group starts at 300/600 = 0.5 s and lasts 20/600 = 1/30 s, one frame of this movie. The
    // checks further down expect exactly this start.
    EXPECT_TRUE(metadataAdaptor->appendTimedMetadataGroup(TimedMetadataGroup{
        {makeStillImageTimeItem()}, TimeRange::make(Time::make(300, 600), Time::make(20, 600))}));
    for (int n = 0; n < 30; ++n) {
        // A new buffer for every frame, so that filling this one does not change a picture that
        // was already appended.
        auto buffer = adaptor->pixelBufferPool()->createPixelBuffer();
        EXPECT_TRUE(buffer);
        // Fills the whole rows of all 48 lines, any padding included, with one value that differs
        // from frame to frame. The largest is 29 * 8 = 232, so it fits in a byte.
        std::fill((*buffer)->baseAddress(), (*buffer)->baseAddress() + (*buffer)->bytesPerRow() * 48,
                  std::uint8_t(n * 8));
        // This thread is the producer and no block is registered, so it has to wait by itself
        // until the input takes another picture.
        while (!video->isReadyForMoreMediaData()) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(adaptor->appendPixelBuffer(*buffer, Time::make(n, 30)));
    }
    video->markAsFinished();
    std::atomic<int> calls = 0;
    std::atomic<bool> offMain = false;
    (*writer)->finishWriting([&] {
        // Stored before the counter goes up: the waiting thread goes on as soon as it sees `calls`
        // above 0 and then reads this flag. Both variables are on the stack, which is why the
        // function has to wait for the completion.
        offMain = !DispatchQueue::isMainThread();
        ++calls;
    });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, kTimeout));
    if (completedOffMainThread != nullptr) {
        *completedOffMainThread = offMain;
    }
    if ((*writer)->error()) {
        ADD_FAILURE() << (*writer)->error()->localizedDescription();
    }
    return (*writer)->status();
}

void expectStillImageTimeAtHalfASecond(const std::string& path) {
    // `-ee` makes exiftool look into the samples of timed tracks; without it the still-image time,
    // which is not in the movie's header, would not be listed. Names are padded to 32 columns
    // before the colon, hence the runs of blanks in the searched strings.
    const auto exif = runCommand("exiftool -s -ContentIdentifier -ee -StillImageTime " + shellQuote(path));
    EXPECT_NE(exif.output.find(std::string("ContentIdentifier               : ") + kIdentifier),
              std::string::npos)
        << exif.output;
    EXPECT_NE(exif.output.find("StillImageTime                  : 0"), std::string::npos) << exif.output;
    // `d:0` is the first data stream, as ffprobe classes the timed metadata track. Its start has
    // to be the group's 300/600 s, not the start of the movie.
    const auto probe = runCommand(
        "ffprobe -v error -select_streams d:0 -show_entries stream=codec_tag_string,start_time "
        "-of default=nw=1 " +
        shellQuote(path));
    EXPECT_NE(probe.output.find("codec_tag_string=mebx"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("start_time=0.500000"), std::string::npos) << probe.output;
}

TEST_F(AssetWriterTest, WritesMovieMetadataAndTimedMetadataWhereReadersFindThem) {
    const std::string destination = m_directory.file("tagged.mov");
    bool offMainThread = false;
    ASSERT_EQ(writeTaggedMovie(destination, &offMainThread), AssetWriter::Status::Completed);
    EXPECT_TRUE(offMainThread);
    expectStillImageTimeAtHalfASecond(destination);

    // Our own reading: movie metadata, the metadata track's key table and its group.
    const auto asset = Asset::make(Url::fileURLWithPath(destination));
    EXPECT_EQ(readContentIdentifier(asset->metadataForFormat(kMetadataFormatQuickTimeMetadata)),
              std::optional<std::string>(kIdentifier));
    // One second: 30 pictures of 1/30 s. The metadata track ends before that and must not lengthen
    // the movie.
    EXPECT_EQ(asset->duration(), Time::make(600, 600));
    const auto tracks = asset->tracksWithMediaType(MediaType::Metadata);
    ASSERT_EQ(tracks.size(), 1U);
    auto reader = AssetReader::make(asset);
    ASSERT_TRUE(reader);
    const auto output = AssetReaderTrackOutput::make(tracks.front(), std::nullopt);
    (*reader)->addOutput(output);
    ASSERT_TRUE((*reader)->startReading());
    std::vector<TimedMetadataGroup> groups;
    while (auto buffer = output->copyNextSampleBuffer()) {
        // Buffers without a group or with an empty one are passed over, so the count below is of
        // groups that say something and not of stretches of the track without metadata.
        if (auto group = buffer->timedMetadataGroup(); group && !group->items.empty()) {
            groups.push_back(*group);
        }
    }
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].items, std::vector<MetadataItem>{makeStillImageTimeItem()});
    EXPECT_EQ(groups[0].timeRange.start, Time::make(1, 2));
}

TEST_F(AssetWriterTest, CopiesTimedMetadataTracksSampleBySampleNextToReencodedVideo) {
    // The wallpaper movie's recipe: video re-encoded as HEVC, a template's metadata track copied
    // unchanged (no settings, no hint), each pair pumped on its own queue.
    const std::string tagged = m_directory.file("template.mov");
    ASSERT_EQ(writeTaggedMovie(tagged), AssetWriter::Status::Completed);
    const std::string destination = m_directory.file("copy.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    (*writer)->setMetadata({makeContentIdentifierItem(kIdentifier)});
    auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(tagged)));
    ASSERT_TRUE(reader);
    std::vector<Pump::Pair> pairs;
    for (const auto& track : (*reader)->asset()->tracks()) {
        const bool isVideo = track->mediaType() == MediaType::Video;
        // The settings decide what happens to a track: given, the reader decodes the video to
        // pictures; absent, the samples come out as stored. The input below makes the same choice,
        // so decoded pictures meet an encoder and stored samples a plain copy.
        const auto output = AssetReaderTrackOutput::make(
            track, isVideo ? std::optional(ReaderOutputSettings{}) : std::nullopt);
        (*reader)->addOutput(output);
        const auto input = AssetWriterInput::make(
            track->mediaType(),
            isVideo ? std::optional(VideoOutputSettings{VideoCodecType::HEVC, 64, 48}) : std::nullopt);
        (*writer)->addInput(input);
        pairs.push_back({input, output});
    }
    ASSERT_EQ(pairs.size(), 2U);
    ASSERT_TRUE((*writer)->startWriting());
    ASSERT_TRUE((*reader)->startReading());
    (*writer)->startSessionAtSourceTime(Time::zero());
    ASSERT_EQ(Pump::run(*writer, pairs), AssetWriter::Status::Completed);
    // The same check as for the movie written first. The group's time has to survive the copy of
    // its track, while the identifier was set anew on this writer, because it belongs to the movie
    // and not to a track.
    expectStillImageTimeAtHalfASecond(destination);
    EXPECT_EQ(probeVideo(destination).codecTag, "hvc1");
}

// Appends `picture` at frames first/30 s to first+29/30 s from the input's queue whenever it is
// ready, then finishes the input and the writer, and waits for the writer's completion.
void appendThirtyTimesAndFinish(AssetWriter& writer, const AssetWriterInputPtr& input,
                                AssetWriterInputPixelBufferAdaptor& adaptor, const PixelBufferPtr& picture,
                                std::int64_t first) {
    // Counts the pictures appended so far and belongs to the block. The writer, the adaptor, the
    // picture and `calls` are captured by reference instead, so this function must not return
    // before the completion has run.
    auto frame = std::make_shared<std::int64_t>(0);
    std::atomic<int> calls = 0;
    input->requestMediaDataWhenReady(DispatchQueue::make("mediaInputQueue"), [&, frame] {
        while (*frame < 30) {
            // Tries again instead of returning, so one call of the block brings all 30 pictures in
            // and then finishes. A return here would also work only if the input called the block
            // again.
            if (!input->isReadyForMoreMediaData()) {
                continue;
            }
            // With `first` at 300 the pictures lie at 300/30 = 10 s up to 329/30 s; with 0 they
            // begin at zero.
            adaptor.appendPixelBuffer(picture, Time::make(first + *frame, 30));
            ++*frame;
        }
        input->markAsFinished();
        writer.finishWriting([&] { ++calls; });
    });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, kTimeout));
}

TEST_F(AssetWriterTest, OddSizesAreEncodedAndPresentedAtTheAskedSize) {
    for (const PixelFormat format : {PixelFormat::ARGB32, PixelFormat::YUV420Planar}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(format));
        // A file name for each format, so the second round does not meet the first one's movie.
        const std::string destination =
            m_directory.file("odd" + std::to_string(static_cast<int>(format)) + ".mov");
        auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
        ASSERT_TRUE(writer);
        // In 4:2:0 the chroma planes have half the width and height, and 63x47 does not halve
        // evenly. Such a size tests the rounding of the planes and that the viewer still gets
        // 63x47 and not a rounded size.
        const auto input =
            AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::HEVC, 63, 47});
        const auto adaptor = AssetWriterInputPixelBufferAdaptor::make(input, format);
        (*writer)->addInput(input);
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSessionAtSourceTime(Time::zero());
        auto picture = adaptor->pixelBufferPool()->createPixelBuffer();
        ASSERT_TRUE(picture);
        EXPECT_EQ((*picture)->width(), 63);
        EXPECT_EQ((*picture)->pixelFormat(), format);
        // One picture appended for every frame, as a still-to-video movie does.
        appendThirtyTimesAndFinish(**writer, input, *adaptor, *picture, 0);
        ASSERT_EQ((*writer)->status(), AssetWriter::Status::Completed)
            << (*writer)->error().value_or(Error()).localizedDescription();
        const ProbedStream stream = probeVideo(destination);
        EXPECT_EQ(stream.frames, 30);
        EXPECT_EQ(stream.codecTag, "hvc1");
        EXPECT_EQ(decodeComplaints(destination), "");
        const auto exif = runCommand("exiftool -s -ImageWidth -ImageHeight " + shellQuote(destination));
        EXPECT_NE(exif.output.find("ImageWidth                      : 63"), std::string::npos) << exif.output;
        EXPECT_NE(exif.output.find("ImageHeight                     : 47"), std::string::npos) << exif.output;
    }
}

TEST_F(AssetWriterTest, AnEncodingInputTellsWhereItsCodedPicturesEnd) {
    const std::string destination = m_directory.file("coded.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::HEVC, 64, 48});
    // The handler is called from wherever the encoder's output is handled, not from this thread,
    // so the list is guarded on both sides.
    std::mutex mutex;
    std::vector<Time> heard;
    input->setEncodedHandler([&](const Time& end) {
        std::lock_guard lock(mutex);
        heard.push_back(end);
    });
    const auto adaptor = AssetWriterInputPixelBufferAdaptor::make(input, PixelFormat::BGRA32);
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    // Pictures on a timeline that starts at 10 s: the ends are told on that timeline.
    (*writer)->startSessionAtSourceTime(Time::make(300, 30));
    auto picture = adaptor->pixelBufferPool()->createPixelBuffer();
    ASSERT_TRUE(picture);
    appendThirtyTimesAndFinish(**writer, input, *adaptor, *picture, 300);
    ASSERT_EQ((*writer)->status(), AssetWriter::Status::Completed);
    std::lock_guard lock(mutex);
    // Told as each coded picture comes out, also while the encoder drains, and each time one
    // picture further along, although HEVC with B-frames codes them out of presentation order.
    ASSERT_EQ(heard.size(), 30U);
    for (std::size_t n = 0; n < heard.size(); ++n) {
        // Call n brings the time (300 + n)/30: 10 s for the first and 329/30 s for the last, the
        // very times the pictures were appended with. Times counted from the session's start would
        // begin at 0 instead.
        EXPECT_EQ(heard[n], Time::make(300 + static_cast<std::int64_t>(n), 30)) << n;
    }
}

TEST_F(AssetWriterTest, TwoVideoTracksKeepTheirOwnTransforms) {
    const std::string source = m_directory.file("source.mov");
    const std::string destination = m_directory.file("two.mov");
    ASSERT_TRUE(makeColourClip(source));
    // The first is the quarter turn to (48 - y, x), the second a half turn to (64 - x, 48 - y).
    // They differ so that one transform used for both tracks, or the two swapped, is noticed.
    const AffineTransform transforms[2] = {{0, 1, -1, 0, 48, 0}, {-1, 0, 0, -1, 64, 48}};
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    std::vector<Pump::Pair> pairs;
    // Each track has a reader of its own over the same file. They are kept here so that they
    // outlive the loop that makes them and can be started once the writer has all its inputs.
    std::vector<AssetReaderPtr> readers;
    for (const auto& transform : transforms) {
        auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(source)));
        ASSERT_TRUE(reader);
        const auto output =
            AssetReaderTrackOutput::make((*reader)->asset()->tracks().front(), ReaderOutputSettings{});
        (*reader)->addOutput(output);
        const auto input =
            AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::HEVC, 64, 48});
        input->setTransform(transform);
        (*writer)->addInput(input);
        pairs.push_back({input, output});
        readers.push_back(*reader);
    }
    ASSERT_TRUE((*writer)->startWriting());
    for (const auto& reader : readers) {
        ASSERT_TRUE(reader->startReading());
    }
    ASSERT_EQ(Pump::run(*writer, pairs), AssetWriter::Status::Completed);
    const auto video = Asset::make(Url::fileURLWithPath(destination))->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(video.size(), 2U);
    // The tracks are expected in the order in which their inputs were added.
    EXPECT_EQ(video[0]->preferredTransform(), transforms[0]);
    EXPECT_EQ(video[1]->preferredTransform(), transforms[1]);
    EXPECT_EQ(decodeComplaints(destination), "");
}

TEST_F(AssetWriterTest, AnUnwritableDestinationFailsAndCompletesOnce) {
    auto writer = AssetWriter::make(Url::fileURLWithPath(m_directory.file("missing/dir/out.mov")),
                                    FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48});
    (*writer)->addInput(input);
    // Making the writer succeeds although the folder does not exist; the failure comes out here,
    // when writing would begin.
    EXPECT_FALSE((*writer)->startWriting());
    EXPECT_EQ((*writer)->status(), AssetWriter::Status::Failed);
    ASSERT_TRUE((*writer)->error().has_value());
    std::atomic<int> calls = 0;
    (*writer)->finishWriting([&] { ++calls; });
    // A writer that never started still has to call the completion, or callers waiting for it
    // would hang. The finish must not change the failed status either.
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, kTimeout));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ((*writer)->status(), AssetWriter::Status::Failed);
}

TEST_F(AssetWriterTest, SamplesThatCannotBeWrittenFailTheWriterAndProducersRunToTheirEnd) {
    // Vorbis audio in Matroska: coded samples without any QuickTime description to copy.
    const std::string source = m_directory.file("source.mkv");
    ClipOptions options;
    options.extra = "-f lavfi -i sine=duration=0.5 -c:a libvorbis";
    ASSERT_TRUE(makeColourClip(source, options));
    auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(source)));
    ASSERT_TRUE(reader);
    const auto audio = (*reader)->asset()->tracksWithMediaType(MediaType::Audio);
    ASSERT_EQ(audio.size(), 1U);
    const auto output = AssetReaderTrackOutput::make(audio.front(), std::nullopt);
    (*reader)->addOutput(output);
    const std::string destination = m_directory.file("out.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input = AssetWriterInput::make(MediaType::Audio, std::nullopt);
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    ASSERT_TRUE((*reader)->startReading());
    int completions = 0;
    // The writer fails at the samples, after a start that went well. The pump ignores refused
    // samples, so this also shows that a failed input stays ready: were it never ready again, the
    // block would not reach its end and the wait would time out.
    EXPECT_EQ(Pump::run(*writer, {{input, output}}, &completions), AssetWriter::Status::Failed);
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE((*writer)->error().has_value());
    // The text tells this failure from another one that would also end in the failed status.
    EXPECT_NE((*writer)->error()->localizedDescription().find("sample description"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(AssetWriterTest, CancellingStopsWritingAndLeavesNoFile) {
    const std::string destination = m_directory.file("cancelled.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48});
    const auto adaptor = AssetWriterInputPixelBufferAdaptor::make(input);
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    auto picture = adaptor->pixelBufferPool()->createPixelBuffer();
    ASSERT_TRUE(picture);
    ASSERT_TRUE(adaptor->appendPixelBuffer(*picture, Time::zero()));
    (*writer)->cancelWriting();
    // Checked right after the call, with no wait: the status has changed by the time
    // `cancelWriting` returns.
    EXPECT_EQ((*writer)->status(), AssetWriter::Status::Cancelled);
    EXPECT_FALSE(adaptor->appendPixelBuffer(*picture, Time::make(1, 30)));
    EXPECT_TRUE(input->isReadyForMoreMediaData());  // producers waiting for readiness get to their end
    std::atomic<int> calls = 0;
    (*writer)->finishWriting([&] { ++calls; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, kTimeout));
    EXPECT_EQ(calls, 1);
    // Finishing after a cancel still calls the completion once but does not turn the outcome into
    // completed or failed.
    EXPECT_EQ((*writer)->status(), AssetWriter::Status::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(AssetWriterTest, AProducerThatCancelsFromItsBlockRunsOnceMoreAndIsLetGo) {
    auto writer =
        AssetWriter::make(Url::fileURLWithPath(m_directory.file("out.mov")), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48});
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    const auto queue = DispatchQueue::make("producer");
    auto held = std::make_shared<int>(0);  // stands for what a producer's block keeps alive
    // Does not keep the object alive. As `held` is moved into the block below, the block is its
    // only owner, and `watch` expires just when the block is destroyed.
    const std::weak_ptr<int> watch = held;
    std::atomic<int> runs = 0;
    // Like a producer that gives up on a bad picture: it cancels and never marks its input finished.
    input->requestMediaDataWhenReady(queue, [&runs, held = std::move(held), writer = *writer] {
        if (runs++ == 0) {
            writer->cancelWriting();
        }
    });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return watch.expired(); }, kTimeout)) << "the block is let go";
    // The queue is serial, so this empty job runs after whatever was queued before it. A third run
    // already on its way would be counted before `runs` is read.
    queue->sync([] {});
    EXPECT_EQ(runs, 2) << "once to cancel, once more to see the end, then never again";
}

// A cancel at each point of a writer's life. Up to finishWriting it wins: cancelled, no file.
// From finishWriting on the finish owns the outcome: the movie completes with every picture and
// the cancel changes nothing. Either way the status, the one completion and the disk agree.
enum class CancelMoment {
    BeforeStart,
    AfterStartBeforeAnySample,
    // In the test, after the fourth of ten pictures.
    WhileAppending,
    // The call has returned but the completion may not have run yet, so the cancel can meet the
    // finish at any point of its work. The expected outcome is the same for all of them.
    AfterFinishWritingWasCalled,
    AfterCompletion
};

struct CancelCase {
    const char* name;
    CancelMoment moment;
    AssetWriter::Status expected;
};

class CancelMomentTest : public AssetWriterTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelMomentTest, StatusCompletionAndFileAgree) {
    const CancelCase& c = GetParam();
    constexpr int kPictures = 10;
    constexpr int kCancelAfterPictures = 4;
    const std::string destination = m_directory.file("out.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48});
    const auto adaptor = AssetWriterInputPixelBufferAdaptor::make(input);
    (*writer)->addInput(input);
    // Called at every moment of the test but acts only at the one of the present case. One body
    // thus walks through the whole life of a writer, and the five cases differ only in where the
    // cancel falls.
    const auto cancelAt = [&](CancelMoment moment) {
        if (c.moment == moment) {
            (*writer)->cancelWriting();
        }
    };

    cancelAt(CancelMoment::BeforeStart);
    // Refused only when the cancel came first. The test goes on all the same, since a cancelled
    // writer has to stand the rest of the calls.
    EXPECT_EQ((*writer)->startWriting(), c.moment != CancelMoment::BeforeStart);
    (*writer)->startSessionAtSourceTime(Time::zero());
    cancelAt(CancelMoment::AfterStartBeforeAnySample);
    const bool cancelledBeforeFinish = c.moment == CancelMoment::BeforeStart ||
                                       c.moment == CancelMoment::AfterStartBeforeAnySample ||
                                       c.moment == CancelMoment::WhileAppending;
    for (int n = 0; n < kPictures; ++n) {
        // For `WhileAppending`, pictures 0 to 3 are taken and 4 to 9 refused, because the cancel
        // follows picture 3. In the two earlier cases all ten are refused, in the two later ones
        // none is.
        const bool cancelled =
            cancelledBeforeFinish && (c.moment != CancelMoment::WhileAppending || n >= kCancelAfterPictures);
        // Has to hold after a cancel too: an input that stopped being ready would leave a producer
        // waiting forever, and this wait would end the test.
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return input->isReadyForMoreMediaData(); }, kTimeout));
        auto picture = adaptor->pixelBufferPool()->createPixelBuffer();
        ASSERT_TRUE(picture);
        std::fill((*picture)->baseAddress(), (*picture)->baseAddress() + (*picture)->bytesPerRow() * 48,
                  std::uint8_t(n * 20));
        EXPECT_EQ(adaptor->appendPixelBuffer(*picture, Time::make(n, 30)), !cancelled) << n;
        if (n + 1 == kCancelAfterPictures) {
            cancelAt(CancelMoment::WhileAppending);
        }
    }
    input->markAsFinished();

    std::atomic<int> calls = 0;
    // The status as the completion itself finds it. It has to be final by then, as a caller
    // usually reads it there; the value read afterwards could hide a change that came too late.
    std::atomic<AssetWriter::Status> seenByCompletion = AssetWriter::Status::Unknown;
    (*writer)->finishWriting([&, writer = *writer] {
        seenByCompletion = writer->status();
        ++calls;
    });
    cancelAt(CancelMoment::AfterFinishWritingWasCalled);
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, kTimeout));
    cancelAt(CancelMoment::AfterCompletion);
    // A second completion would already be queued behind the first: let the queue reach it.
    DispatchQueue::global(QualityOfService::UserInitiated)->sync([] {});

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenByCompletion, c.expected);
    EXPECT_EQ((*writer)->status(), c.expected);
    if (c.expected == AssetWriter::Status::Cancelled) {
        EXPECT_FALSE((*writer)->error());
        // Lists the whole folder instead of asking for `out.mov`, so a temporary file left beside
        // the destination is found as well.
        EXPECT_EQ(test::folderContents(m_directory.path()), std::vector<std::string>{})
            << "nothing, not even a temporary file";
        return;
    }
    // Exactly one entry: the finished movie stands under its own name and nothing temporary is
    // left.
    EXPECT_EQ(test::folderContents(m_directory.path()), std::vector<std::string>{"out.mov"});
    const ProbedStream stream = probeVideo(destination);
    EXPECT_EQ(stream.codecName, "h264");
    // All ten pictures, so a late cancel has not cut off those that were still being encoded.
    EXPECT_EQ(stream.frames, kPictures);
    EXPECT_EQ(decodeComplaints(destination), "");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelMomentTest,
    ::testing::Values(
        CancelCase{"BeforeStart", CancelMoment::BeforeStart, AssetWriter::Status::Cancelled},
        CancelCase{"AfterStartBeforeAnySample", CancelMoment::AfterStartBeforeAnySample,
                   AssetWriter::Status::Cancelled},
        CancelCase{"WhileAppending", CancelMoment::WhileAppending, AssetWriter::Status::Cancelled},
        CancelCase{"AfterFinishWritingWasCalled", CancelMoment::AfterFinishWritingWasCalled,
                   AssetWriter::Status::Completed},
        CancelCase{"AfterCompletion", CancelMoment::AfterCompletion, AssetWriter::Status::Completed}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AssetWriterTest, AFilePlantedUnderTheTemporaryNameIsNeitherOpenedNorRemoved) {
    // The temporary names beside a destination are guessable (the process's own counter); a link
    // planted under the next few must not lead the writer to truncate what it points at, and a
    // cancel must not remove it.
    const std::string destination = m_directory.file("out.mov");
    const std::string victim = m_directory.file("victim.txt");
    test::writeFile(victim, "keep me");
    const std::string current = FileManager::temporarySiblingPath(destination);
    // Everything up to and including the last dash. For a name ending in `-7` the stem ends in
    // `-`, the number is 7 and the next name will end in `-8`.
    const std::string stem = current.substr(0, current.rfind('-') + 1);
    const int next = std::stoi(current.substr(stem.size())) + 1;
    std::vector<std::string> planted;
    // Three names in a row, here 8, 9 and 10, so that the writer still meets a planted link if
    // more than one number is taken on the way.
    for (int n = next; n < next + 3; ++n) {
        planted.push_back(stem + std::to_string(n));
        std::filesystem::create_symlink(victim, planted.back());
    }
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    (*writer)->addInput(
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48}));
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->cancelWriting();
    // Opening a link for writing would follow it and empty this file, so the unchanged text shows
    // that the writer did not go through one.
    EXPECT_EQ(test::readFile(victim), "keep me");
    for (const auto& link : planted) {
        // `is_symlink` looks at the link itself. `exists` would follow it and tell about the
        // target instead.
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
    }
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(AssetWriterTest, PicturesOutOfOrderFailTheWriter) {
    const std::string destination = m_directory.file("backwards.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(destination), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input =
        AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, 64, 48});
    const auto adaptor = AssetWriterInputPixelBufferAdaptor::make(input);
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    auto picture = adaptor->pixelBufferPool()->createPixelBuffer();
    ASSERT_TRUE(picture);
    adaptor->appendPixelBuffer(*picture, Time::make(2, 30));
    // The second picture lies at 1/30 s, before the first at 2/30 s. The results of both appends
    // are left unread, as the failure is judged by the status after the finish, when the encoder
    // has had to deal with both pictures.
    adaptor->appendPixelBuffer(*picture, Time::make(1, 30));
    input->markAsFinished();
    std::atomic<int> calls = 0;
    (*writer)->finishWriting([&] { ++calls; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return calls > 0; }, kTimeout));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ((*writer)->status(), AssetWriter::Status::Failed);
    ASSERT_TRUE((*writer)->error().has_value());
    // The code ties the failure to the encoder; a failed status alone could also come from the
    // file.
    EXPECT_EQ((*writer)->error()->code(), kMediaErrorEncoderFailed);
}

}  // namespace
}  // namespace korvane
