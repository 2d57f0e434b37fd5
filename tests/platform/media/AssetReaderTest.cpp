// Asset readers: compressed samples as ffprobe sees them, decoded colour-coded frames in order
// with their times, sound decoded to linear PCM, time ranges, cancelling, 10-bit HDR HEVC, and
// sources that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "platform/base/FourCC.h"
#include "platform/media/AssetReader.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::ClipOptions;
using test::makeColourClip;

// Runs AssetReader against small movies and tones that ffmpeg writes into a temporary directory.
// The usual path is to make a file, open it with readerFor, build a track output, add it, start
// reading, then pull buffers until a null one and look at the reader's status. Outputs and time
// ranges are set before startReading. An output made with std::nullopt hands out stored samples,
// while one made with ReaderOutputSettings decodes to pictures or PCM. Parameterised fixtures
// derived from this one run the same path over pixel formats, source encodings and sound formats.
class AssetReaderTest : public ::testing::Test {
protected:
    // gtest's ASSERT macros need a function returning void, so a failed open is recorded with
    // EXPECT and null is returned. Callers therefore assert on the result before they use it.
    AssetReaderPtr readerFor(const std::string& path) {
        auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(path)));
        EXPECT_TRUE(reader);
        return reader ? reader.value() : nullptr;
    }

    // Pulls until the output returns null. Null also follows a cancel or a refused start, so the
    // list alone does not say why it ended; tests check the count, the reader's status or both.
    static std::vector<SampleBufferPtr> drain(const AssetReaderTrackOutputPtr& output) {
        std::vector<SampleBufferPtr> buffers;
        while (auto buffer = output->copyNextSampleBuffer()) {
            buffers.push_back(buffer);
        }
        return buffers;
    }

    // gtest builds a new fixture object for each test, so tests can reuse names such as clip.mov,
    // each through its own directory object.
    test::TemporaryDirectory m_directory;
};

TEST_F(AssetReaderTest, WithoutSettingsHandsOutTheStoredSamples) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    const auto track = reader->asset()->tracksWithMediaType(MediaType::Video).front();
    // Without settings nothing is decoded: buffers carry the compressed bytes and no picture.
    const auto output = AssetReaderTrackOutput::make(track, std::nullopt);
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReader::Status::Reading);

    const auto buffers = drain(output);
    // The status leaves Reading only once the output has been drained, so this check has to follow
    // drain.
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);

    // ffprobe lists the same packets, in decoding order, with the same sizes and times.
    const auto probe = test::runCommand(
        "ffprobe -v error -select_streams v -show_entries packet=size,pts,flags -of csv=p=0 " +
        test::shellQuote(path));
    ASSERT_EQ(probe.exitCode, 0);
    std::istringstream lines(probe.output);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        // Stops before an out-of-range access when ffprobe lists more packets than the reader
        // gave. The opposite case, surplus buffers, is caught by comparing index with the count
        // after the loop.
        ASSERT_LT(index, buffers.size());
        const auto& buffer = buffers[index++];
        int pts = 0;
        std::size_t size = 0;
        // Seven characters at most are scanned into it, which leaves the eighth byte for the
        // terminating zero.
        char flags[8] = {};
        // ffprobe prints fields in its own fixed order, not in the order asked for, so pts comes
        // before size here although the command names size first. All three conversions must
        // succeed, or the line is not a packet line.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%zu,%7s", &pts, &size, flags), 3) << line;
        EXPECT_EQ(buffer->data().size(), size);
        // ffprobe's pts counts ticks of the stream's time base, here 15360 per second. At 30
        // frames per second a frame lasts 512 ticks, so a pts of 1024 is frame 2, at 1/15 s.
        EXPECT_EQ(buffer->presentationTimeStamp(), Time::make(pts, 15360));
        // ffprobe begins the flags with K for a key frame and with an underscore otherwise.
        EXPECT_EQ(buffer->isSync(), flags[0] == 'K');
        EXPECT_EQ(buffer->numSamples(), 1);
        EXPECT_EQ(buffer->formatDescription()->codecType, fourCC("avc1"));
        EXPECT_EQ(buffer->imageBuffer(), nullptr);
    }
    EXPECT_EQ(index, buffers.size());
    // A clip made with default options has 15 frames, half a second at 30 per second. Other tests
    // count on the same number.
    EXPECT_EQ(buffers.size(), 15U);
}

// Runs its test once for each pixel format in the instantiation; GetParam() is both the format
// asked for and the one expected back.
class DecodedFormatTest : public AssetReaderTest, public ::testing::WithParamInterface<PixelFormat> {};

TEST_P(DecodedFormatTest, DecodesEveryFrameInPresentationOrder) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));  // B-frames: decoding order differs from presentation order
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    // The settings take the pixel format as their first member, and having settings at all is what
    // turns decoding on.
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Video).front(), ReaderOutputSettings{GetParam()});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());

    const auto buffers = drain(output);
    // The count is asserted first, so that a missing picture is reported as such and not as a run
    // of shifted indices in the loop.
    ASSERT_EQ(buffers.size(), 15U);
    for (std::size_t n = 0; n < buffers.size(); ++n) {
        const auto image = buffers[n]->imageBuffer();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelFormat(), GetParam());
        EXPECT_EQ(image->width(), 64);
        EXPECT_EQ(image->height(), 48);
        // The frame's number is read back from its colours, so the picture itself proves the
        // order. If pictures came out in decoding order, a B-frame's neighbours would show the
        // wrong index even with plausible times.
        EXPECT_EQ(test::frameIndexOf(*image), static_cast<int>(n));
        // The marker has to be found in corner 0 in every format, which a flipped or mirrored
        // picture would not satisfy.
        EXPECT_EQ(test::markerCorner(*image), 0);
        // Frame 7, for instance, must be stamped 7/30 s and last 1/30 s.
        EXPECT_EQ(buffers[n]->presentationTimeStamp(), Time::make(static_cast<std::int64_t>(n), 30));
        EXPECT_EQ(buffers[n]->duration(), Time::make(1, 30));
    }
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
    // Asking again after the end keeps giving null and does not start the track over.
    EXPECT_EQ(output->copyNextSampleBuffer(), nullptr);
}

// Two packed formats that differ in byte order, and one with separate planes; the same checks must
// hold for all three.
INSTANTIATE_TEST_SUITE_P(Formats, DecodedFormatTest,
                         ::testing::Values(PixelFormat::BGRA32, PixelFormat::ARGB32,
                                           PixelFormat::YUV420Planar));

// Pictures handed out as planes show the colours the same pictures show as RGB, whatever the
// source's bit depth, matrix and range: some keep their codes, the rest are converted.
struct SourceEncoding {
    // Becomes the suffix of the test's name, so it may hold only characters gtest accepts there,
    // and must differ between cases.
    const char* name;
    // ffmpeg output options, handed on through ClipOptions::codec. They set the pixel format and
    // colour tags as well as the encoder.
    const char* codec;
};

class PlanarColoursTest : public AssetReaderTest, public ::testing::WithParamInterface<SourceEncoding> {
protected:
    // Opens a new reader on each call, because one reader makes a single pass with the outputs it
    // was given. Two calls with different formats thus decode the same first frame and can be
    // compared pixel by pixel. Returns null if the file cannot be opened or no buffer comes; the
    // caller asserts on that.
    PixelBufferPtr firstPicture(const std::string& path, PixelFormat format) {
        const auto reader = readerFor(path);
        if (!reader) {
            return nullptr;
        }
        const auto output = AssetReaderTrackOutput::make(
            reader->asset()->tracksWithMediaType(MediaType::Video).front(), ReaderOutputSettings{format});
        reader->addOutput(output);
        EXPECT_TRUE(reader->startReading());
        const auto buffer = output->copyNextSampleBuffer();
        return buffer ? buffer->imageBuffer() : nullptr;
    }
};

TEST_P(PlanarColoursTest, PlanesShowTheColoursOfTheRgbPicture) {
    const std::string path = m_directory.file("clip.mov");
    ClipOptions options;
    // Only the first picture is compared, so two frames are enough.
    options.frames = 2;
    options.codec = GetParam().codec;
    ASSERT_TRUE(makeColourClip(path, options));
    const auto rgb = firstPicture(path, PixelFormat::BGRA32);
    const auto planes = firstPicture(path, PixelFormat::YUV420Planar);
    ASSERT_TRUE(rgb && planes);
    ASSERT_TRUE(planes->isPlanar());
    EXPECT_EQ(test::markerCorner(*planes), 0);
    // One point well inside the 64 × 48 picture and one close to its origin. For the planar
    // picture pixelAt also yields RGB, so both sides are compared in the same terms.
    for (const auto& [x, y] : {std::pair{40, 30}, std::pair{4, 4}}) {
        const test::Rgb expected = test::pixelAt(*rgb, x, y);
        const test::Rgb actual = test::pixelAt(*planes, x, y);
        // A tolerance of 3 codes leaves room for rounding on the way through 8-bit luma and
        // chroma. A wrong matrix or a mistaken range would generally shift saturated colours by
        // much more.
        EXPECT_NEAR(actual.r, expected.r, 3) << x << ", " << y;
        EXPECT_NEAR(actual.g, expected.g, 3) << x << ", " << y;
        EXPECT_NEAR(actual.b, expected.b, 3) << x << ", " << y;
    }
}

// The cases vary one property at a time: 8-bit with tags, 10-bit, no colour tags, and full range
// (yuvj420p is ffmpeg's full-range 4:2:0). Without tags the reader has to settle on a matrix
// itself, and both output formats must settle on the same one.
INSTANTIATE_TEST_SUITE_P(
    Encodings, PlanarColoursTest,
    ::testing::Values(
        SourceEncoding{"Bt709", "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_range tv"},
        SourceEncoding{"Bt709TenBit",
                       "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -colorspace bt709"},
        SourceEncoding{"UntaggedStandardDefinition", "-c:v libx264 -pix_fmt yuv420p"},
        SourceEncoding{"FullRange", "-c:v libx264 -pix_fmt yuvj420p"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AssetReaderTest, ReadsOnlyTheTimeRange) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    // The range starts at 6/30 s and ends at 11/30 s, with the end left out, so frame 11 is not
    // expected. Frame 6 need not be a key frame: earlier frames may have to be decoded to reach
    // it, but they must not be handed out.
    reader->setTimeRange(TimeRange::make(Time::make(6, 30), Time::make(5, 30)));
    // Empty settings still ask for decoding, unlike std::nullopt, and frameIndexOf needs the
    // decoded picture.
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Video).front(), ReaderOutputSettings{});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());

    std::vector<int> indices;
    for (const auto& buffer : drain(output)) {
        indices.push_back(test::frameIndexOf(*buffer->imageBuffer()));
    }
    EXPECT_EQ(indices, (std::vector<int>{6, 7, 8, 9, 10}));
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
}

TEST_F(AssetReaderTest, NothingAfterCancel) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Video).front(), std::nullopt);
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    // One buffer is taken first so that the cancel falls in the middle of reading, with samples
    // still left to give.
    ASSERT_TRUE(output->copyNextSampleBuffer());

    reader->cancelReading();
    EXPECT_EQ(reader->status(), AssetReader::Status::Cancelled);
    EXPECT_EQ(output->copyNextSampleBuffer(), nullptr);
    // Cancelling is final; reading the file again takes a new reader.
    EXPECT_FALSE(reader->startReading());
}

TEST_F(AssetReaderTest, PassesAudioThrough) {
    const std::string path = m_directory.file("clip.mov");
    ClipOptions options;
    // Adds a second ffmpeg input, a half-second sine as long as the default clip, encoded to AAC
    // beside the video.
    options.extra = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -c:a aac";
    ASSERT_TRUE(makeColourClip(path, options));
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Audio).front(), std::nullopt);
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());

    const auto buffers = drain(output);
    // With -count_packets ffprobe reads the whole stream and prints the number of packets. The
    // comparison is made on text, so the newline ffprobe prints is appended to the buffer count;
    // one buffer is expected per packet.
    const auto probe = test::runCommand(
        "ffprobe -v error -select_streams a -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 " +
        test::shellQuote(path));
    EXPECT_EQ(std::to_string(buffers.size()) + "\n", probe.output);
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
}

TEST_F(AssetReaderTest, ToneMapsTenBitHlgHevcToSdr) {
    // Three flat HLG patches in BT.2020, 10-bit 4:2:0 like a phone's HDR movie: grey at the
    // 75 % reference-white signal, grey at 50 %, and pure BT.2020 green at 50 %.
    const std::string path = m_directory.file("hlg.mov");
    // Three patches, each 32 pixels wide, are set as 10-bit RGB codes: 767/1023 is about 0.75 and
    // 512/1023 about 0.5. The commas inside the expressions are escaped because a bare comma
    // separates filters in an ffmpeg filter graph. The scale step then converts to limited-range
    // BT.2020 YCbCr.
    const std::string patches =
        "color=c=black:s=96x32:r=30,format=gbrp10le,"
        "geq=r='if(lt(X\\,32)\\,767\\,if(lt(X\\,64)\\,512\\,0))':"
        "g='if(lt(X\\,32)\\,767\\,512)':b='if(lt(X\\,32)\\,767\\,if(lt(X\\,64)\\,512\\,0))',"
        "scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p10le";
    // Lossless encoding keeps compression from moving the codes, so what differs in the output
    // comes from the colour conversion. The matrix, primaries and transfer tags are what mark the
    // stream as HLG in BT.2020.
    ASSERT_EQ(test::runCommand(
                  "ffmpeg -v error -y -f lavfi -i " + test::shellQuote(patches) +
                  " -frames:v 5 -c:v libx265 -preset ultrafast -x265-params log-level=error:lossless=1 "
                  "-colorspace bt2020nc -color_primaries bt2020 -color_trc arib-std-b67 -tag:v hvc1 " +
                  test::shellQuote(path))
                  .exitCode,
              0);
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Video).front(), ReaderOutputSettings{});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    const auto buffers = drain(output);
    ASSERT_EQ(buffers.size(), 5U);
    // The source does not change over time, so any of the five pictures would do. The buffers
    // vector keeps the referenced picture alive.
    const auto& image = *buffers.back()->imageBuffer();

    // Expected codes, from BT.2100 (HLG inverse OETF, OOTF with γ 1.2 for a 1000 cd/m² display),
    // BT.2408 (reference white 203 cd/m² = SDR white), BT.2087 (BT.2020 → BT.709 primaries) and
    // a BT.1886 display (exponent 1/2.4):
    // - 75 % grey: scene 0.2650 → display 1.0008 of white → rolled off to 0.927 → 247;
    // - 50 % grey: scene 0.0833 → display 0.2497 → 143, neutral;
    // - 50 % green: scene G 0.0833, luminance 0.0565 → display G 0.2311 → BT.709 (0, 0.2618, 0) → 146.
    const struct {
        // The middle column of a 32-pixel patch: 16, 48 or 80. Staying away from the edges avoids
        // chroma shared between neighbouring patches, since 4:2:0 stores one chroma sample for
        // each 2 × 2 pixels.
        int x;
        test::Rgb expected;
    } patchesExpected[] = {{16, {247, 247, 247}}, {48, {143, 143, 143}}, {80, {0, 146, 0}}};
    for (const auto& patch : patchesExpected) {
        const auto pixel = test::pixelAt(image, patch.x, 16);
        EXPECT_NEAR(pixel.r, patch.expected.r, 4) << patch.x;
        EXPECT_NEAR(pixel.g, patch.expected.g, 4) << patch.x;
        EXPECT_NEAR(pixel.b, patch.expected.b, 4) << patch.x;
    }
}

TEST_F(AssetReaderTest, UnsupportedCodecFailsToStartDecodingButPassesThrough) {
    const std::string path = m_directory.file("unknown.mov");
    ASSERT_TRUE(makeColourClip(path));
    std::string bytes = test::readFile(path);
    // The codec's four-character code is overwritten with another of the same length, so box sizes
    // and offsets in the file stay valid and only the codec becomes unknown.
    const auto at = bytes.find("avc1");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, "zzzz");
    test::writeFile(path, bytes);

    auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    const auto track = reader->asset()->tracksWithMediaType(MediaType::Video).front();
    reader->addOutput(AssetReaderTrackOutput::make(track, ReaderOutputSettings{}));
    // Opening the file and adding the output both go through; the missing decoder only shows when
    // reading starts.
    EXPECT_FALSE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReader::Status::Failed);
    ASSERT_TRUE(reader->error().has_value());
    EXPECT_EQ(reader->error()->code(), kMediaErrorDecoderNotFound);

    // The first reader has failed, so the pass-through half uses a new one. The track is looked up
    // again as well, because a reader accepts only tracks of its own asset.
    reader = readerFor(path);
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Video).front(), std::nullopt);
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    // Stored samples need no decoder, so all 15 come out despite the unknown code.
    EXPECT_EQ(drain(output).size(), 15U);
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed)
        << (reader->error() ? reader->error()->localizedDescription() : "");
}

// A 1 kHz tone, as ffmpeg writes it: AAC in an M4A file.
bool makeTone(const std::string& path, double seconds, int rate, int channels) {
    // The sine source is mono, and -ac spreads it over the channels asked for. Success is judged
    // by ffmpeg's exit code alone.
    return test::runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=" +
                            std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac " +
                            std::to_string(channels) + " -c:a aac " + test::shellQuote(path))
               .exitCode == 0;
}

// What readPcm gathers over all buffers of one output, so that tests can judge the sound as a
// whole without knowing how it was cut into buffers.
struct PcmRun {
    std::int64_t frames = 0;
    // Stays invalid until the first buffer arrives, which is also how readPcm recognises that
    // buffer.
    Time first = Time::invalid();
    bool contiguous = true;  // every buffer starts where the one before it ended
    double peak = 0;         // as a fraction of full scale
    int signChanges = 0;     // of the first channel: twice the tone's frequency per second
};

// Drains the output, checks each buffer against the format and sums up the sound. It takes samples
// to be interleaved 16-bit integers. The channel count is used as the loop's stride, so it must be
// above zero.
PcmRun readPcm(const AssetReaderTrackOutputPtr& output, const LinearPcmFormat& format) {
    PcmRun run;
    Time expected = Time::invalid();
    // Lives outside the buffer loop, so a swing across a buffer boundary is counted once. Zero
    // counts as positive.
    bool positive = true;
    while (const auto buffer = output->copyNextSampleBuffer()) {
        EXPECT_EQ(buffer->formatDescription()->codecType, fourCC("lpcm"));
        EXPECT_EQ(buffer->formatDescription()->sampleRate, format.sampleRate);
        EXPECT_EQ(buffer->formatDescription()->channels, format.channelCount);
        if (!run.first.isValid()) {
            // The tolerance of a microsecond absorbs rounding, yet is far below one sample (about
            // 21 µs at 48000 Hz), so even a single lost or repeated sample breaks contiguity.
            run.first = buffer->presentationTimeStamp();
        } else if (std::abs((buffer->presentationTimeStamp() - expected).seconds()) > 1e-6) {
            run.contiguous = false;
        }
        expected = buffer->presentationTimeStamp() + buffer->duration();
        const auto& bytes = buffer->data();
        // A frame holds one sample for each channel: 1024 stereo frames, for example, make 1024 ×
        // 2 × 2 = 4096 bytes.
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(buffer->numSamples()) *
                                    static_cast<std::size_t>(format.channelCount) * sizeof(std::int16_t));
        std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
        // Copied rather than cast, since a byte buffer promises neither the alignment nor the type
        // of 16-bit samples.
        std::memcpy(samples.data(), bytes.data(), bytes.size());
        for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(format.channelCount)) {
            // Dividing by 32768 maps the lowest 16-bit value to exactly 1.0.
            run.peak = std::max(run.peak, std::abs(samples[i]) / 32768.0);
            if ((samples[i] >= 0) != positive) {
                positive = samples[i] >= 0;
                ++run.signChanges;
            }
        }
        run.frames += buffer->numSamples();
    }
    return run;
}

struct SoundCase {
    const char* name;
    int sourceRate;
    int sourceChannels;
    // Sample rate, then channel count. It is both the form asked of the reader and the one readPcm
    // checks for.
    LinearPcmFormat wanted;
};

class AssetReaderSoundTest : public AssetReaderTest, public ::testing::WithParamInterface<SoundCase> {};

// The whole tone comes out as PCM in the asked form, in time order without gaps, audible and at its
// own pitch (a wrong rate would change the number of swings per second).
TEST_P(AssetReaderSoundTest, AnAudioTrackDecodesToLinearPcm) {
    const SoundCase& sound = GetParam();
    const std::string path = m_directory.file("tone.m4a");
    ASSERT_TRUE(makeTone(path, 1.0, sound.sourceRate, sound.sourceChannels));
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Audio).front(), ReaderOutputSettings(sound.wanted));
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    const PcmRun run = readPcm(output, sound.wanted);
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
    // One second should give as many frames as the rate. The 3 % margin, 1440 frames at 48000 Hz,
    // covers AAC's 1024-sample packets and padding. Sound left at 44100 Hz would be 3900 frames
    // short and fail.
    EXPECT_NEAR(static_cast<double>(run.frames), sound.wanted.sampleRate, sound.wanted.sampleRate * 0.03);
    EXPECT_NEAR(run.first.seconds(), 0, 0.03);
    EXPECT_TRUE(run.contiguous);
    EXPECT_GT(run.peak, 0.05);
    // A 1 kHz sine changes sign twice per cycle, hence 2000 times in this one-second tone. The
    // count is not divided by the length, so changing the duration means changing this number.
    EXPECT_NEAR(run.signChanges, 2000, 40);
}

// Covers no conversion at all, one channel to two with a higher rate, and two channels to one with
// a lower rate.
INSTANTIATE_TEST_SUITE_P(Forms, AssetReaderSoundTest,
                         ::testing::Values(SoundCase{"SameRateStereo", 48000, 2, {48000, 2}},
                                           SoundCase{"MonoUpmixedAndResampled", 44100, 1, {48000, 2}},
                                           SoundCase{"StereoDownmixed", 48000, 2, {22050, 1}}),
                         [](const auto& param) { return std::string(param.param.name); });

// A time range gives exactly its span of sound, starting at its start.
TEST_F(AssetReaderTest, DecodedSoundKeepsToTheTimeRange) {
    const std::string path = m_directory.file("tone.m4a");
    // Three seconds, so that there is sound on both sides of the range from 1 s to 2 s that could
    // wrongly leak in.
    ASSERT_TRUE(makeTone(path, 3.0, 48000, 2));
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    const LinearPcmFormat format;
    const auto output = AssetReaderTrackOutput::make(
        reader->asset()->tracksWithMediaType(MediaType::Audio).front(), ReaderOutputSettings(format));
    reader->addOutput(output);
    // Set after the output was added, which works as well as before it, as long as reading has not
    // started.
    reader->setTimeRange(TimeRange::make(Time::make(1, 1), Time::make(1, 1)));
    ASSERT_TRUE(reader->startReading());
    const PcmRun run = readPcm(output, format);
    EXPECT_NEAR(run.first.seconds(), 1.0, 1e-4);
    // One second at 48000 Hz is 46.875 AAC packets of 1024 samples, so whole packets cannot give
    // this count. The sound has to be trimmed inside packets to come within two frames.
    EXPECT_NEAR(static_cast<double>(run.frames), 48000, 2);
    EXPECT_TRUE(run.contiguous);
}

TEST_F(AssetReaderTest, SoundInAFormNoOneCanPlayIsRefused) {
    const std::string path = m_directory.file("tone.m4a");
    ASSERT_TRUE(makeTone(path, 0.3, 48000, 2));
    const auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    // A format with zero channels can still be made into an output and added; the refusal comes
    // from startReading.
    const auto output =
        AssetReaderTrackOutput::make(reader->asset()->tracksWithMediaType(MediaType::Audio).front(),
                                     ReaderOutputSettings(LinearPcmFormat{48000, 0}));
    reader->addOutput(output);
    EXPECT_FALSE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReader::Status::Failed);
    EXPECT_TRUE(reader->error().has_value());
    // An output whose reader never started gives null.
    EXPECT_EQ(output->copyNextSampleBuffer(), nullptr);
}

TEST_F(AssetReaderTest, OutputsOnlyForTracksOfTheAssetAndOnlyBeforeReading) {
    const std::string path = m_directory.file("clip.mov");
    ASSERT_TRUE(makeColourClip(path));
    const auto reader = readerFor(path);
    // A second asset over the same path. Its tracks describe the same streams but belong to
    // another asset, and that is enough for the reader to refuse them.
    const auto other = readerFor(path);
    ASSERT_TRUE(reader && other);
    const auto foreign = AssetReaderTrackOutput::make(other->asset()->tracks().front(), std::nullopt);
    EXPECT_FALSE(reader->canAddOutput(foreign));
    const auto own = AssetReaderTrackOutput::make(reader->asset()->tracks().front(), std::nullopt);
    EXPECT_TRUE(reader->canAddOutput(own));
    reader->addOutput(own);
    // The same output cannot be added twice.
    EXPECT_FALSE(reader->canAddOutput(own));
    ASSERT_TRUE(reader->startReading());
    // A newly made output is used, so the refusal cannot be put down to that object having been
    // added already.
    EXPECT_FALSE(
        reader->canAddOutput(AssetReaderTrackOutput::make(reader->asset()->tracks().front(), std::nullopt)));
}

}  // namespace
}  // namespace korvane
