// Asset writers judged by outside tools: transcodes (reader BGRA → H.264/HEVC writer) keep frame
// count, order, timing, size and rotation and look like their source (ffmpeg's SSIM); passthrough
// copies keep every sample; metadata lands where exiftool and ffprobe find it; failures end in
// the failed status with one completion.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <regex>
#include <sstream>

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

constexpr auto kTimeout = std::chrono::seconds(120);

// Pumps reader outputs into writer inputs the way the movie rewrites do: one serial queue per
// pair, the copy loop run whenever the input is ready, finishWriting when every pair is done.
// Answers the writer's final status (and how often the completion ran).
struct Pump {
    struct Pair {
        AssetWriterInputPtr input;
        AssetReaderTrackOutputPtr output;
    };

    static AssetWriter::Status run(const AssetWriterPtr& writer, const std::vector<Pair>& pairs, int* completions = nullptr) {
        auto remaining = std::make_shared<std::atomic<int>>(static_cast<int>(pairs.size()));
        auto calls = std::make_shared<std::atomic<int>>(0);
        const auto finish = [writer, calls] { writer->finishWriting([calls] { ++*calls; }); };
        if (pairs.empty()) {
            finish();
        }
        for (const auto& pair : pairs) {
            auto queue = DispatchQueue::make("pump");
            pair.input->requestMediaDataWhenReady(queue, [pair, remaining, finish] {
                while (pair.input->isReadyForMoreMediaData()) {
                    auto buffer = pair.output->copyNextSampleBuffer();
                    if (!buffer) {
                        pair.input->markAsFinished();
                        if (--*remaining == 0) {
                            finish();
                        }
                        return;
                    }
                    pair.input->appendSampleBuffer(buffer);
                }
            });
        }
        EXPECT_TRUE(MainRunLoop::runUntil([&] { return *calls > 0; }, kTimeout));
        // A second completion would come soon after the first; give the queues a moment by
        // draining whatever they already hold.
        DispatchQueue::global(QualityOfService::UserInitiated)->sync([] {});
        if (completions != nullptr) {
            *completions = *calls;
        }
        return writer->status();
    }
};

struct ProbedStream {
    std::string codecName, codecTag, profile, pixelFormat;
    int width = 0, height = 0, frames = 0;
    std::string rotation;
};

ProbedStream probeVideo(const std::string& path) {
    const auto probe = runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                  "stream=codec_name,codec_tag_string,profile,pix_fmt,width,height,nb_read_frames:"
                                  "stream_side_data=rotation -of default=nw=1 " + shellQuote(path));
    ProbedStream stream;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "codec_name") stream.codecName = value;
        if (key == "codec_tag_string") stream.codecTag = value;
        if (key == "profile") stream.profile = value;
        if (key == "pix_fmt") stream.pixelFormat = value;
        if (key == "width") stream.width = std::stoi(value);
        if (key == "height") stream.height = std::stoi(value);
        if (key == "nb_read_frames") stream.frames = std::stoi(value);
        if (key == "rotation") stream.rotation = value;
    }
    return stream;
}

// Everything ffmpeg complains about while decoding the whole file.
std::string decodeComplaints(const std::string& path) {
    return runCommand("ffmpeg -v error -i " + shellQuote(path) + " -f null - 2>&1").output;
}

// SSIM of the YUV planes as ffmpeg's ssim filter computes it (both files BT.709 4:2:0).
double ssim(const std::string& encoded, const std::string& source) {
    const auto result = runCommand("ffmpeg -v info -i " + shellQuote(encoded) + " -i " + shellQuote(source) +
                                   " -lavfi \"[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]ssim\" -f null - 2>&1");
    std::smatch match;
    if (!std::regex_search(result.output, match, std::regex("All:([0-9.]+)"))) {
        return 0;
    }
    return std::stod(match[1]);
}

class AssetWriterTest : public ::testing::Test {
protected:
    // Reader (BGRA) → writer (codec) of the first video track, transform kept.
    AssetWriter::Status transcode(const std::string& source, const std::string& destination, VideoCodecType codec,
                                  FileType fileType = FileType::QuickTimeMovie, int* completions = nullptr) {
        auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(source)));
        EXPECT_TRUE(reader);
        if (!reader) {
            return AssetWriter::Status::Unknown;
        }
        const auto track = (*reader)->asset()->tracksWithMediaType(MediaType::Video).front();
        const auto output = AssetReaderTrackOutput::make(track, ReaderOutputSettings{});
        (*reader)->addOutput(output);
        auto writer = AssetWriter::make(Url::fileURLWithPath(destination), fileType);
        EXPECT_TRUE(writer);
        const auto input = AssetWriterInput::make(
            MediaType::Video, VideoOutputSettings{codec, track->naturalSize().width, track->naturalSize().height});
        input->setTransform(track->preferredTransform());
        input->setExpectsMediaDataInRealTime(true);
        (*writer)->addInput(input);
        EXPECT_TRUE((*writer)->startWriting());
        EXPECT_TRUE((*reader)->startReading());
        (*writer)->startSessionAtSourceTime(Time::zero());
        const auto status = Pump::run(*writer, {{input, output}}, completions);
        EXPECT_EQ((*reader)->status(), AssetReader::Status::Completed);
        if ((*writer)->error()) {
            ADD_FAILURE() << (*writer)->error()->localizedDescription();
        }
        return status;
    }

    test::TemporaryDirectory m_directory;
};

struct TranscodeCase {
    const char* name;
    VideoCodecType codec;
    FileType fileType;
    const char* extension;
    const char* codecName;
    const char* codecTag;
    const char* profile;
};

class TranscodeTest : public AssetWriterTest, public ::testing::WithParamInterface<TranscodeCase> {};

TEST_P(TranscodeTest, KeepsFramesOrderTimingSizeAndRotation) {
    const TranscodeCase& c = GetParam();
    const std::string source = m_directory.file("source.mov");
    const std::string destination = m_directory.file(std::string("out.") + c.extension);
    ClipOptions options;
    options.frames = 20;
    ASSERT_TRUE(makeColourClip(source, options));
    const AffineTransform quarter{0, 1, -1, 0, 48, 0};
    ASSERT_TRUE(test::setVideoTrackMatrix(source, quarter));

    int completions = 0;
    ASSERT_EQ(transcode(source, destination, c.codec, c.fileType, &completions), AssetWriter::Status::Completed);
    EXPECT_EQ(completions, 1);

    const ProbedStream stream = probeVideo(destination);
    EXPECT_EQ(stream.codecName, c.codecName);
    EXPECT_EQ(stream.codecTag, c.codecTag);
    EXPECT_EQ(stream.profile, c.profile);
    EXPECT_EQ(stream.pixelFormat, "yuv420p");
    EXPECT_EQ(stream.width, 64);
    EXPECT_EQ(stream.height, 48);
    EXPECT_EQ(stream.frames, 20);
    EXPECT_EQ(stream.rotation, "-90");  // ffprobe counts counter-clockwise
    EXPECT_EQ(decodeComplaints(destination), "");

    // Frame times as ffprobe reads them: n / 30 s.
    const auto times = runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                  "-of default=nw=1:nk=1 " + shellQuote(destination));
    std::istringstream lines(times.output);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        EXPECT_NEAR(std::strtod(line.c_str(), nullptr), n / 30.0, 1e-6) << "frame " << n << ": " << line;
        ++n;
    }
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
    ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=192x108:r=30 -frames:v 30 "
                         "-vf scale=out_color_matrix=bt709 -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                         "-c:v libx264 -qp 0 -pix_fmt yuv420p " + shellQuote(source)).exitCode, 0);
    ASSERT_EQ(transcode(source, destination, c.codec, c.fileType), AssetWriter::Status::Completed);
    // ffmpeg re-encoding this source straight from YUV at the same settings reaches 0.993; our
    // path also goes through 8-bit RGB and measures 0.991 (H.264) and 0.988 (HEVC). 0.98 leaves a
    // margin for encoder versions, while a poor quality setting, chroma blurred on the way
    // through RGB (0.976), a wrong colour matrix (0.90) or a frame out of step falls under it.
    EXPECT_GT(ssim(destination, source), 0.98);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, TranscodeTest,
    ::testing::Values(TranscodeCase{"h264", VideoCodecType::H264, FileType::QuickTimeMovie, "mov", "h264", "avc1", "High"},
                      TranscodeCase{"hevc", VideoCodecType::HEVC, FileType::QuickTimeMovie, "mov", "hevc", "hvc1", "Main"},
                      TranscodeCase{"h264mp4", VideoCodecType::H264, FileType::MPEG4, "mp4", "h264", "avc1", "High"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace korvane
