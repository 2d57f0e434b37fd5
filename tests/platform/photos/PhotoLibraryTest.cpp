#include "platform/photos/PhotoLibrary.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "platform/base/FileManager.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::readFile;
using test::TemporaryDirectory;
using test::writeFile;

class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(sources.file("5C2E.jpg"), std::string("\xFF\xD8 still bytes", 14));
        writeFile(sources.file("5C2E.mov"), std::string(200000, 'm'));
    }

    PhotoLibrary makeLibrary() const {
        return PhotoLibrary(Url::fileURLWithPath(root.file("Pictures/Korvane")),
                            Url::fileURLWithPath(root.file("data/PhotoLibrary.sqlite")));
    }

    PhotoLibrary::ChangeBlock livePhotoPair() const {
        return [this](PhotoLibraryChanges& changes) {
            AssetResourceCreationOptions options;
            auto& request = changes.creationRequestForAsset();
            request.addResourceWithType(AssetResourceType::Photo,
                                        Url::fileURLWithPath(sources.file("5C2E.jpg")), options);
            request.addResourceWithType(AssetResourceType::PairedVideo,
                                        Url::fileURLWithPath(sources.file("5C2E.mov")), options);
        };
    }

    std::vector<std::string> libraryFiles() const {
        auto names = FileManager::contentsOfDirectory(Url::fileURLWithPath(root.file("Pictures/Korvane")));
        return names ? *names : std::vector<std::string>{};
    }

    int catalogRows() const {
        auto result = test::runCommand("sqlite3 " + test::shellQuote(root.file("data/PhotoLibrary.sqlite")) +
                                       " 'SELECT count(*) FROM assets'");
        return result.exitCode == 0 ? std::stoi(result.output) : -1;
    }

    TemporaryDirectory root;
    TemporaryDirectory sources;
};

TEST_F(PhotoLibraryTest, SavesAPairUnderOneBaseNameWithOneCatalogRow) {
    PhotoLibrary library = makeLibrary();
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{true};
    std::promise<bool> done;
    library.performChanges(livePhotoPair(), [&](bool success, std::optional<Error> error) {
        onMain = DispatchQueue::isMainThread();
        EXPECT_FALSE(error);
        if (calls.fetch_add(1) == 0)
            done.set_value(success);
    });
    ASSERT_TRUE(done.get_future().get());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(onMain.load());

    EXPECT_EQ(libraryFiles(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV"}));
    EXPECT_EQ(readFile(root.file("Pictures/Korvane/IMG_0001.MOV")), readFile(sources.file("5C2E.mov")));
    EXPECT_EQ(catalogRows(), 1);

    auto assets = library.fetchAssets();
    ASSERT_TRUE(assets);
    ASSERT_EQ(assets->size(), 1u);
    const AssetRecord& asset = assets->front();
    EXPECT_EQ(asset.baseName, "IMG_0001");
    EXPECT_FALSE(asset.contentIdentifier);  // these bytes are neither a tagged still nor a tagged movie
    ASSERT_EQ(asset.resources.size(), 2u);
    EXPECT_EQ(asset.resources[0].type, AssetResourceType::Photo);
    EXPECT_EQ(asset.resources[0].fileName, "IMG_0001.JPG");
    EXPECT_EQ(asset.resources[0].originalFilename, "5C2E.jpg");
    EXPECT_EQ(asset.resources[1].type, AssetResourceType::PairedVideo);

    ASSERT_TRUE(library.performChangesAndWait(livePhotoPair()));
    EXPECT_EQ(makeLibrary().fetchAssets()->back().baseName, "IMG_0002");
}

TEST_F(PhotoLibraryTest, NamesNeverReplaceFilesAlreadyInTheFolder) {
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(root.file("Pictures/Korvane")), true));
    writeFile(root.file("Pictures/Korvane/IMG_0001.MOV"), "the user's own movie");
    PhotoLibrary library = makeLibrary();
    ASSERT_TRUE(library.performChangesAndWait(livePhotoPair()));
    EXPECT_EQ(readFile(root.file("Pictures/Korvane/IMG_0001.MOV")), "the user's own movie");
    EXPECT_EQ(library.fetchAssets()->front().baseName, "IMG_0002");
}

TEST_F(PhotoLibraryTest, AFailedStepLeavesTheLibraryAsItWas) {
    for (const std::string failingStep : {"copy IMG_0001.MOV", "commit"}) {
        SCOPED_TRACE(failingStep);
        PhotoLibrary library = makeLibrary();
        library.setStepHook([&](const std::string& step) -> Status {
            if (step == failingStep)
                return Error("Test", 28, "No space left on device");
            return {};
        });
        Status status = library.performChangesAndWait(livePhotoPair());
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().localizedDescription(), "No space left on device");
        EXPECT_TRUE(libraryFiles().empty());
        EXPECT_EQ(catalogRows(), 0);
    }
}

TEST_F(PhotoLibraryTest, BadResourcesAndUnwritableFolderGiveClearErrors) {
    PhotoLibrary library = makeLibrary();
    Status missing = library.performChangesAndWait([&](PhotoLibraryChanges& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResourceWithType(AssetResourceType::Photo, Url::fileURLWithPath(sources.file("5C2E.jpg")));
        request.addResourceWithType(AssetResourceType::PairedVideo,
                                    Url::fileURLWithPath(sources.file("gone.mov")));
    });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().localizedDescription().find("gone.mov"), std::string::npos);
    EXPECT_TRUE(libraryFiles().empty());

    Status empty = library.performChangesAndWait(
        [](PhotoLibraryChanges& changes) { changes.creationRequestForAsset(); });
    EXPECT_FALSE(empty);

    writeFile(root.file("blocked"), "a file where the folder should be");
    PhotoLibrary blocked(Url::fileURLWithPath(root.file("blocked/Korvane")),
                         Url::fileURLWithPath(root.file("data/Other.sqlite")));
    Status unwritable = blocked.performChangesAndWait(livePhotoPair());
    ASSERT_FALSE(unwritable);
    EXPECT_NE(unwritable.error().localizedDescription().find("blocked/Korvane"), std::string::npos);
}

TEST(PhotoLibraryKill, AChangeKilledMidwayIsUndoneAtTheNextOpen) {
    // A fresh process (not a fork of this threaded one) saves and is killed once both files are in
    // place, just before the catalog would mark the asset complete. That process runs this test
    // again from the top, so the folder it works in travels through the environment.
    std::unique_ptr<TemporaryDirectory> owned;
    if (!std::getenv("KORVANE_TEST_KILLED_LIBRARY")) {
        owned = std::make_unique<TemporaryDirectory>();
        setenv("KORVANE_TEST_KILLED_LIBRARY", owned->path().c_str(), 1);
        writeFile(owned->file("a.jpg"), "still");
        writeFile(owned->file("a.mov"), "movie");
    }
    const std::string root = std::getenv("KORVANE_TEST_KILLED_LIBRARY");
    auto makeLibrary = [&] {
        return PhotoLibrary(Url::fileURLWithPath(root + "/Pictures"),
                            Url::fileURLWithPath(root + "/catalog.sqlite"));
    };
    auto pair = [&](PhotoLibraryChanges& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResourceWithType(AssetResourceType::Photo, Url::fileURLWithPath(root + "/a.jpg"));
        request.addResourceWithType(AssetResourceType::PairedVideo, Url::fileURLWithPath(root + "/a.mov"));
    };
    auto pictures = [&] {
        return *FileManager::contentsOfDirectory(Url::fileURLWithPath(root + "/Pictures"));
    };

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PhotoLibrary library = makeLibrary();
            library.setStepHook([](const std::string& step) -> Status {
                if (step == "commit")
                    ::kill(::getpid(), SIGKILL);
                return {};
            });
            (void)library.performChangesAndWait(pair);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    unsetenv("KORVANE_TEST_KILLED_LIBRARY");
    EXPECT_EQ(pictures().size(), 2u);  // left behind by the killed process

    PhotoLibrary library = makeLibrary();
    auto assets = library.fetchAssets();
    ASSERT_TRUE(assets);
    EXPECT_TRUE(assets->empty());
    EXPECT_TRUE(pictures().empty());
    ASSERT_TRUE(library.performChangesAndWait(pair));
    EXPECT_EQ(library.fetchAssets()->size(), 1u);
    EXPECT_EQ(pictures(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV"}));
}

}  // namespace
}  // namespace korvane
