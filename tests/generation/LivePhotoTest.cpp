/*
 * Makes whole pairs of a tagged JPEG and a tagged movie, from a video alone or from a given still
 * and a video, and checks what comes out. LivePhotoManager::makeLivePhoto and
 * LivePhoto::createLivePhoto work asynchronously, so the tests go through run(), which turns the
 * main loop until the completion has come and returns everything the callbacks reported. The
 * fixture points KORVANE_HOME at a temporary folder, so outputs, temporary files and the photo
 * library stay inside the test. Files are read back with exiftool and ffprobe as well as with the
 * program's own readers.
 */
#include "generation/LivePhoto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "generation/AssetInspection.h"
#include "generation/LivePhotoManager.h"
#include "platform/base/FileManager.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"
#include "platform/photos/PhotoLibrary.h"
#include "shell/FileSystem.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using test::runCommand;
using test::shellQuote;

struct Result {
    int calls = 0;
    LivePhotoObjectPtr livePhoto;
    std::optional<LivePhotoResources> resources;
    std::vector<double> progress;
    // Starts true and is combined with each progress call, so a single call off the main thread
    // turns it false for good. The flag below starts false, so a completion that never came cannot
    // pass for one on the main thread.
    bool progressOnMain = true;
    bool completionOnMain = false;
};

// Waits on the main run loop for the first completion, then until the queues are idle, so that any
// second one has been counted.
template <typename Start>
Result run(Start start) {
    // The callbacks hold their own references to the result, so one that arrives after a timeout
    // still writes to live memory.
    auto result = std::make_shared<Result>();
    start(
        [result](double fraction) {
            result->progress.push_back(fraction);
            result->progressOnMain = result->progressOnMain && DispatchQueue::isMainThread();
        },
        [result](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
            ++result->calls;
            result->livePhoto = livePhoto;
            result->resources = resources;
            result->completionOnMain = DispatchQueue::isMainThread();
        });
    // A timeout of 120 s is recorded as a failure, but the function still returns what was
    // gathered; callers must check the result before they use it.
    EXPECT_TRUE(test::runUntilCalledAndIdle([&] { return result->calls > 0; }, 120s));
    return *result;
}

std::string exif(const std::string& tag, const std::string& path) {
    // -s3 prints the bare value and -ee also looks into embedded data. The newline at the end is
    // cut off so that the answer can be compared directly with an identifier.
    auto out = runCommand("exiftool -s3 -ee " + tag + " " + shellQuote(path)).output;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class LivePhotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Folders are made first and then emptied, so a test that counts the files in the
        // temporary folder starts from none.
        FileSystem::shared().createDirectoriesIfNeeded();
        FileSystem::shared().deleteAllFiles();
    }

    std::string clip(const std::string& name, int width, int height, int frames, bool audio) {
        test::ClipOptions options;
        options.width = width;
        options.height = height;
        options.frames = frames;
        // Key frames a second apart, so that the thumbnail must decode its way to the exact frame.
        options.codec = "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -movie_timescale 600";
        // The tone lasts as long as the picture: 30 frames give 30 / 30.0 = 1 s.
        if (audio)
            options.extra = "-f lavfi -i sine=duration=" + std::to_string(frames / 30.0) + " -c:a aac";
        std::string path = dir.file(name);
        EXPECT_TRUE(test::makeColourClip(path, options));
        return path;
    }

    // The order of these members matters: root is initialised from home.path(), and as members are
    // destroyed in reverse, root goes while the folder still exists.
    test::TemporaryDirectory home;
    test::ScopedEnvironment root{"KORVANE_HOME", home.path()};
    test::TemporaryDirectory dir;
};

TEST_F(LivePhotoTest, VideoBecomesAPairWithOneIdentifierEverywhere) {
    const std::string video = clip("landscape.mov", 1920, 1080, 30, true);
    Result result = run([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhotoManager().makeLivePhoto(Url::fileURLWithPath(video), progress, completion);
    });
    ASSERT_EQ(result.calls, 1);  // the degraded result never reaches the caller
    ASSERT_TRUE(result.livePhoto);
    ASSERT_TRUE(result.resources);
    EXPECT_TRUE(result.completionOnMain);
    EXPECT_TRUE(result.progressOnMain);
    ASSERT_FALSE(result.progress.empty());
    // Progress may repeat a value but must not go back, and it has to end at exactly 1.
    EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
    EXPECT_DOUBLE_EQ(result.progress.back(), 1.0);

    const std::string still = result.resources->pairedImage.path();
    const std::string movie = result.resources->pairedVideo.path();
    const std::string identifier = result.livePhoto->contentIdentifier();
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", still), identifier);
    EXPECT_EQ(exif("-Keys:ContentIdentifier", movie), identifier);
    // Both files are named after the identifier and differ in their extension, so the names alone
    // show which belong together.
    EXPECT_EQ(result.resources->pairedImage.lastPathComponent(), identifier + ".jpg");
    EXPECT_EQ(result.resources->pairedVideo.lastPathComponent(), identifier + ".mov");
    // 30 frames at 30 a second last 600/600 s, and the still lies in the middle, at 300/600.
    EXPECT_EQ(result.livePhoto->stillImageTime(), Time::make(300, 600));
    EXPECT_EQ(result.livePhoto->size(), (Size{1920, 1080}));
    auto streams = runCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                              shellQuote(movie));
    EXPECT_NE(streams.output.find("h264,1920,1080"), std::string::npos) << streams.output;

    // The tagged still shows the thumbnail (which frame that is, the portrait test below reads: an
    // untagged HD clip's colours decode with another matrix than ffmpeg encoded them with).
    auto png = Image::fromFile(FileSystem::shared().outputsURL().appendingPathComponent("LivePhoto.png"));
    ASSERT_TRUE(png);
    auto jpeg = Image::fromFile(result.resources->pairedImage);
    ASSERT_TRUE(jpeg);
    // Without this lower bound, two pictures that both gave the same negative index would pass the
    // comparison that follows.
    EXPECT_GE(test::frameIndexOf(png->bitmap()), 0);
    EXPECT_EQ(test::frameIndexOf(jpeg->bitmap()), test::frameIndexOf(png->bitmap()));

    // Saved as one asset of two files.
    std::promise<bool> saved;
    LivePhoto::saveToPhotoLibrary(*result.resources, [&](bool success) { saved.set_value(success); });
    // This blocks the thread without turning the main loop, so the save must be able to report
    // back without the main queue.
    ASSERT_TRUE(saved.get_future().get());
    auto assets = PhotoLibrary::shared().fetchAssets();
    ASSERT_TRUE(assets);
    ASSERT_EQ(assets->size(), 1u);
    EXPECT_EQ(assets->front().contentIdentifier, identifier);
    std::vector<std::string> visible;  // the catalog lives hidden in the same folder
    // Names that begin with a dot are left out, so the list holds just the two files a user would
    // see, sharing one base name.
    for (const auto& name : test::folderContents(PhotoLibrary::shared().folder().path())) {
        if (name[0] != '.')
            visible.push_back(name);
    }
    EXPECT_EQ(visible, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV"}));
}

TEST_F(LivePhotoTest, PortraitRecordingKeepsItsMatrixAndGetsAnUprightStill) {
    const std::string video = clip("portrait.mov", 320, 240, 40, false);
    // The matrix sends (x, y) to (240 - y, x): the stored corner (0, 0) lands at (240, 0) and
    // (320, 240) at (0, 320). A 320x240 picture is thus shown as 240x320.
    ASSERT_TRUE(test::setVideoTrackMatrix(video, AffineTransform{0, 1, -1, 0, 240, 0}));
    Result result = run([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhotoManager().makeLivePhoto(Url::fileURLWithPath(video), progress, completion);
    });
    ASSERT_TRUE(result.livePhoto);
    EXPECT_EQ(result.livePhoto->size(), (Size{240, 320}));  // portrait still
    auto png = Image::fromFile(FileSystem::shared().outputsURL().appendingPathComponent("LivePhoto.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->pixelWidth(), 240);
    EXPECT_EQ(test::markerCorner(png->bitmap()), 1);  // the top-left marker turned a quarter clockwise
    // The frame at the movie's still-image time, the middle (40/60 s), not the key frame nearest it;
    // the tagged still shows it too.
    EXPECT_EQ(result.livePhoto->stillImageTime(), Time::make(400, 600));
    // 40 frames last 800/600 s, and the middle, 400/600 s, times 30 is frame 20. Key frames lie at
    // 0 and 30, so a thumbnail taken from the nearest one would show 30.
    EXPECT_EQ(test::frameIndexOf(png->bitmap()), 20);
    auto jpeg = Image::fromFile(result.resources->pairedImage);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(test::frameIndexOf(jpeg->bitmap()), 20);
    // The movie is turned by its matrix, as in the source, while the still has its pixels turned
    // already.
    auto track = Asset::make(result.resources->pairedVideo)->tracksWithMediaType(MediaType::Video)[0];
    EXPECT_EQ(track->preferredTransform(), (AffineTransform{0, 1, -1, 0, 240, 0}));
}

TEST_F(LivePhotoTest, GivenStillKeepsItsPropertiesButOnlyTheIdentifierInTheMakerDictionary) {
    const std::string video = clip("v.mov", 160, 120, 10, false);
    // A still with a maker dictionary of several entries and other EXIF.
    ASSERT_TRUE(test::makeColourClip(dir.file("still.png"), {160, 120, 30, 1, "-c:v png", ""}));
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(dir.file("still.png")));
    ASSERT_TRUE(source);
    auto image = (*source)->createImageAtIndex(0);
    ASSERT_TRUE(image);
    ImageProperties properties;
    properties.set(MetadataAttribute::text(MetadataNamespace::TIFF, 0x010F, "Korvane Test Camera"));
    // The given still already has an identifier under entry 17 and a number under entry 8. The
    // first must be replaced by the new identifier and the second dropped.
    properties.set(MetadataAttribute::text(MetadataNamespace::MakerApple, 17, "OLD-IDENTIFIER"));
    properties.set(MetadataAttribute::integer(MetadataNamespace::MakerApple, 8, ExifType::SLong, 5));
    auto destination =
        ImageDestination::createWithURL(Url::fileURLWithPath(dir.file("given.jpg")), ImageType::jpeg, 1);
    ASSERT_TRUE(destination);
    ASSERT_TRUE((*destination)->addImage(*image, properties));
    // The file is complete only after finalize has succeeded, so it comes before the still is
    // handed to createLivePhoto.
    ASSERT_TRUE((*destination)->finalize());

    Result result = run([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhoto::createLivePhoto(Url::fileURLWithPath(dir.file("given.jpg")), Url::fileURLWithPath(video),
                                   progress, completion);
    });
    ASSERT_TRUE(result.livePhoto);
    auto written = ImageSource::createWithURL(result.resources->pairedImage);
    ASSERT_TRUE(written);
    auto writtenProperties = (*written)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(writtenProperties);
    auto maker = writtenProperties->dictionary(MetadataNamespace::MakerApple);
    // A size of one proves that entry 8 is gone; it is asserted first because the next line reads
    // the first element.
    ASSERT_EQ(maker.size(), 1u);
    EXPECT_EQ(*maker[0].asText(), result.livePhoto->contentIdentifier());
    // Properties outside the maker dictionary survive. The tag is read twice, by the program's own
    // reader and by exiftool, so an error shared by writer and reader would show.
    EXPECT_EQ(writtenProperties->text(MetadataNamespace::TIFF, 0x010F), "Korvane Test Camera");
    EXPECT_EQ(exif("-IFD0:Make", result.resources->pairedImage.path()), "Korvane Test Camera");
}

TEST_F(LivePhotoTest, MovieWithoutVideoGivesTheEmptyResultAndLeavesTheTaggedStill) {
    ASSERT_TRUE(test::makeColourClip(dir.file("still.png"), {160, 120, 30, 1, "-c:v png", ""}));
    const std::string audio = dir.file("audio.m4a");
    ASSERT_EQ(
        runCommand("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a aac " + shellQuote(audio)).exitCode, 0);
    // The still is tagged before the movie is looked at, so the failure comes halfway: the caller
    // gets neither a Live Photo nor resources, yet a file stays behind.
    Result result = run([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhoto::createLivePhoto(Url::fileURLWithPath(dir.file("still.png")), Url::fileURLWithPath(audio),
                                   progress, completion);
    });
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.completionOnMain);
    EXPECT_FALSE(result.livePhoto);
    EXPECT_FALSE(result.resources);
    auto left = *FileManager::contentsOfDirectory(FileSystem::shared().tempURL());
    // One file means that no half-written movie is left. It is a .jpg although the given still was
    // a PNG, so it is the tagged copy and not the input.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(Url::fileURLWithPath(left[0]).pathExtension(), "jpg");
}

TEST_F(LivePhotoTest, UnreadableVideoLogsTheThumbnailErrorAndGivesTheEmptyResult) {
    test::writeFile(dir.file("broken.mov"), "definitely not a movie");
    // Capturing has to begin before the run, since the message is printed while the thumbnail is
    // being made.
    test::ConsoleCapture console;
    Result result = run([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhotoManager().makeLivePhoto(Url::fileURLWithPath(dir.file("broken.mov")), progress, completion);
    });
    // A failure in the very first step still completes once and on the main thread, so a caller
    // waiting for its answer is not left hanging.
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.completionOnMain);
    EXPECT_FALSE(result.resources);
    EXPECT_FALSE(console.lines().empty());
}

TEST_F(LivePhotoTest, TheRequestRefusesAPairWhoseIdentifiersDiffer) {
    const std::string video = clip("a.mov", 160, 120, 10, false);
    Result first = run([&](LivePhoto::Progress p, LivePhoto::Completion c) {
        LivePhotoManager().makeLivePhoto(Url::fileURLWithPath(video), p, c);
    });
    ASSERT_TRUE(first.resources);
    const Url keptStill = Url::fileURLWithPath(dir.file("kept.jpg"));
    // The first still is copied out of the program's own folders, so that nothing the second run
    // does there can change or remove it.
    ASSERT_TRUE(FileManager::copyItem(first.resources->pairedImage, keptStill));
    Result second = run([&](LivePhoto::Progress p, LivePhoto::Completion c) {
        // Without a given still, createLivePhoto takes one from the video. The same video run
        // twice gets two different identifiers, which gives a mismatched pair without editing a
        // file.
        LivePhoto::createLivePhoto(std::nullopt, Url::fileURLWithPath(video), p, c);
    });
    ASSERT_TRUE(second.resources);

    auto mismatched = LivePhotoObject::makeWithResourceFiles(second.resources->pairedVideo, keptStill, true);
    ASSERT_FALSE(mismatched);
    EXPECT_NE(mismatched.error().localizedDescription().find("identifiers differ"), std::string::npos);
    // The same movie with its own still is accepted, so the refusal above came from the still and
    // not from the movie.
    EXPECT_TRUE(LivePhotoObject::makeWithResourceFiles(second.resources->pairedVideo,
                                                       second.resources->pairedImage, true));
}

}  // namespace
}  // namespace korvane
