// The wallpaper conversion from a video file to a Live Photo pair, end to end: timing, framing,
// pairing, the template's part, failures and the threads results arrive on.
#include "assembly/LivePhotoUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "assembly/Converter4Video.h"
#include "assembly/LivePhotoManagerV2.h"
#include "platform/base/FileManager.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/ImageSource.h"
#include "platform/media/AssetReader.h"
#include "shell/FileSystem.h"
#include "tests/assembly/AssemblyFixtures.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

constexpr auto kTimeout = std::chrono::minutes(5);

struct Conversion {
    std::mutex mutex;
    int calls = 0;
    LivePhotoObjectPtr livePhoto;
    std::optional<Url> still;
    std::optional<Url> movie;
    bool onMainThread = false;
    std::vector<LivePhotoUtil::Stage> stages;
};

// Runs one conversion and the main queue until it answered, then until the queues are idle, so a
// second answer already on its way would be counted.
std::shared_ptr<Conversion> convert(const std::string& video, const Bundle& bundle) {
    auto conversion = std::make_shared<Conversion>();
    LivePhotoUtil::convertVideo(
        video,
        [conversion](LivePhotoObjectPtr livePhoto, std::optional<Url> still, std::optional<Url> movie) {
            std::lock_guard lock(conversion->mutex);
            ++conversion->calls;
            conversion->livePhoto = livePhoto;
            conversion->still = still;
            conversion->movie = movie;
            conversion->onMainThread = DispatchQueue::isMainThread();
        },
        bundle,
        [conversion](LivePhotoUtil::Stage stage) {
            std::lock_guard lock(conversion->mutex);
            conversion->stages.push_back(stage);
        });
    EXPECT_TRUE(test::runUntilCalledAndIdle(
        [&] {
            std::lock_guard lock(conversion->mutex);
            return conversion->calls > 0;
        },
        kTimeout));
    return conversion;
}

// The frame indices the movie's pictures show, in order (-1 for a picture that shows no frame of
// the source: black, blended or turned).
std::vector<int> frameIndices(const Url& movie) {
    std::vector<int> indices;
    auto reader = AssetReader::make(Asset::make(movie));
    EXPECT_TRUE(reader);
    if (!reader) {
        return indices;
    }
    const auto tracks = (*reader)->asset()->tracksWithMediaType(MediaType::Video);
    EXPECT_EQ(tracks.size(), 1U);
    auto output = AssetReaderTrackOutput::make(tracks.front(), ReaderOutputSettings{PixelFormat::BGRA32});
    (*reader)->addOutput(output);
    EXPECT_TRUE((*reader)->startReading());
    while (auto buffer = output->copyNextSampleBuffer()) {
        indices.push_back(test::timedFrameIndex(*buffer->imageBuffer()));
    }
    return indices;
}

Image stillPicture(const Url& still) {
    auto source = ImageSource::createWithURL(still);
    EXPECT_TRUE(source);
    auto image = (*source)->createImageAtIndex(0);
    EXPECT_TRUE(image);
    return *image;
}

std::string exif(const std::string& arguments, const Url& file) {
    return runCommand("exiftool -s3 " + arguments + " " + shellQuote(file.path())).output;
}

class LivePhotoUtilTest : public ::testing::Test {
protected:
    // A bundle whose "metadata.mov" is a template of `duration` with a still-image-time track at
    // its middle (no template at all when `duration` is absent; a template without tracks, whose
    // duration is zero, when it is zero).
    Bundle templateBundle(std::optional<Time> duration) {
        const std::string folder = work.file("resources");
        runCommand("mkdir -p " + shellQuote(folder));
        if (duration) {
            std::vector<test::TemplateTrack> tracks;
            if (*duration > Time::zero()) {
                tracks.push_back({"mdta/com.apple.quicktime.still-image-time", -1,
                                  duration->multiplyByFloat64(0.5), Time::make(10, 600)});
            }
            EXPECT_TRUE(test::writeTemplateMovie(folder + "/metadata.mov", *duration, tracks));
        }
        return Bundle({folder});
    }

    std::string clip(const std::string& name, int width, int height, double seconds) {
        const std::string path = work.file(name);
        EXPECT_TRUE(test::makeTimedClip(path, width, height, 8, seconds));
        return path;
    }

    // The process's own documents folder, in its working folder.
    Url documents(const std::string& name) const {
        return FileSystem::shared().documentsURL().appendingPathComponent(name);
    }

    test::TemporaryDirectory work;
    test::ScopedEnvironment home{"KORVANE_HOME", work.file("home")};
};

TEST_F(LivePhotoUtilTest, GivesOnePortraitFrameForEveryPath) {
    for (const char* path : {"/a/portrait.mov", "/b/landscape.mp4", ""}) {
        EXPECT_EQ(LivePhotoUtil::livePhotoTargetSizeForVideoAtPath(path), (Size{1080, 1920})) << path;
    }
}

TEST_F(LivePhotoUtilTest, TurnsTheMiddleThreeSecondsOfAPortraitVideoIntoAWallpaperPair) {
    // 8 frames a second: frame n shows second n / 8, so 3.5 s is frame 28 and 6.5 s frame 52.
    const std::string video = clip("portrait.mov", 1080, 1920, 10);
    const Time templateDuration = Time::make(900, 600);
    test::ConsoleCapture console;
    const auto conversion = convert(video, templateBundle(templateDuration));

    std::lock_guard lock(conversion->mutex);
    EXPECT_EQ(conversion->calls, 1);
    EXPECT_TRUE(conversion->onMainThread);
    ASSERT_TRUE(conversion->livePhoto);
    ASSERT_TRUE(conversion->still && conversion->movie);
    EXPECT_EQ(*conversion->still, documents("live0.heic"));
    EXPECT_EQ(*conversion->movie, documents("live0.mov"));
    using Stage = LivePhotoUtil::Stage;
    EXPECT_EQ(conversion->stages, (std::vector<Stage>{Stage::Duration, Stage::Accelerate, Stage::Resize,
                                                      Stage::Frame, Stage::Pair, Stage::LivePhoto}));
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines().front(), "start converting");

    // One identifier in both files, which the Live Photo was made from.
    const std::string identifier = exif("-Keys:ContentIdentifier", *conversion->movie);
    ASSERT_EQ(identifier.size(), 37U) << identifier;
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", *conversion->still), identifier);
    EXPECT_EQ(conversion->livePhoto->contentIdentifier() + "\n", identifier);
    EXPECT_EQ(
        Converter4Video::initWithPath(conversion->movie->path())->readAssetIdentifier().value_or("") + "\n",
        identifier);

    // HEVC 1080 x 1920 lasting the template's duration (within a few frames), the template's track
    // copied, decoding cleanly.
    const std::string streams = test::probeStreams(conversion->movie->path());
    EXPECT_NE(streams.find("codec_type=video|codec_tag_string=hvc1|width=1080|height=1920"),
              std::string::npos)
        << streams;
    EXPECT_EQ(test::countOf(streams, "codec_tag_string=mebx"), 1) << streams;
    EXPECT_EQ(test::decodeComplaints(conversion->movie->path()), "");
    const double seconds = Asset::make(*conversion->movie)->duration().seconds();
    EXPECT_NEAR(seconds, templateDuration.seconds(), 0.05) << streams;
    EXPECT_NE(exif("-ee -StillImageTime", *conversion->movie).find("-1"), std::string::npos);

    // The motion runs from 3.5 s to 6.5 s of the source; the still is its middle, upright.
    const auto indices = frameIndices(*conversion->movie);
    ASSERT_GE(indices.size(), 10U);
    EXPECT_EQ(std::count(indices.begin(), indices.end(), -1), 0)
        << "pictures that show no frame of the source";
    EXPECT_NEAR(indices.front(), 28, 1);
    EXPECT_NEAR(indices.back(), 51, 1);
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
    const Image still = stillPicture(*conversion->still);
    EXPECT_EQ(still.pixelWidth(), 1080);
    EXPECT_EQ(still.pixelHeight(), 1920);
    // Readable only upright: white band at the top, black at the bottom.
    EXPECT_NEAR(test::timedFrameIndex(still.bitmap()), 40, 1);
}

TEST_F(LivePhotoUtilTest, LengthensAOneSecondVideoWithHeldFramesBeforeSpeedingItUp) {
    const std::string video = clip("short.mov", 270, 480, 1);
    const auto conversion = convert(video, templateBundle(Time::make(600, 600)));
    std::lock_guard lock(conversion->mutex);
    ASSERT_TRUE(conversion->livePhoto && conversion->movie);
    EXPECT_NEAR(Asset::make(*conversion->movie)->duration().seconds(), 1.0, 0.05);
    // About a third held on the first frame, a third of motion, a third held on the last frame.
    auto indices = frameIndices(*conversion->movie);
    ASSERT_GE(indices.size(), 9U);
    EXPECT_EQ(std::count(indices.begin(), indices.end(), -1), 0)
        << "pictures that show no frame of the source";
    EXPECT_EQ(indices.front(), 0);
    EXPECT_EQ(indices.back(), 7);
    const auto held = [&](int index) { return std::count(indices.begin(), indices.end(), index); };
    EXPECT_GE(held(0), static_cast<long>(indices.size() / 4));
    EXPECT_GE(held(7), static_cast<long>(indices.size() / 4));
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
}

TEST_F(LivePhotoUtilTest, ATemplateWithoutAPositiveDurationGivesTheMotion550Of600Seconds) {
    const std::string video = clip("clip.mov", 270, 480, 4);
    const auto conversion = convert(video, templateBundle(Time::zero()));
    std::lock_guard lock(conversion->mutex);
    ASSERT_TRUE(conversion->livePhoto && conversion->movie);
    EXPECT_NEAR(Asset::make(*conversion->movie)->duration().seconds(), 550.0 / 600, 0.05);
    EXPECT_EQ(test::countOf(test::probeStreams(conversion->movie->path()), "codec_type=data"), 0);
}

TEST_F(LivePhotoUtilTest, ALandscapeVideoFillsThePortraitFrameCroppedAtItsCentre) {
    // Thirds of red, green and blue from left to right: a centred portrait cut shows only green.
    const std::string video = work.file("landscape.mov");
    ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i " +
                         shellQuote("color=black:s=640x360:r=30:d=2,format=gbrp,geq=r='255*lt(X,W/3)':"
                                    "g='255*gte(X,W/3)*lt(X,2*W/3)':b='255*gte(X,2*W/3)'") +
                         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + shellQuote(video))
                  .exitCode,
              0);
    const auto conversion = convert(video, templateBundle(Time::make(600, 600)));
    std::lock_guard lock(conversion->mutex);
    ASSERT_TRUE(conversion->livePhoto && conversion->still && conversion->movie);
    EXPECT_NE(test::probeStreams(conversion->movie->path()).find("width=1080|height=1920"),
              std::string::npos);
    const Image still = stillPicture(*conversion->still);
    ASSERT_EQ(still.pixelWidth(), 1080);
    ASSERT_EQ(still.pixelHeight(), 1920);
    for (const auto& [x, y] : {std::pair{4, 4}, {1075, 4}, {540, 960}, {4, 1915}, {1075, 1915}}) {
        const test::Rgb colour = test::pixelAt(still.bitmap(), x, y);
        EXPECT_LT(colour.r, 60) << x << "," << y;
        EXPECT_GT(colour.g, 190) << x << "," << y;
        EXPECT_LT(colour.b, 60) << x << "," << y;
    }
}

TEST_F(LivePhotoUtilTest, AFailedStagePrintsItsLineAndEndsWithEmptyValues) {
    test::writeFile(work.file("garbage.mov"), "this is not a movie");
    const std::string video = clip("clip.mov", 270, 480, 4);
    const struct {
        const char* name;
        std::string video;
        std::optional<Time> templateDuration;
        const char* line;
    } cases[] = {
        {"unreadable video", work.file("garbage.mov"), Time::make(600, 600), "duration failed: "},
        {"no template", video, std::nullopt, "merge failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runCommand("rm -rf " + shellQuote(work.file("resources")));
        test::ConsoleCapture console;
        const auto conversion = convert(c.video, templateBundle(c.templateDuration));
        std::lock_guard lock(conversion->mutex);
        EXPECT_EQ(conversion->calls, 1);
        EXPECT_FALSE(conversion->livePhoto);
        EXPECT_FALSE(conversion->still);
        EXPECT_FALSE(conversion->movie);
        const auto lines = console.lines();
        const auto failure = std::find_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(c.line, 0) == 0; });
        ASSERT_NE(failure, lines.end()) << c.line;
        EXPECT_NE(failure->find("Error Domain="), std::string::npos) << *failure;
    }
}

TEST_F(LivePhotoUtilTest, TheHandlerCopiesThePickAndTwoRunsOverwriteTheSamePair) {
    FileSystem::shared().createDirectoriesIfNeeded();
    FileSystem::shared().deleteAllFiles();
    const std::string video = clip("pick.mov", 270, 480, 4);
    const std::string extensionless = work.file("pick");
    ASSERT_TRUE(FileManager::copyItem(Url::fileURLWithPath(video), Url::fileURLWithPath(extensionless)));

    std::vector<std::pair<LivePhotoResources, std::string>> results;
    for (const std::string& picked : {video, extensionless}) {
        std::mutex mutex;
        int calls = 0;
        LivePhotoObjectPtr livePhoto;
        std::optional<LivePhotoResources> resources;
        bool onMain = false;
        LivePhotoManagerV2().makeLivePhoto(
            Url::fileURLWithPath(picked),
            [](double) { ADD_FAILURE() << "the wallpaper handler reports no progress"; },
            [&](LivePhotoObjectPtr photo, std::optional<LivePhotoResources> pair) {
                std::lock_guard lock(mutex);
                ++calls;
                livePhoto = photo;
                resources = pair;
                onMain = DispatchQueue::isMainThread();
            });
        ASSERT_TRUE(test::runUntilCalledAndIdle(
            [&] {
                std::lock_guard lock(mutex);
                return calls > 0;
            },
            kTimeout));
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        ASSERT_TRUE(livePhoto && resources);
        results.emplace_back(*resources, livePhoto->contentIdentifier());
        // The second run's identifier is in both files: they were rewritten, not left over.
        EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", resources->pairedImage),
                  livePhoto->contentIdentifier() + "\n");
        EXPECT_EQ(exif("-Keys:ContentIdentifier", resources->pairedVideo),
                  livePhoto->contentIdentifier() + "\n");
    }
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].first.pairedImage, results[1].first.pairedImage);
    EXPECT_EQ(results[0].first.pairedVideo, results[1].first.pairedVideo);
    EXPECT_NE(results[0].second, results[1].second);
    EXPECT_EQ(results[0].first.pairedVideo, documents("live0.mov"));

    // Both picks were copied into the temporary folder under fresh names, the extension kept.
    auto copies = FileManager::contentsOfDirectory(FileSystem::shared().tempURL());
    ASSERT_TRUE(copies);
    ASSERT_EQ(copies->size(), 2U);
    const bool dotMov = (*copies)[0].size() == 40 || (*copies)[1].size() == 40;
    const bool dotOnly = (*copies)[0].size() == 37 || (*copies)[1].size() == 37;
    EXPECT_TRUE(dotMov && dotOnly) << (*copies)[0] << " " << (*copies)[1];
    for (const auto& name : *copies) {
        EXPECT_TRUE(Uuid::fromString(name.substr(0, 36))) << name;
        EXPECT_EQ(name[36], '.') << name;
    }
}

TEST_F(LivePhotoUtilTest, TheHandlerAnswersAFailureOnceOnTheMainQueue) {
    // The screens are promised the main queue for every outcome, however early the failure.
    FileSystem::shared().createDirectoriesIfNeeded();
    const std::string notAMovie = work.file("notes.mov");
    test::writeFile(notAMovie, "not a movie");
    struct Case {
        std::string name;
        std::string picked;
    };
    for (const Case& c : {Case{"the pick cannot be copied", work.file("missing.mov")},
                          Case{"the copy is no movie", notAMovie}}) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto empty = std::make_shared<std::atomic<bool>>(false);
        auto onMain = std::make_shared<std::atomic<bool>>(false);
        LivePhotoManagerV2().makeLivePhoto(
            Url::fileURLWithPath(c.picked), [](double) {},
            [=](LivePhotoObjectPtr photo, std::optional<LivePhotoResources> pair) {
                ++*calls;
                *empty = !photo && !pair;
                *onMain = DispatchQueue::isMainThread();
                *answered = true;
            });
        EXPECT_FALSE(answered->load()) << c.name << ": answered from inside the call";
        ASSERT_TRUE(test::runUntilCalledAndIdle([&] { return answered->load(); }, kTimeout)) << c.name;
        EXPECT_EQ(calls->load(), 1) << c.name;
        EXPECT_TRUE(empty->load()) << c.name;
        EXPECT_TRUE(onMain->load()) << c.name;
    }
}

// Progress moves through every stage that writes a movie instead of jumping from one stage's
// start to the next: many small rising steps, all on the main queue, ending at 1.
TEST_F(LivePhotoUtilTest, TheHandlerTellsRisingProgressInSmallStepsOnTheMainQueue) {
    FileSystem::shared().createDirectoriesIfNeeded();
    // 8 frames a second: the 3 s window is 24 pictures through each of the four movie writes.
    const std::string video = clip("pick.mov", 270, 480, 4);
    struct Told {
        std::vector<double> fractions;
        bool offMain = false;
    };
    auto told = std::make_shared<Told>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto succeeded = std::make_shared<std::atomic<bool>>(false);
    LivePhotoManagerV2 manager({}, [told](double fraction) {
        told->offMain = told->offMain || !DispatchQueue::isMainThread();
        told->fractions.push_back(fraction);
    });
    manager.makeLivePhoto(
        Url::fileURLWithPath(video), [](double) { ADD_FAILURE() << "the protocol's progress is not called"; },
        [=](LivePhotoObjectPtr photo, std::optional<LivePhotoResources> pair) {
            *succeeded = photo && pair;
            *answered = true;
        });
    ASSERT_TRUE(test::runUntilCalledAndIdle([&] { return answered->load(); }, kTimeout));
    ASSERT_TRUE(succeeded->load());
    EXPECT_FALSE(told->offMain);
    const std::vector<double>& fractions = told->fractions;
    // A report per stage start alone would be six.
    ASSERT_GE(fractions.size(), 40U);
    double before = 0;
    double largestStep = 0;
    for (const double fraction : fractions) {
        EXPECT_GT(fraction, before);
        largestStep = std::max(largestStep, fraction - before);
        before = fraction;
    }
    // The longest stage is under half of a run; frame by frame it moves a few hundredths at most.
    EXPECT_LT(largestStep, 0.05);
    EXPECT_NEAR(fractions.back(), 1.0, 1e-9);
}

}  // namespace
}  // namespace korvane
