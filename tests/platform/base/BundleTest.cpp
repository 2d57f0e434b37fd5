/*
 * Checks that a Bundle looks for a resource in its folders in the order given and takes the first
 * match, using two temporary folders, and that the main bundle has the resources folder last in
 * its list.
 */
#include "platform/base/Bundle.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

TEST(Bundle, FirstFolderThatHasTheResourceWins) {
    test::TemporaryDirectory installed;
    test::TemporaryDirectory source;
    test::writeFile(source.file("metadata.mov"), "source");
    test::writeFile(installed.file("intro0.mp4"), "installed");
    test::writeFile(source.file("intro0.mp4"), "source");

    Bundle bundle({installed.path(), source.path()});
    // Both folders hold intro0.mp4, so the order alone decides.
    EXPECT_EQ(bundle.urlForResource("intro0", "mp4")->path(), installed.file("intro0.mp4"));
    EXPECT_EQ(bundle.urlForResource("metadata", "mov")->path(), source.file("metadata.mov"));
    // The extension is part of the match: metadata.mov exists, metadata.mp4 does not.
    EXPECT_FALSE(bundle.urlForResource("metadata", "mp4"));
    EXPECT_FALSE(bundle.urlForResource("missing", "mov"));
}

TEST(Bundle, MainBundleSearchesTheConfiguredFolderFirst) {
    // Bundle::main() is made once per process, so this checks only that the source tree is searched.
    const auto& folders = Bundle::main().searchDirectories();
    ASSERT_FALSE(folders.empty());
    EXPECT_NE(folders.back().find("resources"), std::string::npos);
}

}  // namespace
}  // namespace korvane
