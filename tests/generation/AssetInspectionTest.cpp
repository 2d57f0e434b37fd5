/*
 * Checks the functions that read frame counts, still-image ranges and still-image times from a
 * movie, using small files made on the spot. Clips from ffmpeg have a known rate and length, so
 * the expected numbers can be worked out by hand; the last test writes a movie holding nothing but
 * timed metadata through AssetWriter. Files without video, without metadata or missing altogether
 * must give zero or an empty answer.
 */
#include "generation/AssetInspection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "platform/media/AssetWriter.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::ClipOptions;
using test::makeColourClip;

class AssetInspectionTest : public ::testing::Test {
protected:
    // The integer fps cannot express 30000/1001, so the exact rate goes to ffmpeg as text in -r.
    // The movie timescale of 600 makes durations come out in 1/600 s, the unit the tests compare
    // in.
    std::string clip(const std::string& name, int fps, const std::string& rate, int frames) {
        ClipOptions options;
        options.fps = fps;
        options.frames = frames;
        options.codec += " -r " + rate + " -movie_timescale 600";
        std::string path = dir.file(name);
        EXPECT_TRUE(makeColourClip(path, options));
        return path;
    }
    test::TemporaryDirectory dir;
};

TEST_F(AssetInspectionTest, FrameCountEstimateUsesTheWidenedFloatRate) {
    // 90 frames at 30000/1001: the 32-bit rate, widened, times the duration, truncated.
    AssetPtr ntsc = Asset::make(Url::fileURLWithPath(clip("ntsc.mov", 30, "30000/1001", 90)));
    const float rate = ntsc->tracksWithMediaType(MediaType::Video)[0]->nominalFrameRate();
    EXPECT_NEAR(rate, 29.97f, 0.001f);
    // The product of about 3.003 s and 29.97 lies so near 90 that rounding decides whether
    // truncation gives 89 or 90. The expected value therefore repeats the formula, while the exact
    // count below must be 90.
    EXPECT_EQ(videoFrameCount(ntsc, false),
              static_cast<std::int64_t>(ntsc->duration().seconds() * static_cast<double>(rate)));
    EXPECT_EQ(videoFrameCount(ntsc, true), 90);

    AssetPtr thirty = Asset::make(Url::fileURLWithPath(clip("thirty.mov", 30, "30", 90)));
    // 90 frames at 30 a second last 3 s, which is 1800/600.
    EXPECT_EQ(thirty->duration(), Time::make(1800, 600));
    EXPECT_EQ(videoFrameCount(thirty, false), 90);
    EXPECT_EQ(videoFrameCount(thirty, true), 90);
}

TEST_F(AssetInspectionTest, StillImageTimeRangeIsOneFrameAtTheMiddle) {
    AssetPtr asset = Asset::make(Url::fileURLWithPath(clip("thirty.mov", 30, "30", 90)));
    TimeRange range = stillImageTimeRange(asset, 0.5f, 90);
    // Half of 1800 is 900, and one frame is 1800 / 90 = 20 units long.
    EXPECT_EQ(range.start.value, 900);
    EXPECT_EQ(range.start.timescale, 600);
    EXPECT_EQ(range.duration.value, 20);
    EXPECT_EQ(range.duration.timescale, 600);
    // A frame count of 0 is replaced by the exact count.
    EXPECT_EQ(stillImageTimeRange(asset, 0.5f, 0).duration.value, 20);
    // A position that is not a number yields an invalid range, not a time computed from it.
    EXPECT_FALSE(stillImageTimeRange(asset, NAN, 90).isValid());
}

TEST_F(AssetInspectionTest, MoviesWithoutVideoOrMetadataAnswerNothing) {
    std::string audioOnly = dir.file("audio.m4a");
    ASSERT_EQ(test::runCommand("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a aac " +
                               test::shellQuote(audioOnly))
                  .exitCode,
              0);
    AssetPtr audio = Asset::make(Url::fileURLWithPath(audioOnly));
    EXPECT_EQ(videoFrameCount(audio, false), 0);
    EXPECT_EQ(videoFrameCount(audio, true), 0);
    EXPECT_FALSE(readStillImageTime(audio));
    EXPECT_FALSE(readStillImageTime(Asset::make(Url::fileURLWithPath(clip("plain.mov", 30, "30", 10)))));
    // An Asset can be made for a file that does not exist; the readers then answer with nothing or
    // 0.
    EXPECT_FALSE(readStillImageTime(Asset::make(Url::fileURLWithPath(dir.file("missing.mov")))));
    EXPECT_EQ(videoFrameCount(Asset::make(Url::fileURLWithPath(dir.file("missing.mov"))), true), 0);
}

TEST_F(AssetInspectionTest, StillImageTimeFoundInALaterGroup) {
    // A metadata track whose first group holds another item.
    const std::string path = dir.file("groups.mov");
    auto writer = AssetWriter::make(Url::fileURLWithPath(path), FileType::QuickTimeMovie);
    ASSERT_TRUE(writer);
    // The format names both keys, as the groups appended below use one each.
    auto format = makeMetadataFormatDescription(
        {{"mdta/com.example.other", "com.apple.metadata.datatype.int8"}, stillImageTimeSpecification()});
    ASSERT_TRUE(format);
    auto input = AssetWriterInput::make(MediaType::Metadata, std::nullopt, *format);
    auto adaptor = AssetWriterInputMetadataAdaptor::make(input);
    (*writer)->addInput(input);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSessionAtSourceTime(Time::zero());
    // Copying the still-image item and changing just its key leaves the key as the difference the
    // reader has to go by.
    MetadataItem other = makeStillImageTimeItem();
    other.key = "com.example.other";
    ASSERT_TRUE(adaptor->appendTimedMetadataGroup(
        {{other}, TimeRange::make(Time::make(0, 600), Time::make(100, 600))}));
    // This group starts at 300/600, well after the first one's end at 100/600, and that start is
    // the time expected back.
    ASSERT_TRUE(adaptor->appendTimedMetadataGroup(
        {{makeStillImageTimeItem()}, TimeRange::make(Time::make(300, 600), Time::make(20, 600))}));
    std::promise<void> done;
    (*writer)->finishWriting([&] { done.set_value(); });
    // The file is complete once the callback has run, so reading waits for it.
    done.get_future().wait();
    ASSERT_EQ((*writer)->status(), AssetWriter::Status::Completed);

    auto time = readStillImageTime(Asset::make(Url::fileURLWithPath(path)));
    ASSERT_TRUE(time);
    EXPECT_EQ(*time, Time::make(300, 600));
}

}  // namespace
}  // namespace korvane
