/*
 * Checks FileManager's file operations in temporary folders, and the way Directories derives the
 * configuration, data and cache paths from environment variables. Failures are returned as a false
 * Status or Result, not thrown. The directory tests compare path text only, and replace the
 * environment variables while they run.
 */
#include "platform/base/FileManager.h"

#include <gtest/gtest.h>

#include "platform/base/Directories.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::TemporaryDirectory;

TEST(FileManager, CopyRefusesToOverwriteAndRemoveReportsMissing) {
    TemporaryDirectory dir;
    test::writeFile(dir.file("a.mov"), "movie");
    Url a = Url::fileURLWithPath(dir.file("a.mov"));
    Url b = Url::fileURLWithPath(dir.file("b.mov"));

    ASSERT_TRUE(FileManager::copyItem(a, b));
    EXPECT_EQ(test::readFile(b.path()), "movie");
    // The destination now exists, so the copy fails instead of replacing it.
    Status again = FileManager::copyItem(a, b);
    EXPECT_FALSE(again);

    ASSERT_TRUE(FileManager::removeItem(b));
    EXPECT_FALSE(FileManager::fileExistsAtPath(b.path()));
    EXPECT_FALSE(FileManager::removeItem(b));
    // With b removed, the source is what is lacking here.
    EXPECT_FALSE(FileManager::copyItem(b, a));
}

TEST(FileManager, CreatesNestedDirectoriesAndListsThem) {
    TemporaryDirectory dir;
    Url nested = Url::fileURLWithPath(dir.file("x/y/z"));
    // Without the flag for intermediate folders this fails, because x and x/y do not exist yet.
    EXPECT_FALSE(FileManager::createDirectory(nested, false));
    ASSERT_TRUE(FileManager::createDirectory(nested, true));
    ASSERT_TRUE(FileManager::createDirectory(nested, true));  // already there is fine
    auto names = FileManager::contentsOfDirectory(Url::fileURLWithPath(dir.file("x")));
    ASSERT_TRUE(names);
    // The listing gives bare names and does not go down into subfolders, so "y" appears but "z"
    // does not.
    EXPECT_EQ(*names, std::vector<std::string>{"y"});
    EXPECT_FALSE(FileManager::contentsOfDirectory(Url::fileURLWithPath(dir.file("missing"))));
}

TEST(FileManager, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
    TemporaryDirectory dir;
    Url target = Url::fileURLWithPath(dir.file("prefs"));
    ASSERT_TRUE(FileManager::writeAtomically(target, "first"));
    ASSERT_TRUE(FileManager::writeAtomically(target, "second"));
    EXPECT_EQ(*FileManager::readContents(target), "second");
    // A temporary file left next to the target would appear in this list.
    EXPECT_EQ(*FileManager::contentsOfDirectory(dir.url()), std::vector<std::string>{"prefs"});

    // The parent folder does not exist and is not created; the error must name the requested
    // target, not a temporary name.
    Status status = FileManager::writeAtomically(Url::fileURLWithPath(dir.file("missing/prefs")), "x");
    EXPECT_FALSE(status);
    EXPECT_NE(status.error().localizedDescription().find("missing/prefs"), std::string::npos);
}

// One variable replaces all the separate roots, and the paths below it carry no extra "korvane"
// part.
TEST(Directories, KorvaneHomeRootsEveryDirectory) {
    test::ScopedEnvironment home("KORVANE_HOME", "/srv/k");
    EXPECT_EQ(Directories::configDirectory().path(), "/srv/k/config");
    EXPECT_EQ(Directories::dataDirectory().path(), "/srv/k/data");
    EXPECT_EQ(Directories::cacheDirectory().path(), "/srv/k/cache");
    EXPECT_EQ(Directories::documentsDirectory().path(), "/srv/k/data/Documents");
}

TEST(Directories, XdgVariablesAndHomeFallback) {
    // An empty value counts as unset, both here and for XDG_DATA_HOME below, so the next rule in
    // line applies.
    test::ScopedEnvironment noRoot("KORVANE_HOME", "");
    test::ScopedEnvironment home("HOME", "/home/u");
    test::ScopedEnvironment config("XDG_CONFIG_HOME", "/etc/xdg-u");
    // The XDG rules accept only absolute paths. This one is skipped and the cache falls back to
    // .cache under HOME.
    test::ScopedEnvironment relative("XDG_CACHE_HOME", "relative/ignored");
    test::ScopedEnvironment data("XDG_DATA_HOME", "");
    EXPECT_EQ(Directories::configDirectory().path(), "/etc/xdg-u/korvane");
    EXPECT_EQ(Directories::cacheDirectory().path(), "/home/u/.cache/korvane");
    EXPECT_EQ(Directories::dataDirectory().path(), "/home/u/.local/share/korvane");
}

}  // namespace
}  // namespace korvane
