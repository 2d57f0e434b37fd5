// `korvane inspect` over movies our writer made and over files that are not movies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/FileManager.h"
#include "tests/platform/quicktime/MovieFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

std::string inspect(const std::string& arguments) {
    return std::string(KORVANE_CLI) + " inspect " + arguments;
}

class Inspect : public ::testing::Test {
protected:
    void SetUp() override {
        movie = dir.file("rotated_90_clockwise.mov");
        ASSERT_TRUE(quicktime::fixtures::writeSmallMovie(movie, false));
    }
    test::TemporaryDirectory dir;
    std::string movie;
};

TEST_F(Inspect, DescribesTracksMetadataIdentifierAndStillTime) {
    auto result = runCommand(inspect(shellQuote(movie)));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const char* line :
         {"kind: movie", "format: QuickTime", "mediaType: video", "codec: avc1", "width: 320", "height: 240",
          "timescale: 600", "transform: 0 1 -1 0 240 0", "rotation: 90", "codec: mebx", "cdsc: 1",
          "stillImageTime: 0.05", "contentIdentifier: 3F2504E0-4F89-11D3-9A0C-0305E82C3301",
          "key: com.apple.quicktime.content.identifier"}) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    }
}

TEST_F(Inspect, JsonCarriesTheSameData) {
    auto result = runCommand(inspect("--json " + shellQuote(movie) + " 2>/dev/null"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    auto all = nlohmann::json::parse(result.output);
    ASSERT_EQ(all.size(), 1u);
    const auto& d = all[0];
    EXPECT_EQ(d["file"], movie);
    EXPECT_EQ(d["contentIdentifier"], quicktime::fixtures::kIdentifier);
    EXPECT_DOUBLE_EQ(d["stillImageTime"].get<double>(), 0.05);
    EXPECT_DOUBLE_EQ(d["duration"].get<double>(), 80.0 / 600);
    ASSERT_EQ(d["tracks"].size(), 2u);
    EXPECT_EQ(d["tracks"][0]["mediaType"], "video");
    EXPECT_EQ(d["tracks"][0]["transform"], nlohmann::json({0, 1, -1, 0, 240, 0}));
    EXPECT_EQ(d["tracks"][0]["samples"], 4);
    EXPECT_EQ(d["tracks"][1]["mediaType"], "metadata");
    EXPECT_EQ(d["tracks"][1]["references"]["cdsc"], nlohmann::json({1}));
    EXPECT_EQ(d["metadata"][0]["value"], quicktime::fixtures::kIdentifier);
}

TEST_F(Inspect, BadFilesGiveOneLineNamingTheFile) {
    test::writeFile(dir.file("empty.mov"), "");
    test::writeFile(dir.file("notes.mov"), "these are notes, not a movie\n");
    std::string cut = test::readFile(movie);
    test::writeFile(dir.file("truncated.mov"), cut.substr(0, cut.size() - 10));
    for (const char* name : {"empty.mov", "notes.mov", "truncated.mov", "missing.mov"}) {
        auto result = runCommand(inspect(shellQuote(dir.file(name))));
        EXPECT_EQ(result.exitCode, 3) << name;
        EXPECT_EQ(result.output.rfind("korvane inspect: " + dir.file(name) + ": ", 0), 0u) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
    // A good file among bad ones is still described; the exit code reports the bad one.
    auto mixed = runCommand(inspect(shellQuote(dir.file("notes.mov")) + " " + shellQuote(movie)));
    EXPECT_EQ(mixed.exitCode, 3);
    EXPECT_NE(mixed.output.find("kind: movie"), std::string::npos);
}

// What a file is comes from its bytes: every HEIF brand is a still, whatever its name, and a
// folder or another container gets its own reason instead of a movie parser's complaint.
TEST_F(Inspect, TellsKindsByTheirBytes) {
    ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "heif-enc"}));
    const std::string png = dir.file("colour.png");
    ASSERT_EQ(
        runCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 " + shellQuote(png)).exitCode,
        0);
    ASSERT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(png) + " " + shellQuote(dir.file("colour.jpg")))
                  .exitCode,
              0);
    ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48:duration=0.2 -c:v libx264 " +
                         shellQuote(dir.file("clip.mkv")))
                  .exitCode,
              0);
    auto heic =
        runCommand("heif-enc -q 50 -o " + shellQuote(dir.file("colour.heic")) + " " + shellQuote(png));
    ASSERT_EQ(heic.exitCode, 0) << heic.output;
    // The same file under the major brand of an image sequence, as some cameras write it.
    std::string bytes = test::readFile(dir.file("colour.heic"));
    ASSERT_EQ(bytes.substr(4, 8), "ftypheic");
    test::writeFile(dir.file("sequence_brand.mov"), bytes.replace(8, 4, "hevc"));
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(dir.file("folder")), false));

    const struct {
        const char* name;
        int exitCode;
        std::string expected;
    } cases[] = {
        {"colour.png", 0, "format: PNG"},
        {"colour.jpg", 0, "format: JPEG"},
        {"colour.heic", 0, "format: HEIC"},
        {"sequence_brand.mov", 0, "format: HEIC"},
        {"folder", 3,
         "korvane inspect: " + dir.file("folder") + ": cannot describe a folder: Is a directory\n"},
        {"clip.mkv", 3,
         "korvane inspect: " + dir.file("clip.mkv") +
             ": a video container inspect does not read; it reads QuickTime and MPEG-4 movies\n"},
    };
    for (const auto& c : cases) {
        auto result = runCommand(inspect(shellQuote(dir.file(c.name))));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
        if (c.exitCode == 0) {
            EXPECT_NE(result.output.find("kind: still"), std::string::npos) << c.name << "\n"
                                                                            << result.output;
            EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.name << "\n" << result.output;
        } else {
            EXPECT_EQ(result.output, c.expected) << c.name;
        }
    }
}

// The box tree of the bundled template, which comes out byte for byte the same on every build, in
// the text `inspect --boxes` prints.
TEST(InspectBoxes, TheTemplateMovieReadsAsItsGoldenText) {
    const std::string source = std::getenv("KORVANE_SOURCE_DIR");
    auto result = runCommand("cd " + shellQuote(source) + " && " + inspect("--boxes resources/metadata.mov"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, test::readFile(source + "/tests/cli/golden/metadata.mov.boxes.txt"));
}

TEST_F(Inspect, BoxesAsJsonForMoviesAndHeifStillsAndAClearErrorForOtherFiles) {
    ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "heif-enc"}));
    const std::string png = dir.file("still.png");
    const std::string heic = dir.file("still.heic");
    ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 " + shellQuote(png) +
                         " && heif-enc -q 50 -o " + shellQuote(heic) + " " + shellQuote(png))
                  .exitCode,
              0);
    auto result =
        runCommand(inspect("--boxes --json " + shellQuote(movie) + " " + shellQuote(heic) + " 2>/dev/null"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    auto all = nlohmann::json::parse(result.output);
    ASSERT_EQ(all.size(), 2u);
    auto topLevel = [](const nlohmann::json& d, const std::string& type) {
        for (const auto& box : d["boxes"]) {
            if (box["type"] == type) {
                return box;
            }
        }
        return nlohmann::json();
    };
    const auto moov = topLevel(all[0], "moov");
    ASSERT_TRUE(moov.is_object()) << all[0].dump(2);
    EXPECT_EQ(moov["children"][0]["type"], "mvhd");
    EXPECT_EQ(moov["children"][0]["fields"]["timescale"], 600);
    EXPECT_EQ(topLevel(all[0], "mdat")["body"], "not read");
    EXPECT_EQ(topLevel(all[1], "ftyp")["fields"]["major_brand"], "heic");
    EXPECT_EQ(topLevel(all[1], "meta")["children"][0]["fields"]["handler_type"], "pict");

    auto refused = runCommand(inspect("--boxes " + shellQuote(png)));
    EXPECT_EQ(refused.exitCode, 3) << refused.output;
    EXPECT_NE(refused.output.find("not a file of boxes inspect reads"), std::string::npos) << refused.output;
}

TEST(InspectUsage, NeedsFilesAndKnownOptions) {
    EXPECT_EQ(runCommand(inspect("")).exitCode, 2);
    EXPECT_EQ(runCommand(inspect("--frobnicate x.mov")).exitCode, 2);
    auto help = runCommand(inspect("--help"));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: korvane inspect"), std::string::npos);
}

}  // namespace
}  // namespace korvane
