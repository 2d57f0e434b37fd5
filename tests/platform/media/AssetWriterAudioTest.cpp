// Audio inputs that encode: linear PCM of any rate and channel count goes in, and ffprobe and
// ffmpeg find an AAC track at the asked rate and channels, as long as the sound, starting at zero
// (the encoder's priming hidden by the track's edit), with the tone at its pitch.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>

#include "platform/media/AssetWriter.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

constexpr auto kTimeout = std::chrono::seconds(120);

// A sine tone of `frequency` at half scale on every channel, cut into buffers of `framesPerBuffer`
// frames (not a multiple of AAC's 1024, so the encoder has to regroup them).
std::vector<SampleBufferPtr> makeTone(const LinearPcmFormat& format, double frequency, double seconds,
                                      int framesPerBuffer) {
    const auto totalFrames = static_cast<std::int64_t>(std::llround(seconds * format.sampleRate));
    std::vector<SampleBufferPtr> buffers;
    for (std::int64_t first = 0; first < totalFrames; first += framesPerBuffer) {
        const std::int64_t count = std::min<std::int64_t>(framesPerBuffer, totalFrames - first);
        std::vector<std::int16_t> samples;
        for (std::int64_t n = first; n < first + count; ++n) {
            const double phase =
                2 * std::numbers::pi * frequency * static_cast<double>(n) / format.sampleRate;
            const auto value = static_cast<std::int16_t>(std::lround(16000 * std::sin(phase)));
            samples.insert(samples.end(), static_cast<std::size_t>(format.channelCount), value);
        }
        buffers.push_back(SampleBuffer::makeLinearPcm(
            format, samples, Time::make(first, static_cast<std::int32_t>(format.sampleRate))));
    }
    return buffers;
}

// Appends `buffers` from a producer queue as the movie rewrites do and finishes the writer.
AssetWriter::Status writeSound(const AssetWriterPtr& writer, const AssetWriterInputPtr& input,
                               std::vector<SampleBufferPtr> buffers) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto next = std::make_shared<std::size_t>(0);
    auto shared = std::make_shared<std::vector<SampleBufferPtr>>(std::move(buffers));
    input->requestMediaDataWhenReady(DispatchQueue::make("audio"), [writer, input, next, shared, calls] {
        while (input->isReadyForMoreMediaData()) {
            if (*next == shared->size()) {
                input->markAsFinished();
                writer->finishWriting([calls] { ++*calls; });
                return;
            }
            EXPECT_TRUE(input->appendSampleBuffer((*shared)[(*next)++]));
        }
    });
    EXPECT_TRUE(test::runUntilCalledAndIdle([&] { return *calls > 0; }, kTimeout));
    EXPECT_EQ(*calls, 1);
    return writer->status();
}

std::map<std::string, std::string> probeAudio(const std::string& path) {
    const auto probe = runCommand(
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=codec_name,codec_tag_string,profile,sample_rate,channels,start_time,duration -of "
        "default=nw=1 " +
        shellQuote(path));
    std::map<std::string, std::string> fields;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto eq = line.find('='); eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

// The mean level, in dB, of what passes two narrow band-pass filters at `frequency`: a tone 10 %
// away (a rate taken for another, 44.1 for 48 kHz) comes out over 20 dB lower.
double levelAt(const std::string& path, double frequency) {
    const std::string bandpass = "bandpass=f=" + std::to_string(frequency) + ":width_type=q:w=20";
    const auto result = runCommand("ffmpeg -v info -i " + shellQuote(path) + " -af " + bandpass + "," +
                                   bandpass + ",volumedetect -f null - 2>&1");
    std::smatch match;
    if (!std::regex_search(result.output, match, std::regex("mean_volume: (-?[0-9.]+|-inf) dB"))) {
        return -200;
    }
    return match[1] == "-inf" ? -200 : std::stod(match[1]);
}

struct AacCase {
    const char* name;
    LinearPcmFormat input;
    AudioOutputSettings output;
    double frequency;
};

class AacEncodingTest : public ::testing::TestWithParam<AacCase> {
protected:
    test::TemporaryDirectory m_directory;
};

TEST_P(AacEncodingTest, TrackHasTheAskedFormatLengthAndPitch) {
    ASSERT_TRUE(test::toolsInstalled({"ffprobe", "ffmpeg"}));
    const AacCase& c = GetParam();
    const std::string path = m_directory.file("sound.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(path), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    const auto input = AssetWriterInput::make(MediaType::Audio, c.output);
    ASSERT_TRUE((*writer)->canAddInput(input));
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSessionAtSourceTime(Time::zero());
    constexpr double kSeconds = 2.0;
    ASSERT_EQ(writeSound(*writer, input, makeTone(c.input, c.frequency, kSeconds, 1000)),
              AssetWriter::Status::Completed)
        << (*writer)->error().value_or(Error()).localizedDescription();

    auto stream = probeAudio(path);
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["codec_tag_string"], "mp4a");
    EXPECT_EQ(stream["profile"], "LC");
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.output.sampleRate));
    EXPECT_EQ(stream["channels"], std::to_string(c.output.channelCount));
    // The priming the encoder puts first is cut by the edit: the sound starts at zero, as it was given.
    EXPECT_NEAR(std::stod("0" + stream["start_time"]), 0.0, 0.001);
    const double frame = 1024.0 / c.output.sampleRate;
    EXPECT_NEAR(std::stod("0" + stream["duration"]), kSeconds, frame);
    EXPECT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(path) + " -f null - 2>&1").output, "");

    // The tone is heard at its own pitch, not shifted by a wrong rate or lost in noise.
    const double atTone = levelAt(path, c.frequency);
    EXPECT_GT(atTone, -20.0);
    EXPECT_LT(levelAt(path, c.frequency * 1.1), atTone - 12.0);
    EXPECT_LT(levelAt(path, c.frequency / 1.1), atTone - 12.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AacEncodingTest,
    ::testing::Values(
        AacCase{"StereoKeepsItsRate", {48000, 2}, {AudioFormatType::AAC, 48000, 2, 160000}, 440},
        AacCase{"MonoIsSpreadToStereo", {44100, 1}, {AudioFormatType::AAC, 44100, 2, 160000}, 1000},
        AacCase{"ResampledToTheTrackRate", {22050, 2}, {AudioFormatType::AAC, 48000, 1, 128000}, 660}),
    [](const ::testing::TestParamInfo<AacCase>& param) { return std::string(param.param.name); });

TEST(AacEncodingInputTest, TakesOnlyLinearPcmAndOnlyAsAudio) {
    test::TemporaryDirectory directory;
    auto writer =
        AssetWriter::make(Url::fileURLWithPath(directory.file("sound.mov")), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    EXPECT_FALSE((*writer)->canAddInput(AssetWriterInput::make(MediaType::Video, AudioOutputSettings{})));
    EXPECT_FALSE((*writer)->canAddInput(
        AssetWriterInput::make(MediaType::Audio, AudioOutputSettings{AudioFormatType::AAC, 0, 2, 160000})));
    const auto input = AssetWriterInput::make(MediaType::Audio, AudioOutputSettings{});
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    auto coded = std::make_shared<FormatDescription>();
    coded->mediaType = MediaType::Audio;
    coded->codecType = fourCC("Opus");
    coded->sampleRate = 48000;
    coded->channels = 2;
    EXPECT_FALSE(input->appendSampleBuffer(SampleBuffer::makeCompressed(
        coded, {1, 2, 3}, Time::zero(), Time::zero(), Time::make(960, 48000), true)));
    (*writer)->cancelWriting();
}

TEST(QuickTimeCarriesUnchangedTest, SoundNeedsAQuickTimeSampleEntryOfAQuickTimeCodec) {
    const auto sound = [](const char(&codec)[5], bool withEntry) {
        FormatDescription format;
        format.mediaType = MediaType::Audio;
        format.codecType = fourCC(codec);
        if (withEntry) {
            format.sampleEntry = {0, 0, 0, 16, 'x', 'x', 'x', 'x', 0, 0, 0, 0, 0, 0, 0, 1};
        }
        return format;
    };
    EXPECT_TRUE(quickTimeCarriesUnchanged(sound("mp4a", true)));
    EXPECT_TRUE(quickTimeCarriesUnchanged(sound("lpcm", true)));
    EXPECT_FALSE(quickTimeCarriesUnchanged(sound("mp4a", false)));  // AAC from Matroska: no entry
    EXPECT_FALSE(quickTimeCarriesUnchanged(sound("Opus", true)));   // Opus in an MPEG-4 file
    EXPECT_FALSE(quickTimeCarriesUnchanged(sound("fLaC", true)));
    EXPECT_FALSE(quickTimeCarriesUnchanged(sound("vorb", false)));
}

}  // namespace
}  // namespace korvane
