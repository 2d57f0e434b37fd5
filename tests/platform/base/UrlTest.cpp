/*
 * Covers Url for file paths and for other schemes. File URLs are taken apart, extended and
 * compared through their paths, and relative paths are made absolute first. Other URLs keep their
 * text and report an empty path.
 */
#include "platform/base/Url.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Url, FileUrlParts) {
    struct Case {
        std::string path, extension, last, parent;
    };
    // The extension is what follows the last dot, so "archive.tar.gz" gives "gz", but a leading
    // dot belongs to the name. A trailing slash is ignored, and the parent of "/a" is the root
    // itself.
    const Case cases[] = {
        {"/tmp/clip.mov", "mov", "clip.mov", "/tmp"},
        {"/tmp/archive.tar.gz", "gz", "archive.tar.gz", "/tmp"},
        {"/tmp/noext", "", "noext", "/tmp"},
        {"/tmp/.hidden", "", ".hidden", "/tmp"},
        {"/tmp/dir/", "", "dir", "/tmp"},
        {"/a", "", "a", "/"},
    };
    for (const auto& c : cases) {
        Url url = Url::fileURLWithPath(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(url.isFileURL());
        EXPECT_EQ(url.pathExtension(), c.extension);
        EXPECT_EQ(url.lastPathComponent(), c.last);
        EXPECT_EQ(url.deletingLastPathComponent().path(), c.parent);
    }
}

TEST(Url, AppendingAndExtensions) {
    Url documents = Url::fileURLWithPath("/home/user/Documents");
    EXPECT_EQ(documents.appendingPathComponent("live0.heic").path(), "/home/user/Documents/live0.heic");
    EXPECT_EQ(documents.appendingPathComponent("live0.heic").absoluteString(),
              "file:///home/user/Documents/live0.heic");
    // The root already ends in a slash, so joining must not add a second one.
    EXPECT_EQ(Url::fileURLWithPath("/").appendingPathComponent("x").path(), "/x");
    EXPECT_EQ(Url::fileURLWithPath("/a/b.mov").deletingPathExtension().appendingPathExtension("jpg").path(),
              "/a/b.jpg");
    // Equality must not depend on which factory built the URL.
    EXPECT_EQ(Url::withString("file:///a/b.mov"), Url::fileURLWithPath("/a/b.mov"));
}

TEST(Url, RelativePathsBecomeAbsolute) {
    Url url = Url::fileURLWithPath("some/clip.mov");
    // Only the leading slash is checked, since the rest depends on the working directory.
    EXPECT_EQ(url.path().front(), '/');
    EXPECT_EQ(url.lastPathComponent(), "clip.mov");
}

TEST(Url, NonFileUrlsKeepTheirText) {
    Url mail = Url::withString("mailto:support@example.com?subject=Hi");
    EXPECT_FALSE(mail.isFileURL());
    EXPECT_TRUE(mail.path().empty());
    EXPECT_EQ(mail.absoluteString(), "mailto:support@example.com?subject=Hi");
}

}  // namespace
}  // namespace korvane
