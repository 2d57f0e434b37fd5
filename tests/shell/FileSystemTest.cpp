/*
 * Checks FileSystem against real folders: making its directories, emptying them, deleting single
 * files and placing the shared instance. The tests get a FileSystem over a plain root URL, through
 * shared(), or over a WorkingFolder they hold themselves, and make the directories before writing
 * into them. The last test puts several working folders side by side under one parent, to tell
 * what deleteAllFiles removes from what it leaves.
 */
#include "shell/FileSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "platform/base/FileManager.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

TEST(FileSystem, LaunchStepsLeaveBothDirectoriesExistingAndEmpty) {
    test::TemporaryDirectory root;
    FileSystem fs(root.url());
    fs.createDirectoriesIfNeeded();
    test::writeFile(fs.tempURL().appendingPathComponent("video.mov").path(), "old");
    test::writeFile(fs.outputsURL().appendingPathComponent("LivePhoto.png").path(), "old");
    ASSERT_TRUE(FileManager::createDirectory(fs.tempURL().appendingPathComponent("nested/deeper"), true));

    fs.createDirectoriesIfNeeded();  // existing directories are left as they are
    // Counts only direct children: video.mov and nested make 2, while deeper lies one level down.
    EXPECT_EQ(FileManager::contentsOfDirectory(fs.tempURL())->size(), 2u);
    fs.deleteAllFiles();

    // Nothing was written to the documents directory, yet it must exist after the emptying like
    // the other two.
    for (const Url& dir : {fs.tempURL(), fs.outputsURL(), fs.documentsURL()}) {
        EXPECT_TRUE(FileManager::isDirectoryAtPath(dir.path())) << dir.path();
        EXPECT_TRUE(FileManager::contentsOfDirectory(dir)->empty()) << dir.path();
    }
    EXPECT_NE(fs.tempURL(), fs.outputsURL());
}

TEST(FileSystem, DeleteFileRemovesAndIgnoresMissing) {
    test::TemporaryDirectory root;
    FileSystem fs(root.url());
    fs.createDirectoriesIfNeeded();
    Url still = fs.outputsURL().appendingPathComponent("LivePhoto.png");
    test::writeFile(still.path(), "png");
    test::ConsoleCapture console;
    fs.deleteFile(still);
    EXPECT_FALSE(FileManager::fileExistsAtPath(still.path()));
    // The file is already gone here, so this call takes the missing-file path, which must not
    // print a line.
    fs.deleteFile(still);
    EXPECT_TRUE(console.lines().empty());
}

// The process's directories lie in a working folder of its own under the cache, named for it.
TEST(FileSystem, SharedLivesInAWorkingFolderOfThisProcess) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment root("KORVANE_HOME", home.path());
    const FileSystem& shared = FileSystem::shared();
    ASSERT_TRUE(shared.workingFolder());
    const Url folder = shared.workingFolder()->url();
    EXPECT_EQ(folder.deletingLastPathComponent().path(), home.path() + "/cache/work");
    // rfind with position 0 is a starts-with test: in process 4321 the name must begin "4321-",
    // and what follows is left open.
    EXPECT_EQ(folder.lastPathComponent().rfind(std::to_string(::getpid()) + "-", 0), 0U) << folder.path();
    EXPECT_EQ(shared.tempURL().path(), folder.path() + "/tmp");
    EXPECT_EQ(shared.outputsURL().path(), folder.path() + "/outputs");
    EXPECT_EQ(shared.documentsURL().path(), folder.path() + "/Documents");
}

// Emptying the directories also removes the working folders whose owners are gone, and only
// those: a folder still locked by its owner and anything that is no working folder stay.
TEST(FileSystem, DeleteAllFilesRemovesOnlyFoldersWhoseOwnerIsGone) {
    test::TemporaryDirectory cache;
    const Url parent = cache.url().appendingPathComponent("work");
    // The test keeps its own pointer, so it can call remove() on the folder after fs has used it.
    auto own = std::make_shared<WorkingFolder>(parent);
    auto running = std::make_shared<WorkingFolder>(parent);
    FileSystem fs(own);
    ASSERT_TRUE(fs.makeDirectories());
    ASSERT_TRUE(running->create());
    test::writeFile(running->url().appendingPathComponent("live0.mov").path(), "a running conversion's");
    std::string gone;
    {
        // The block ends this owner's life before deleteAllFiles runs, so its path is copied out
        // for the later check.
        WorkingFolder ended(parent);
        ASSERT_TRUE(ended.create());
        test::writeFile(ended.url().appendingPathComponent("live0.mov").path(), "a killed run's");
        gone = ended.url().path();
    }
    ASSERT_TRUE(FileManager::createDirectory(parent.appendingPathComponent("notes"), false));

    fs.deleteAllFiles();
    EXPECT_FALSE(FileManager::fileExistsAtPath(gone));
    EXPECT_TRUE(FileManager::fileExistsAtPath(running->url().appendingPathComponent("live0.mov").path()));
    EXPECT_TRUE(FileManager::isDirectoryAtPath(fs.tempURL().path()));
    EXPECT_TRUE(FileManager::isDirectoryAtPath(parent.appendingPathComponent("notes").path()));

    // remove() has to take the folder away with its directories still inside, since deleteAllFiles
    // left them standing.
    own->remove();
    EXPECT_FALSE(FileManager::fileExistsAtPath(own->url().path()));
}

}  // namespace
}  // namespace korvane
