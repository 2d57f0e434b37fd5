// Mutable compositions: segments after inserts (pushing later content back, gaps), refused
// inserts that change nothing, scaling that keeps every frame, and reading a composition's
// pictures at their composition times: the lengthening layout of held slices around a source.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/AssetReader.h"
#include "platform/media/Composition.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::ClipOptions;

// Builds compositions from short ffmpeg-made clips whose frames carry their number in their
// colour, then checks either the segment list or the pictures an AssetReader gives back. The
// fixture writes a numbered source and two still movies before a test starts, and the tests insert
// the tracks of such movies into a composition. readPictures reduces a composition to index, start
// and duration per picture, which the tests compare with a timeline they work out on their own.
Time frames30(std::int64_t count) {
    return Time::make(count, 30);
}

// A one-second still movie in the colour of frame `index` of the colour-coded clips (no marker).
bool makeStillMovie(const std::string& path, int index) {
    // The colour has to match the numbering test::frameIndexOf reads back: red steps through
    // twenty values, blue falls by 50 for each further twenty. Index 70 gives red 16 + 11 * 10 =
    // 126 and blue 200 - 50 * 3 = 50, so 0x7E4032. Keep the index within 0 to 99: from 100 on blue
    // would be negative.
    const int red = 16 + 11 * (index % 20);
    const int blue = 200 - 50 * (index / 20);
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%02X40%02X", red, blue);
    const std::string command = std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour +
                                ":s=64x48:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mov " +
                                test::shellQuote(path);
    return test::runCommand(command).exitCode == 0;
}

// Null when the movie has no video track, so callers assert on the result before they insert it.
AssetTrackPtr firstVideoTrack(const std::string& path) {
    const auto tracks = Asset::make(Url::fileURLWithPath(path))->tracksWithMediaType(MediaType::Video);
    return tracks.empty() ? nullptr : tracks.front();
}

// One picture as read back, with its times in seconds on the composition's timeline, not the
// source's.
struct Shown {
    int index;
    double start;
    double duration;
};

// Drains the first track, so the composition needs at least one. The loop ends on a null buffer
// whatever the reason; the status check afterwards tells a full read from one that stopped early.
std::vector<Shown> readPictures(const MutableCompositionPtr& composition) {
    auto reader = AssetReader::make(composition);
    EXPECT_TRUE(reader);
    if (!reader) {
        return {};
    }
    const auto track = (*reader)->tracks().front();
    const auto output = AssetReaderTrackOutput::make(track, ReaderOutputSettings{});
    (*reader)->addOutput(output);
    EXPECT_TRUE((*reader)->startReading());
    std::vector<Shown> shown;
    while (auto buffer = output->copyNextSampleBuffer()) {
        shown.push_back(Shown{test::frameIndexOf(*buffer->imageBuffer()),
                              buffer->presentationTimeStamp().seconds(), buffer->duration().seconds()});
    }
    EXPECT_EQ((*reader)->status(), AssetReader::Status::Completed);
    return shown;
}

class CompositionTest : public ::testing::Test {
protected:
    // The stills use indexes 70 and 75, outside the source's 0 to 59, so a held picture cannot be
    // mistaken for a source frame.
    void SetUp() override {
        m_source = m_directory.file("source.mov");
        ClipOptions options;
        options.frames = 60;  // 2 s at 30 fps
        ASSERT_TRUE(test::makeColourClip(m_source, options));
        ASSERT_TRUE(makeStillMovie(m_directory.file("first.mov"), 70));
        ASSERT_TRUE(makeStillMovie(m_directory.file("last.mov"), 75));
    }

    test::TemporaryDirectory m_directory;
    std::string m_source;
};

TEST_F(CompositionTest, InsertsPushLaterContentBackAndFillGaps) {
    const auto track = firstVideoTrack(m_source);
    ASSERT_TRUE(track);
    auto composition = MutableComposition::make();
    // Passing 0 lets the composition choose the id: 1 for this track, then 2 for the audio track.
    auto video = composition->addMutableTrack(MediaType::Video, 0);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->trackID(), 1);
    EXPECT_EQ(composition->addMutableTrack(MediaType::Video, 1), nullptr);  // id in use
    EXPECT_EQ(composition->addMutableTrack(MediaType::Audio, 0)->trackID(), 2);

    ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), Time::make(1, 1)), track, Time::zero()));
    // In the middle of the first: it splits, and its second half moves back by 0.5 s.
    ASSERT_TRUE(
        video->insertTimeRange(TimeRange::make(Time::make(1, 1), Time::make(1, 2)), track, Time::make(1, 2)));
    // After the end: a gap first.
    ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), frames30(1)), track, Time::make(2, 1)));

    // The first second of the source is cut at 0.5 s by the second insert, so its later half
    // (source 0.5 to 1) now plays from 1 to 1.5. The third insert at 2 s leaves 1.5 to 2
    // uncovered, which becomes an empty segment. The source start listed for that gap is a filler
    // and is not compared.
    const auto segments = video->segments();
    ASSERT_EQ(segments.size(), 5U);
    const struct {
        double sourceStart, targetStart, duration;
        bool empty;
    } expected[] = {{0, 0, 0.5, false},
                    {1, 0.5, 0.5, false},
                    {0.5, 1, 0.5, false},
                    {0, 1.5, 0.5, true},
                    {0, 2, 1.0 / 30, false}};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].isEmpty(), expected[i].empty);
        EXPECT_NEAR(segments[i].target.start.seconds(), expected[i].targetStart, 1e-9);
        EXPECT_NEAR(segments[i].target.duration.seconds(), expected[i].duration, 1e-9);
        if (!expected[i].empty) {
            EXPECT_NEAR(segments[i].source.start.seconds(), expected[i].sourceStart, 1e-9);
        }
    }
    EXPECT_EQ(composition->duration(), Time::make(2, 1) + frames30(1));
    EXPECT_EQ(video->naturalSize().width, 64);
}

TEST_F(CompositionTest, RefusedInsertsChangeNothing) {
    const auto track = firstVideoTrack(m_source);
    ASSERT_TRUE(track);
    const auto audioOnly = m_directory.file("tone.m4a");
    ASSERT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a aac " +
                               test::shellQuote(audioOnly))
                  .exitCode,
              0);
    const auto audio =
        Asset::make(Url::fileURLWithPath(audioOnly))->tracksWithMediaType(MediaType::Audio).front();

    auto composition = MutableComposition::make();
    auto video = composition->addMutableTrack(MediaType::Video, 0);
    ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), Time::make(1, 1)), track, Time::zero()));
    // Each case spoils one thing about an otherwise acceptable insert. The first asks for 1.5 to
    // 2.5 s of a 2 s source, so a range that only partly lies in the source is refused as well.
    const struct {
        const char* name;
        TimeRange range;
        AssetTrackPtr source;
        Time at;
    } cases[] = {
        {"past the end of the source", TimeRange::make(Time::make(3, 2), Time::make(1, 1)), track,
         Time::zero()},
        {"before the source", TimeRange::make(Time::make(-1, 1), Time::make(1, 1)), track, Time::zero()},
        {"empty", TimeRange::make(Time::zero(), Time::zero()), track, Time::zero()},
        {"invalid", TimeRange::invalid(), track, Time::zero()},
        {"another media type", TimeRange::make(Time::zero(), Time::make(1, 2)), audio, Time::zero()},
        {"no track", TimeRange::make(Time::zero(), Time::make(1, 2)), nullptr, Time::zero()},
        {"at a negative time", TimeRange::make(Time::zero(), Time::make(1, 2)), track, Time::make(-1, 1)},
    };
    // The cases share one composition, which works because a refused insert must leave the single
    // one-second segment as it was.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const Status status = video->insertTimeRange(item.range, item.source, item.at);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().domain(), kMediaErrorDomain);
        ASSERT_EQ(video->segments().size(), 1U);
        EXPECT_EQ(composition->duration(), Time::make(1, 1));
    }
}

TEST_F(CompositionTest, ScalingKeepsEveryFrameAndLastsTheNewDuration) {
    const std::string clip = m_directory.file("three.mov");
    ClipOptions options;
    options.fps = 25;
    options.frames = 75;  // 3 s
    ASSERT_TRUE(test::makeColourClip(clip, options));
    const auto asset = Asset::make(Url::fileURLWithPath(clip));
    auto composition = MutableComposition::make();
    auto video = composition->addMutableTrack(MediaType::Video, 0);
    ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), asset->duration()),
                                       asset->tracksWithMediaType(MediaType::Video).front(), Time::zero()));
    const Time target = Time::make(550, 600);
    video->scaleTimeRange(TimeRange::make(Time::zero(), asset->duration()), target);
    EXPECT_EQ(composition->duration(), target);

    const auto shown = readPictures(composition);
    ASSERT_EQ(shown.size(), 75U);
    // Three seconds are squeezed into 550/600 s, so a 0.04 s frame lasts 0.04 * 0.9167 / 3, about
    // 0.0122 s, and 75 of them fill the target.
    const double step = (1.0 / 25) * (550.0 / 600) / 3;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].index, static_cast<int>(i));
        EXPECT_NEAR(shown[i].start, static_cast<double>(i) * step, 1e-4);
        EXPECT_NEAR(shown[i].duration, step, 1e-4);
    }
    EXPECT_NEAR(shown.back().start + shown.back().duration, 550.0 / 600, 1e-6);
}

// The lengthening layout: a first-frame hold of whole 1/30 s slices, the source, and a
// last-frame hold inserted at pad + D, each slice the first 1/30 s of a one-second still movie.
struct Lengthening {
    double pad;
    int slices;          // per hold
    int sourceSegments;  // 2 when the last hold lands inside the source
};

class LengtheningTest : public CompositionTest, public ::testing::WithParamInterface<Lengthening> {};

TEST_P(LengtheningTest, PlaysTheHoldsAndTheSourceAtTheirTimes) {
    const Lengthening param = GetParam();
    const auto source = firstVideoTrack(m_source);
    const auto first = firstVideoTrack(m_directory.file("first.mov"));
    const auto last = firstVideoTrack(m_directory.file("last.mov"));
    ASSERT_TRUE(source && first && last);
    const Time sourceDuration = Time::make(2, 1);
    // A timescale of 600 holds both pads exactly: 0.5 s is 300 and 0.505 s is 303.
    const Time pad = Time::makeWithSeconds(param.pad, 600);

    auto composition = MutableComposition::make();
    auto video = composition->addMutableTrack(MediaType::Video, 0);
    ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), sourceDuration), source, Time::zero()));
    // Slices are whole, so the last may run past the pad: with 0.505 a slice still starts at 15/30
    // = 0.5, which makes 16 slices ending at 0.5333. The lambda returns nothing because
    // ASSERT_TRUE leaves it with a plain return.
    auto insertHold = [&](const AssetTrackPtr& still, const Time& start) {
        for (Time t = start; t < start + pad; t = t + frames30(1)) {
            ASSERT_TRUE(video->insertTimeRange(TimeRange::make(Time::zero(), frames30(1)), still, t));
        }
    };
    // The first hold goes in before the last one, pushing the source back slice by slice. With pad
    // 0.5 the content then ends at 2.5, exactly where the last hold is appended. With 0.505 it
    // ends at 2.5333, so the last hold at 2.505 splits the source's final frame and the source
    // counts as two segments.
    insertHold(first, Time::zero());
    insertHold(last, pad + sourceDuration);
    ASSERT_EQ(video->segments().size(), static_cast<std::size_t>(2 * param.slices + param.sourceSegments));

    // Expected pictures: index 70 per first slice, the source's 60 frames, index 75 per last
    // slice (inside the source's last frame when the first hold ran past pad), then the rest.
    const double hold = param.slices / 30.0;
    const double lastAt = param.pad + 2.0;
    std::vector<Shown> expected;
    for (int i = 0; i < param.slices; ++i) {
        expected.push_back({70, i / 30.0, 1.0 / 30});
    }
    double cutSource = 2.0;
    // With pad 0.505, frame 59 starts at 0.5333 + 59/30 = 2.5 and is cut at 2.505 after 0.005 s.
    // cutSource becomes 1.9717, and the remaining 0.0283 s of that frame is expected once more
    // after the last hold.
    for (int frame = 0; frame < 60; ++frame) {
        const double start = hold + frame / 30.0;
        if (start >= lastAt) {
            break;
        }
        expected.push_back({frame, start, std::min(1.0 / 30, lastAt - start)});
        cutSource = frame / 30.0 + std::min(1.0 / 30, lastAt - start);
    }
    for (int i = 0; i < param.slices; ++i) {
        expected.push_back({75, lastAt + i / 30.0, 1.0 / 30});
    }
    // The small margin keeps rounding in the sums from adding a leftover picture when the source
    // was shown whole.
    if (cutSource < 2.0 - 1e-9) {
        expected.push_back({59, lastAt + hold, 2.0 - cutSource});
    }

    const auto shown = readPictures(composition);
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].index, expected[i].index);
        EXPECT_NEAR(shown[i].start, expected[i].start, 1e-3);
        EXPECT_NEAR(shown[i].duration, expected[i].duration, 1e-3);
    }
    // The total follows the whole slices, not the pad: 2 + 2 * 16/30 = 3.0667 s for a pad of
    // 0.505.
    EXPECT_NEAR(composition->duration().seconds(), 2.0 + 2 * hold, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Holds, LengtheningTest,
                         ::testing::Values(Lengthening{0.5, 15, 1}, Lengthening{0.505, 16, 2}));

}  // namespace
}  // namespace korvane
