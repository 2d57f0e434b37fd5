#include "shell/FileSystem.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(FileManager::contentsOfDirectory(fs.tempURL())->size(), 2u);
    fs.deleteAllFiles();

    for (const Url& dir : {fs.tempURL(), fs.outputsURL()}) {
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
    fs.deleteFile(still);
    EXPECT_TRUE(console.lines().empty());
}

TEST(FileSystem, SharedLivesUnderTheCacheDirectory) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment root("KORVANE_HOME", home.path());
    EXPECT_EQ(FileSystem::shared().tempURL().path(), home.path() + "/cache/tmp");
    EXPECT_EQ(FileSystem::shared().outputsURL().path(), home.path() + "/cache/outputs");
}

}  // namespace
}  // namespace korvane
