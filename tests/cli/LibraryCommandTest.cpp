#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/photos/PhotoLibrary.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

TEST(LibraryCommand, ListsSavedPairsAsTextAndJson) {
    test::TemporaryDirectory home;
    const std::string env = "KORVANE_HOME=" + shellQuote(home.path()) + " KORVANE_LIBRARY= ";
    const std::string korvane = env + KORVANE_CLI;

    auto empty = runCommand(korvane + " library list");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_NE(empty.output.find(home.path() + "/Pictures/Korvane: 0 assets"), std::string::npos)
        << empty.output;

    test::writeFile(home.file("a.jpg"), "still");
    test::writeFile(home.file("a.mov"), "movie");
    PhotoLibrary library(Url::fileURLWithPath(home.file("Pictures/Korvane")),
                         Url::fileURLWithPath(home.file("data/PhotoLibrary.sqlite")));
    ASSERT_TRUE(library.performChangesAndWait([&](PhotoLibraryChanges& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResourceWithType(AssetResourceType::Photo, Url::fileURLWithPath(home.file("a.jpg")));
        request.addResourceWithType(AssetResourceType::PairedVideo, Url::fileURLWithPath(home.file("a.mov")));
    }));

    auto text = runCommand(korvane + " library list");
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.output.find("IMG_0001.JPG  IMG_0001.MOV"), std::string::npos) << text.output;

    auto json = runCommand(korvane + " library list --json 2>/dev/null");
    ASSERT_EQ(json.exitCode, 0);
    auto parsed = nlohmann::json::parse(json.output);
    ASSERT_EQ(parsed["assets"].size(), 1u);
    EXPECT_EQ(parsed["assets"][0]["name"], "IMG_0001");
    EXPECT_EQ(parsed["assets"][0]["resources"][1]["type"], "paired video");

    EXPECT_EQ(runCommand(korvane + " library").exitCode, 2);
    EXPECT_EQ(runCommand(korvane + " library list --xml").exitCode, 2);
}

}  // namespace
}  // namespace korvane
