// Track loading: the body always runs on the main queue, with the tracks of the type asked for,
// or with none (and the reason on the console) when the file cannot be read.
#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "preparation/VideoPreparation.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/preparation/PreparationTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

// Calls loadTracksOnMain on a file and collects what its body receives, so that the tests can
// check the thread, the number of calls and the tracks. The load helper starts the request, runs
// the main run loop until the body has been called, and returns a copy of the record. The loop has
// to run because the body is delivered to the main queue, which the test itself is occupying.
struct Loaded {
    int calls = 0;
    bool onMain = false;
    std::vector<AssetTrackPtr> tracks;
};

Loaded load(const std::string& path, MediaType type) {
    // The record is shared with the body, so a body that comes after the wait has timed out still
    // writes to live memory.
    auto loaded = std::make_shared<Loaded>();
    loadTracksOnMain(Asset::make(Url::fileURLWithPath(path)), type,
                     [loaded](std::vector<AssetTrackPtr> tracks) {
                         ++loaded->calls;
                         loaded->onMain = DispatchQueue::isMainThread();
                         loaded->tracks = std::move(tracks);
                     });
    EXPECT_TRUE(MainRunLoop::runUntil([loaded] { return loaded->calls > 0; }, test::kPreparationTimeout));
    return *loaded;
}

TEST(LoadTracksOnMain, RunsTheBodyOnTheMainQueueWithTheTracksOfTheType) {
    test::TemporaryDirectory directory;
    const std::string clip = directory.file("clip.mov");
    ASSERT_TRUE(test::makeColourClip(
        clip, {.frames = 10, .extra = "-f lavfi -i sine=frequency=440:duration=1 -c:a aac -shortest"}));
    struct Case {
        MediaType type;
        std::size_t count;
    };
    // The clip has one video and one audio track; asking for metadata shows that a readable file
    // can also give an empty list.
    for (const auto& c :
         std::vector<Case>{{MediaType::Video, 1}, {MediaType::Audio, 1}, {MediaType::Metadata, 0}}) {
        const Loaded loaded = load(clip, c.type);
        EXPECT_EQ(loaded.calls, 1);
        EXPECT_TRUE(loaded.onMain);
        ASSERT_EQ(loaded.tracks.size(), c.count);
        for (const auto& track : loaded.tracks) {
            EXPECT_EQ(track->mediaType(), c.type);
        }
    }
}

TEST(LoadTracksOnMain, AnUnreadableFileLooksLikeOneWithoutTracksAndSaysWhy) {
    test::TemporaryDirectory directory;
    const std::string notAMovie = directory.file("notes.mov");
    test::writeFile(notAMovie, "these are not the bytes of a movie");
    // Capturing starts before the load so that the printed reason is caught.
    test::ConsoleCapture console;
    const Loaded loaded = load(notAMovie, MediaType::Video);
    EXPECT_EQ(loaded.calls, 1);
    EXPECT_TRUE(loaded.onMain);
    EXPECT_TRUE(loaded.tracks.empty());
    ASSERT_EQ(console.lines().size(), 1U);
    EXPECT_FALSE(console.lines().front().empty());
}

}  // namespace
}  // namespace korvane
