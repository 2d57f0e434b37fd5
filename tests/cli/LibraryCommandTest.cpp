#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/base/FileManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

TEST(LibraryCommand, ListsSavedPairsAsTextAndJson) {
    test::TemporaryDirectory home;
    const std::string env = "KORVANE_HOME=" + shellQuote(home.path()) + " KORVANE_LIBRARY= ";
    const std::string korvane = env + KORVANE_CLI;

    // No library folder yet: nothing to list, and nothing made.
    auto empty = runCommand(korvane + " library list");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.output, "");
    EXPECT_FALSE(FileManager::fileExistsAtPath(home.file("Pictures/Korvane")));

    test::writeFile(home.file("a.jpg"), "still");
    test::writeFile(home.file("a.mov"), "movie");
    PhotoLibrary library(Url::fileURLWithPath(home.file("Pictures/Korvane")));
    ASSERT_TRUE(library.performChangesAndWait([&](PhotoLibraryChanges& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResourceWithType(AssetResourceType::Photo, Url::fileURLWithPath(home.file("a.jpg")));
        request.addResourceWithType(AssetResourceType::PairedVideo, Url::fileURLWithPath(home.file("a.mov")));
    }));

    auto text = runCommand(korvane + " library list");
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.output.find(home.path() + "/Pictures/Korvane: 1 asset"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("IMG_0001  ok  "), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("IMG_0001.JPG  IMG_0001.MOV"), std::string::npos) << text.output;

    auto json = runCommand(korvane + " library list --json 2>/dev/null");
    ASSERT_EQ(json.exitCode, 0);
    auto parsed = nlohmann::json::parse(json.output);
    ASSERT_EQ(parsed["assets"].size(), 1u);
    EXPECT_EQ(parsed["assets"][0]["name"], "IMG_0001");
    EXPECT_EQ(parsed["assets"][0]["status"], "ok");
    EXPECT_EQ(parsed["assets"][0]["resources"][1]["type"], "paired video");

    EXPECT_EQ(runCommand(korvane + " library").exitCode, 2);
    EXPECT_EQ(runCommand(korvane + " library list --xml").exitCode, 2);
}

// Real Live Photos, made by `convert`, in libraries chosen per run with KORVANE_LIBRARY.
class LibraryCommandTest : public test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "sqlite3"}));
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p",
                         "holiday.mp4")
                      .exitCode,
                  0);
    }

    // The environment word that makes `folder` (in the test's folder) the library.
    std::string in(const std::string& folder) const {
        return "KORVANE_LIBRARY=" + shellQuote(dir.file(folder));
    }

    // Converts holiday.mp4 into `out` (a pair of its own content identifier), saving it into the
    // library folder `library` when one is named.
    void makePair(const std::string& out, const std::string& library = "") {
        auto made = korvane("convert holiday.mp4 --classic -o " + out + (library.empty() ? "" : " --save"),
                            library.empty() ? "" : in(library));
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    nlohmann::json listJson(const std::string& library) {
        auto listed = korvaneSplit("library list --json", in(library));
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return nlohmann::json::parse(listed.out);
    }

    // The files a user sees in a library folder (the catalog is hidden there).
    std::vector<std::string> visibleFiles(const std::string& library) {
        std::vector<std::string> visible;
        for (const auto& file : filesUnder(library)) {
            if (file[0] != '.')
                visible.push_back(file);
        }
        return visible;
    }
};

TEST_F(LibraryCommandTest, EachFolderListsOnlyItsOwnAssets) {
    makePair("made", "libA");
    makeFolder("libB");
    struct Case {
        const char* name;
        const char* library;
        const char* text;  // standard output of the text listing
        std::size_t assets;
    };
    for (const Case& c : {Case{"the folder saved into", "libA", "libA: 1 asset\nIMG_0001  ok  ", 1},
                          Case{"another folder", "libB", "libB: 0 assets\n", 0},
                          Case{"a folder that does not exist", "nowhere", "", 0}}) {
        SCOPED_TRACE(c.name);
        auto text = korvaneSplit("library list", in(c.library));
        EXPECT_EQ(text.exitCode, 0) << text.err;
        if (*c.text) {
            EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
        } else {
            EXPECT_EQ(text.out, "");
        }
        auto json = listJson(c.library);
        EXPECT_EQ(json["folder"], dir.file(c.library));
        EXPECT_EQ(json["assets"].size(), c.assets);
    }
    EXPECT_FALSE(FileManager::fileExistsAtPath(dir.file("nowhere")));
    EXPECT_TRUE(filesUnder("libB").empty());
}

TEST_F(LibraryCommandTest, ListReportsFilesChangedByHandAndCheckSettlesThem) {
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "plain.jpg").exitCode, 0);
    struct Case {
        const char* name;
        const char* change;  // run in the library folder
        const char* listed;  // status before the check
        const char* checkLine;
        const char* afterCheck;  // status after it; empty when the asset is gone
    };
    const Case cases[] = {
        {"untouched", "true", "ok", "", "ok"},
        {"deleted movie", "rm IMG_0001.MOV", "missing", "forgot IMG_0001: IMG_0001.MOV is missing", ""},
        {"still and movie deleted", "rm IMG_0001.JPG IMG_0001.MOV", "missing",
         "forgot IMG_0001: IMG_0001.JPG is missing", ""},
        // Bytes after the JPEG's end change the file but not the picture or its identifier.
        {"still grown but still a Live Photo still", "printf x >> IMG_0001.JPG", "damaged",
         "renewed IMG_0001: IMG_0001.JPG changed size", "ok"},
        {"still replaced by a photo without the identifier", "cp ../plain.jpg IMG_0001.JPG", "damaged",
         "damaged IMG_0001: IMG_0001.JPG changed size", "damaged"},
        {"movie rewritten, same size, another time", "touch -d 2001-09-09 IMG_0001.MOV", "damaged",
         "renewed IMG_0001: IMG_0001.MOV was modified after it was saved", "ok"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string library = "lib" + std::to_string(++n);
        makePair("made" + std::to_string(n), library);
        ASSERT_EQ(runCommand("cd " + shellQuote(dir.file(library)) + " && " + c.change).exitCode, 0);

        auto text = korvaneSplit("library list", in(library));
        EXPECT_EQ(text.exitCode, 0);
        EXPECT_NE(text.out.find(std::string("IMG_0001  ") + c.listed + "  "), std::string::npos) << text.out;
        EXPECT_EQ(listJson(library)["assets"][0]["status"], c.listed);

        auto check = korvaneSplit("library check", in(library));
        EXPECT_EQ(check.exitCode, 0) << check.err;
        if (*c.checkLine) {
            EXPECT_NE(check.out.find(c.checkLine), std::string::npos) << check.out;
        } else {
            EXPECT_EQ(check.out, "");
        }
        auto after = listJson(library)["assets"];
        if (*c.afterCheck) {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0]["status"], c.afterCheck);
        } else {
            EXPECT_TRUE(after.empty()) << after;
        }
    }
}

TEST_F(LibraryCommandTest, CheckAdoptsHandDroppedPairsAndRefusesTheRest) {
    makePair("a");
    makePair("b");  // another content identifier
    const std::string identifier = exif("-Keys:ContentIdentifier", "a/holiday.MOV");
    ASSERT_EQ(identifier.size(), 36u);
    makeFolder("lib");
    struct Dropped {
        const char* from;
        const char* to;
    };
    for (const Dropped& d : {Dropped{"a/holiday.JPG", "trip.JPG"}, Dropped{"a/holiday.MOV", "trip.MOV"},
                             Dropped{"b/holiday.JPG", "mixed.JPG"}, Dropped{"a/holiday.MOV", "mixed.MOV"},
                             Dropped{"b/holiday.JPG", "lonely.JPG"}, Dropped{"a/holiday.MOV", "two.MOV"},
                             Dropped{"a/holiday.MOV", "two.mp4"}}) {
        ASSERT_TRUE(FileManager::copyItem(Url::fileURLWithPath(dir.file(d.from)),
                                          Url::fileURLWithPath(dir.file(std::string("lib/") + d.to))));
    }

    auto check = korvaneSplit("library check", in("lib"));
    ASSERT_EQ(check.exitCode, 0) << check.err;
    struct Expected {
        const char* line;
    };
    for (const Expected& e : {Expected{"adopted trip: trip.JPG + trip.MOV\n"},
                              Expected{"refused mixed.JPG: the identifiers differ"},
                              Expected{"refused mixed.MOV: the identifiers differ"},
                              Expected{"refused lonely.JPG: no still or movie with the same base name"},
                              Expected{"refused two.MOV: the still"}}) {
        EXPECT_NE(check.out.find(e.line), std::string::npos) << e.line << "\n" << check.out;
    }
    EXPECT_EQ(check.err, "");

    auto assets = listJson("lib")["assets"];
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]["name"], "trip");
    EXPECT_EQ(assets[0]["status"], "ok");
    EXPECT_EQ(assets[0]["contentIdentifier"], identifier);
    EXPECT_EQ(assets[0]["resources"][0]["type"], "photo");
    EXPECT_EQ(assets[0]["resources"][1]["file"], "trip.MOV");

    // Adopted once: a second check only repeats the refusals.
    auto again = korvaneSplit("library check", in("lib"));
    EXPECT_EQ(again.out.find("adopted"), std::string::npos) << again.out;
    EXPECT_EQ(listJson("lib")["assets"].size(), 1u);
    // A save after the adoption takes the next free name and keeps the user's files.
    makePair("c", "lib");
    EXPECT_EQ(listJson("lib")["assets"].size(), 2u);
    EXPECT_EQ(visibleFiles("lib"),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV", "lonely.JPG", "mixed.JPG",
                                        "mixed.MOV", "trip.JPG", "trip.MOV", "two.MOV", "two.mp4"}));
}

TEST_F(LibraryCommandTest, ShowAndRemoveOneAsset) {
    makePair("made", "lib");
    auto listed = listJson("lib")["assets"][0];
    const std::string localIdentifier = listed["localIdentifier"];

    for (const std::string& id : {std::string("IMG_0001"), localIdentifier}) {
        SCOPED_TRACE(id);
        auto text = korvaneSplit("library show " + id, in("lib"));
        ASSERT_EQ(text.exitCode, 0) << text.err;
        for (const std::string& line :
             {std::string("name: IMG_0001\n"), "local identifier: " + localIdentifier + "\n",
              "content identifier: " + std::string(listed["contentIdentifier"]) + "\n",
              std::string("status: ok\n"), "photo: " + dir.file("lib/IMG_0001.JPG") + " (original name ",
              "paired video: " + dir.file("lib/IMG_0001.MOV") + " (original name "}) {
            EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
        }
        auto json = korvaneSplit("library show " + id + " --json", in("lib"));
        ASSERT_EQ(json.exitCode, 0) << json.err;
        auto shown = nlohmann::json::parse(json.out);
        EXPECT_EQ(shown["name"], "IMG_0001");
        EXPECT_EQ(shown["status"], "ok");
        EXPECT_EQ(shown["resources"][1]["path"], dir.file("lib/IMG_0001.MOV"));
        EXPECT_EQ(shown["resources"][1]["size"], std::filesystem::file_size(dir.file("lib/IMG_0001.MOV")));
    }

    struct Failure {
        const char* arguments;
        int exitCode;
        const char* message;
    };
    for (const Failure& f :
         {Failure{"library show IMG_0999", 3, "lib: no asset IMG_0999 in the photo library\n"},
          Failure{"library remove IMG_0999", 3, "lib: no asset IMG_0999 in the photo library\n"},
          Failure{"library remove", 2, "library remove needs an asset ID"},
          Failure{"library show IMG_0001 IMG_0002", 2, "unexpected argument IMG_0002"},
          Failure{"library check --json", 2, "unknown option --json"},
          Failure{"library remove IMG_0001 --json", 2, "unknown option --json"}}) {
        SCOPED_TRACE(f.arguments);
        auto result = korvaneSplit(f.arguments, in("lib"));
        EXPECT_EQ(result.exitCode, f.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(f.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(visibleFiles("lib"), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV"}));

    auto removed = korvaneSplit("library remove IMG_0001", in("lib"));
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed IMG_0001\n");
    // Nothing hidden for the removal is left, and the catalog is the folder's one file at rest.
    EXPECT_EQ(filesUnder("lib"), (std::vector<std::string>{".korvane-library.sqlite"}));
    EXPECT_TRUE(listJson("lib")["assets"].empty());
    EXPECT_EQ(korvaneSplit("library show IMG_0001", in("lib")).exitCode, 3);
}

TEST_F(LibraryCommandTest, ACatalogLeftInTheDataFolderMovesIntoTheSettingsFolder) {
    struct Case {
        const char* name;
        std::string environment;
        std::size_t listed;
        bool moved;
    };
    // KORVANE_LIBRARY names a folder for one run; the former catalog described the settings' folder.
    for (const Case& c : {Case{"a folder named by KORVANE_LIBRARY", in("home/Pictures/Korvane"), 0, false},
                          Case{"the settings' folder", "", 1, true}}) {
        SCOPED_TRACE(c.name);
        makeFolder("home/data");
        makeFolder("home/Pictures/Korvane");
        test::writeFile(dir.file("home/Pictures/Korvane/IMG_0003.JPG"), "still");
        test::writeFile(dir.file("home/Pictures/Korvane/IMG_0003.MOV"), "movie");
        const std::string former = dir.file("home/data/PhotoLibrary.sqlite");
        auto made = runCommand(
            "sqlite3 " + shellQuote(former) +
            " 'CREATE TABLE IF NOT EXISTS assets(id INTEGER PRIMARY KEY, local_identifier TEXT NOT NULL "
            "UNIQUE,"
            " creation_time INTEGER NOT NULL, base_name TEXT NOT NULL UNIQUE, content_identifier TEXT,"
            " complete INTEGER NOT NULL DEFAULT 0);"
            " CREATE TABLE IF NOT EXISTS resources(asset_id INTEGER NOT NULL REFERENCES assets(id),"
            " position INTEGER NOT NULL, type INTEGER NOT NULL, file_name TEXT NOT NULL UNIQUE,"
            " original_filename TEXT NOT NULL, PRIMARY KEY(asset_id, position));"
            " INSERT OR IGNORE INTO assets VALUES(1, \"A3\", 1700000000, \"IMG_0003\", \"CID-3\", 1);"
            " INSERT OR IGNORE INTO resources VALUES(1, 0, 1, \"IMG_0003.JPG\", \"a.jpg\");"
            " INSERT OR IGNORE INTO resources VALUES(1, 1, 9, \"IMG_0003.MOV\", \"a.mov\");'");
        ASSERT_EQ(made.exitCode, 0) << made.output;

        auto listed = korvaneSplit("library list --json", c.environment);
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        auto assets = nlohmann::json::parse(listed.out)["assets"];
        ASSERT_EQ(assets.size(), c.listed);
        if (c.listed) {
            EXPECT_EQ(assets[0]["contentIdentifier"], "CID-3");
        }
        EXPECT_EQ(FileManager::fileExistsAtPath(former), !c.moved);
        EXPECT_EQ(FileManager::fileExistsAtPath(dir.file("home/Pictures/Korvane/.korvane-library.sqlite")),
                  c.moved);
    }
}

}  // namespace
}  // namespace korvane
