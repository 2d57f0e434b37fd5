/*
 * Exercises a photo library kept as plain files in a folder beside a hidden SQLite catalog, and
 * above all the rule that the two change together. Saves and removals run through named steps; a
 * hook called with the step's name lets a test fail one or kill the process there, after which
 * files and rows must agree again. The fixture builds the source pair, and its helpers look at the
 * result from outside, through directory listings and the sqlite3 tool. Libraries are often
 * reopened on the same folder, so that what is checked comes from disk and not from one object's
 * memory.
 */
#include "platform/photos/PhotoLibrary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>

#include "platform/base/FileManager.h"
#include "platform/photos/PhotosError.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::readFile;
using test::TemporaryDirectory;
using test::writeFile;

// What the user sees in a library folder: the catalog is hidden there.
std::vector<std::string> visibleFiles(const std::string& folder) {
    // A folder that cannot be listed counts as empty, so an empty result does not prove that the
    // folder exists.
    auto names = FileManager::contentsOfDirectory(Url::fileURLWithPath(folder));
    std::vector<std::string> visible;
    for (const auto& name : names ? *names : std::vector<std::string>{}) {
        if (name[0] != '.')
            visible.push_back(name);
    }
    return visible;
}

// Gives each test a fresh library root and a separate folder of source files, so a listing of the
// library does not show the originals. The library folder itself is not created here; the first
// save has to make it.
class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The explicit length of 14 bytes matters: later tests compare it with the size recorded
        // in the catalog and with files of 14 and 15 bytes.
        writeFile(sources.file("5C2E.jpg"), std::string("\xFF\xD8 still bytes", 14));
        writeFile(sources.file("5C2E.mov"), std::string(200000, 'm'));
    }

    PhotoLibrary makeLibrary() const {
        return PhotoLibrary(Url::fileURLWithPath(root.file("Pictures/Korvane")));
    }

    // Returns the change that saves one still with its movie. The still is added first, which is
    // why it is resources[0] in the fetched record and the movie resources[1]. The block reads the
    // fixture's paths when it runs, so it must not outlive the test.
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

    std::vector<std::string> libraryFiles() const { return visibleFiles(root.file("Pictures/Korvane")); }

    std::string catalogFile() const { return root.file("Pictures/Korvane/.korvane-library.sqlite"); }

    // Counts with the sqlite3 tool, apart from the library's own code. A failure of the tool gives
    // -1, so an expected count of 0 also proves that the table exists.
    int catalogRows() const {
        auto result =
            test::runCommand("sqlite3 " + test::shellQuote(catalogFile()) + " 'SELECT count(*) FROM assets'");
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
        // Only the first call fulfils the promise. A second one would make set_value throw,
        // whereas this way it just raises the count.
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

    // A second save takes the next number, and a newly opened library sees it, so the row has
    // reached the disk.
    ASSERT_TRUE(library.performChangesAndWait(livePhotoPair()));
    EXPECT_EQ(makeLibrary().fetchAssets()->back().baseName, "IMG_0002");
}

TEST_F(PhotoLibraryTest, NamesNeverReplaceFilesAlreadyInTheFolder) {
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(root.file("Pictures/Korvane")), true));
    // Only the movie's name is taken, yet the still must skip IMG_0001 too, since both files of a
    // pair share one base name.
    writeFile(root.file("Pictures/Korvane/IMG_0001.MOV"), "the user's own movie");
    PhotoLibrary library = makeLibrary();
    ASSERT_TRUE(library.performChangesAndWait(livePhotoPair()));
    EXPECT_EQ(readFile(root.file("Pictures/Korvane/IMG_0001.MOV")), "the user's own movie");
    EXPECT_EQ(library.fetchAssets()->front().baseName, "IMG_0002");
}

TEST_F(PhotoLibraryTest, AFailedStepLeavesTheLibraryAsItWas) {
    // Fails once at the movie's copy and once at the commit, when both files are already in place
    // and have to be taken away again.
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
    // The still is readable and only the movie is missing, so the check on the folder shows that
    // no half of the pair stays behind.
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

    // A regular file in the place of the parent folder makes creation fail even for a user whom
    // permissions do not stop.
    writeFile(root.file("blocked"), "a file where the folder should be");
    PhotoLibrary blocked(Url::fileURLWithPath(root.file("blocked/Korvane")));
    Status unwritable = blocked.performChangesAndWait(livePhotoPair());
    ASSERT_FALSE(unwritable);
    EXPECT_NE(unwritable.error().localizedDescription().find("blocked/Korvane"), std::string::npos);
}

TEST(PhotoLibraryKill, AChangeKilledMidwayIsUndoneAtTheNextOpen) {
    // A fresh process (not a fork of this threaded one) saves and is killed once both files are in
    // place, just before the catalog would mark the asset complete. That process runs this test
    // again from the top, so the folder it works in travels through the environment.
    std::unique_ptr<TemporaryDirectory> owned;
    // True in the parent alone. The child inherits the variable, makes no folder and owns none, so
    // it works in the parent's folder and does not delete it.
    if (!std::getenv("KORVANE_TEST_KILLED_LIBRARY")) {
        owned = std::make_unique<TemporaryDirectory>();
        setenv("KORVANE_TEST_KILLED_LIBRARY", owned->path().c_str(), 1);
        writeFile(owned->file("a.jpg"), "still");
        writeFile(owned->file("a.mov"), "movie");
    }
    const std::string root = std::getenv("KORVANE_TEST_KILLED_LIBRARY");
    auto makeLibrary = [&] { return PhotoLibrary(Url::fileURLWithPath(root + "/Pictures")); };
    auto pair = [&](PhotoLibraryChanges& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResourceWithType(AssetResourceType::Photo, Url::fileURLWithPath(root + "/a.jpg"));
        request.addResourceWithType(AssetResourceType::PairedVideo, Url::fileURLWithPath(root + "/a.mov"));
    };
    auto pictures = [&] { return visibleFiles(root + "/Pictures"); };

    // This style starts the test program again for the child instead of continuing from a fork,
    // which is why the environment has to carry the path.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PhotoLibrary library = makeLibrary();
            library.setStepHook([](const std::string& step) -> Status {
                // SIGKILL cannot be caught, so no destructor or handler gets to tidy up; that is
                // left to the next open.
                if (step == "commit")
                    ::kill(::getpid(), SIGKILL);
                return {};
            });
            (void)library.performChangesAndWait(pair);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // Without this, a repeated run in the same process would take itself for the child and look
    // for a folder already deleted.
    unsetenv("KORVANE_TEST_KILLED_LIBRARY");
    EXPECT_EQ(pictures().size(), 2u);  // left behind by the killed process

    // Opening and fetching must drop the unfinished asset with its two files. The next save gets
    // IMG_0001 again, so the number was freed as well.
    PhotoLibrary library = makeLibrary();
    auto assets = library.fetchAssets();
    ASSERT_TRUE(assets);
    EXPECT_TRUE(assets->empty());
    EXPECT_TRUE(pictures().empty());
    ASSERT_TRUE(library.performChangesAndWait(pair));
    EXPECT_EQ(library.fetchAssets()->size(), 1u);
    EXPECT_EQ(pictures(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV"}));
}

TEST_F(PhotoLibraryTest, EachFolderShowsOnlyItsOwnAssets) {
    ASSERT_TRUE(makeLibrary().performChangesAndWait(livePhotoPair()));
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(root.file("Other")), true));
    struct Case {
        const char* name;
        const char* folder;
        std::size_t assets;
    };
    for (const Case& c :
         {Case{"the folder saved into", "Pictures/Korvane", 1}, Case{"another folder", "Other", 0},
          Case{"a folder that does not exist", "Nowhere", 0}}) {
        SCOPED_TRACE(c.name);
        PhotoLibrary library(Url::fileURLWithPath(root.file(c.folder)));
        auto assets = library.fetchCheckedAssets();
        ASSERT_TRUE(assets) << assets.error().localizedDescription();
        EXPECT_EQ(assets->size(), c.assets);
        // The same base name is looked up in each folder; where nothing was saved the answer is
        // notFound, even if the folder does not exist.
        auto missing = library.fetchAsset("IMG_0001");
        if (c.assets == 0) {
            ASSERT_FALSE(missing);
            EXPECT_EQ(missing.error().code(), static_cast<int>(PhotosErrorCode::notFound));
        }
    }
    // Reading made nothing: no folder, and no catalog in a folder that had none.
    EXPECT_FALSE(FileManager::fileExistsAtPath(root.file("Nowhere")));
    // This listing includes hidden names, so a catalog created by mere reading would show up here.
    EXPECT_TRUE(FileManager::contentsOfDirectory(Url::fileURLWithPath(root.file("Other")))->empty());
    EXPECT_TRUE(FileManager::fileExistsAtPath(catalogFile()));
}

TEST_F(PhotoLibraryTest, ACatalogLeftInTheDataDirectoryMovesIntoTheFolder) {
    // A catalog as earlier versions wrote it: in the data directory, without file stamps.
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(root.file("data")), true));
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(root.file("Pictures/Korvane")), true));
    writeFile(root.file("Pictures/Korvane/IMG_0007.JPG"), "still");
    writeFile(root.file("Pictures/Korvane/IMG_0007.MOV"), "movie");
    const std::string former = root.file("data/PhotoLibrary.sqlite");
    // The rows describe a finished asset (complete is 1) whose two files already lie in the
    // library folder, so opening has no reason to undo it.
    auto made = test::runCommand(
        "sqlite3 " + test::shellQuote(former) +
        " 'CREATE TABLE assets(id INTEGER PRIMARY KEY, local_identifier TEXT NOT NULL UNIQUE,"
        " creation_time INTEGER NOT NULL, base_name TEXT NOT NULL UNIQUE, content_identifier TEXT,"
        " complete INTEGER NOT NULL DEFAULT 0);"
        " CREATE TABLE resources(asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,"
        " position INTEGER NOT NULL, type INTEGER NOT NULL, file_name TEXT NOT NULL UNIQUE,"
        " original_filename TEXT NOT NULL, PRIMARY KEY(asset_id, position));"
        " INSERT INTO assets VALUES(1, \"A1\", 1700000000, \"IMG_0007\", \"CID-7\", 1);"
        " INSERT INTO resources VALUES(1, 0, 1, \"IMG_0007.JPG\", \"a.jpg\");"
        " INSERT INTO resources VALUES(1, 1, 9, \"IMG_0007.MOV\", \"a.mov\");'");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    PhotoLibrary library(Url::fileURLWithPath(root.file("Pictures/Korvane")), Url::fileURLWithPath(former));
    auto assets = library.fetchCheckedAssets();
    ASSERT_TRUE(assets) << assets.error().localizedDescription();
    ASSERT_EQ(assets->size(), 1u);
    EXPECT_EQ(assets->front().record.baseName, "IMG_0007");
    EXPECT_EQ(assets->front().record.contentIdentifier, "CID-7");
    EXPECT_EQ(assets->front().status, AssetStatus::Ok);  // no stamps to compare: the files are there
    EXPECT_FALSE(FileManager::fileExistsAtPath(former));
    EXPECT_TRUE(FileManager::fileExistsAtPath(catalogFile()));

    // Saving through the moved catalog shows that it can still be written: numbering goes on from
    // 7 to 8, and the new row records a size, for which the former tables had no column.
    ASSERT_TRUE(library.performChangesAndWait(livePhotoPair()));
    auto after = PhotoLibrary(Url::fileURLWithPath(root.file("Pictures/Korvane"))).fetchAssets();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 2u);
    EXPECT_EQ(after->back().baseName, "IMG_0008");
    ASSERT_TRUE(after->back().resources[0].size);
    EXPECT_EQ(*after->back().resources[0].size, 14);
}

TEST_F(PhotoLibraryTest, FilesChangedByHandShowInTheStatus) {
    const std::string folder = root.file("Pictures/Korvane");
    auto setOldTime = [](const std::string& path) {
        // The first entry is the access time, the second the modification time; both get the same
        // fixed moment long past.
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        AssetStatus status;
        const char* problem;
    };
    // Each change runs later, on files just saved. When both files are gone the message names the
    // first in resource order, which is the still.
    const std::vector<Case> cases = {
        {"untouched", [] {}, AssetStatus::Ok, ""},
        {"deleted movie", [&] { ::unlink((folder + "/IMG_0001.MOV").c_str()); }, AssetStatus::Missing,
         "IMG_0001.MOV is missing"},
        {"still and movie deleted",
         [&] {
             ::unlink((folder + "/IMG_0001.JPG").c_str());
             ::unlink((folder + "/IMG_0001.MOV").c_str());
         },
         AssetStatus::Missing, "IMG_0001.JPG is missing"},
        {"still grown", [&] { writeFile(folder + "/IMG_0001.JPG", std::string(15, 's')); },
         AssetStatus::Damaged, "IMG_0001.JPG changed size (15 bytes, saved 14)"},
        {"still rewritten in place, same size",
         [&] {
             // The size stays at 14, so only the modification time can give the change away. It is
             // set by hand, since a rewrite right after the save might get a time too close to the
             // saved one to tell apart.
             writeFile(folder + "/IMG_0001.JPG", std::string(14, 's'));
             setOldTime(folder + "/IMG_0001.JPG");
         },
         AssetStatus::Damaged, "IMG_0001.JPG was modified after it was saved"},
        {"movie replaced by a folder",
         [&] {
             ::unlink((folder + "/IMG_0001.MOV").c_str());
             // The name exists again, but as a folder: a resource has to be a file, so this counts
             // as missing.
             ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(folder + "/IMG_0001.MOV"), false));
         },
         AssetStatus::Missing, "IMG_0001.MOV is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from nothing so that the pair is IMG_0001 again. On the first pass
        // there is no folder to remove, and its absence is enough.
        ASSERT_TRUE(FileManager::removeItem(Url::fileURLWithPath(folder)) ||
                    !FileManager::fileExistsAtPath(folder));
        PhotoLibrary library = makeLibrary();
        ASSERT_TRUE(library.performChangesAndWait(livePhotoPair()));
        // The files change after the save while the library stays open, so the status must come
        // from looking at the disk at fetch time.
        c.change();
        auto assets = library.fetchCheckedAssets();
        ASSERT_TRUE(assets);
        ASSERT_EQ(assets->size(), 1u);
        EXPECT_EQ(assets->front().status, c.status);
        EXPECT_EQ(assets->front().problem, c.problem);
        auto shown = library.fetchAsset(assets->front().record.localIdentifier);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->status, c.status);
    }
}

TEST_F(PhotoLibraryTest, RemoveTakesTheFilesAndTheRowTogether) {
    struct Case {
        const char* failingStep;  // none: the removal goes through
        bool byLocalIdentifier;
    };
    // Both ways of naming an asset are tried, then a failure at two different steps. After a
    // failure the files must be back under their own names and the row still there.
    for (const Case& c :
         {Case{"", false}, Case{"", true}, Case{"hide IMG_0001.MOV", false}, Case{"forget", false}}) {
        SCOPED_TRACE(std::string(c.failingStep) + (c.byLocalIdentifier ? " by local identifier" : ""));
        (void)FileManager::removeItem(Url::fileURLWithPath(root.file("Pictures/Korvane")));
        PhotoLibrary library = makeLibrary();
        ASSERT_TRUE(library.performChangesAndWait(livePhotoPair()));
        const std::string identifier =
            c.byLocalIdentifier ? library.fetchAssets()->front().localIdentifier : "IMG_0001";
        const std::string failingStep = c.failingStep;
        library.setStepHook([&](const std::string& step) -> Status {
            if (step == failingStep)
                return Error("Test", 5, "Input/output error");
            return {};
        });
        Status removed = library.removeAsset(identifier);
        // Lists the folder directly because libraryFiles() drops names starting with a dot, and
        // files on their way out are hidden under just such names.
        auto everything =
            FileManager::contentsOfDirectory(Url::fileURLWithPath(root.file("Pictures/Korvane")));
        ASSERT_TRUE(everything);
        for (const auto& name : *everything)
            EXPECT_EQ(name.find("removing"), std::string::npos) << name;  // nothing hidden left behind
        if (failingStep.empty()) {
            ASSERT_TRUE(removed) << removed.error().localizedDescription();
            EXPECT_TRUE(libraryFiles().empty());
            EXPECT_EQ(catalogRows(), 0);
            continue;
        }
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().localizedDescription(), "Input/output error");
        EXPECT_EQ(libraryFiles(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV"}));
        EXPECT_EQ(readFile(root.file("Pictures/Korvane/IMG_0001.MOV")), readFile(sources.file("5C2E.mov")));
        EXPECT_EQ(catalogRows(), 1);
    }

    PhotoLibrary library = makeLibrary();
    Status unknown = library.removeAsset("IMG_0999");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), static_cast<int>(PhotosErrorCode::notFound));
    EXPECT_NE(unknown.error().localizedDescription().find("IMG_0999"), std::string::npos);
}

TEST_F(PhotoLibraryTest, ARemovalKilledMidwayIsSettledAtTheNextOpen) {
    // What a kill leaves: a file hidden for removal, with the row still there (never committed:
    // the file comes back) or gone (committed: the file goes).
    struct Case {
        const char* name;
        bool rowDeleted;
        std::vector<std::string> files;
        int rows;
    };
    // The test hides only the movie, so after the committed removal the still remains: a visible
    // file without a row is left alone.
    for (const Case& c : {Case{"killed before the commit", false, {"IMG_0001.JPG", "IMG_0001.MOV"}, 1},
                          Case{"killed after the commit", true, {"IMG_0001.JPG"}, 0}}) {
        SCOPED_TRACE(c.name);
        (void)FileManager::removeItem(Url::fileURLWithPath(root.file("Pictures/Korvane")));
        ASSERT_TRUE(makeLibrary().performChangesAndWait(livePhotoPair()));
        const std::string folder = root.file("Pictures/Korvane");
        // Imitates the hidden name a removal gives a file. The library recognises leftovers by
        // this pattern, so the two must stay in step.
        ASSERT_EQ(::rename((folder + "/IMG_0001.MOV").c_str(),
                           (folder + "/.IMG_0001.MOV.korvane-removing").c_str()),
                  0);
        if (c.rowDeleted) {
            ASSERT_EQ(test::runCommand("sqlite3 " + test::shellQuote(catalogFile()) +
                                       " 'PRAGMA foreign_keys=ON; DELETE FROM assets'")
                          .exitCode,
                      0);
        }
        // A newly built library has to settle the leftover by the time its first fetch returns,
        // without being asked for a repair.
        ASSERT_TRUE(makeLibrary().fetchAssets());
        EXPECT_EQ(libraryFiles(), c.files);
        EXPECT_FALSE(FileManager::fileExistsAtPath(folder + "/.IMG_0001.MOV.korvane-removing"));
        EXPECT_EQ(catalogRows(), c.rows);
    }
}

}  // namespace
}  // namespace korvane
