// Where the pair goes and what a run leaves behind: names that never replace an input, existing
// outputs replaced only with --force (refused before any work otherwise), the output folder made
// when missing, nothing half-written after an interruption, and no working files after any run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

class SafeOutputTest : public test::CliTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "exiftool"}));
        CliTest::SetUp();
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p",
                         "holiday.mp4")
                      .exitCode,
                  0);
    }

    std::string identifierOf(const std::string& movie) { return exif("-Keys:ContentIdentifier", movie); }
};

// Converting a file in its own folder keeps the source and says where the pair went.
TEST_F(SafeOutputTest, APairNeverTakesAnInputsName) {
    makeFolder("clips");
    makeFolder("here");
    const std::string movie = test::readFile(dir.file("holiday.mp4"));
    test::writeFile(dir.file("clips/CLIP.MOV"), movie);
    test::writeFile(dir.file("here/CLIP.MOV"), movie);
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "clips/red.JPG").exitCode, 0);
    const std::string photo = test::readFile(dir.file("clips/red.JPG"));
    const struct {
        std::string arguments;
        std::string folder;
        std::vector<std::string> files;  // the folder afterwards
        std::string pairMovie;
        std::string input;  // unchanged
        std::string inputBytes;
    } cases[] = {
        {"convert clips/CLIP.MOV --classic -o clips",
         "clips",
         {"CLIP-live.JPG", "CLIP-live.MOV", "CLIP.MOV", "red.JPG"},
         "CLIP-live.MOV",
         "clips/CLIP.MOV",
         movie},
        {"photos clips/red.JPG --classic -o clips",
         "clips",
         {"CLIP-live.JPG", "CLIP-live.MOV", "CLIP.MOV", "red-live.JPG", "red-live.MOV", "red.JPG"},
         "red-live.MOV",
         "clips/red.JPG",
         photo},
        {"convert CLIP.MOV --wallpaper",
         "here",
         {"CLIP-live.HEIC", "CLIP-live.MOV", "CLIP.MOV"},
         "CLIP-live.MOV",
         "here/CLIP.MOV",
         movie},
    };
    for (const auto& c : cases) {
        // The last case runs in the clip's own folder, with the default output folder.
        auto result =
            c.folder == "here" ? korvaneSplit(c.arguments, "", "cd here &&") : korvaneSplit(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
        EXPECT_EQ(filesUnder(c.folder), c.files) << c.arguments;
        EXPECT_EQ(test::readFile(dir.file(c.input)), c.inputBytes) << c.arguments;
        EXPECT_NE(result.out.find("  movie: " + dir.file(c.folder + "/" + c.pairMovie)), std::string::npos)
            << c.arguments << "\n"
            << result.out;
        EXPECT_EQ(identifierOf(c.folder + "/" + c.pairMovie).size(), 36u) << c.arguments;
    }
}

TEST_F(SafeOutputTest, AnExistingPairIsReplacedOnlyWithForce) {
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "photo.png").exitCode, 0);
    ASSERT_EQ(korvaneSplit("convert holiday.mp4 --classic -o out").exitCode, 0);
    const std::string first = identifierOf("out/holiday.MOV");
    const struct {
        std::string arguments;
        int exitCode;
        bool replaced;
    } cases[] = {
        {"convert holiday.mp4 --classic -o out", 4, false},
        {"pair photo.png holiday.mp4 -o out", 4, false},
        {"convert holiday.mp4 --classic -o out --force", 0, true},
    };
    std::string current = first;
    for (const auto& c : cases) {
        auto result = korvaneSplit(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << "\n" << result.err;
        if (!c.replaced) {
            // Refused before any work: no progress, the earlier pair untouched.
            EXPECT_EQ(result.err, "korvane: out/holiday.JPG: already exists; --force replaces it\n")
                << c.arguments;
        }
        const std::string now = identifierOf("out/holiday.MOV");
        EXPECT_EQ(now != current, c.replaced) << c.arguments;
        EXPECT_EQ(exif("-MakerNotes:MediaGroupUUID", "out/holiday.JPG"), now) << c.arguments;
        current = now;
        EXPECT_EQ(filesUnder("out"), (std::vector<std::string>{"holiday.JPG", "holiday.MOV"})) << c.arguments;
    }
}

// The folder is made like mkdir -p before any work; one that cannot be made stops the run first.
TEST_F(SafeOutputTest, TheOutputFolderIsMadeOrRefusedBeforeAnyWork) {
    auto made = korvaneSplit("convert holiday.mp4 --classic -o new/deeper");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(filesUnder("new"), (std::vector<std::string>{"deeper/holiday.JPG", "deeper/holiday.MOV"}));

    test::writeFile(dir.file("taken"), "a file where the folder should be");
    auto refused = korvaneSplit("convert holiday.mp4 --classic -o taken/inside");
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.err, "korvane: taken/inside: could not create the folder: not a directory\n");
    EXPECT_EQ(workingFiles(), std::vector<std::string>{});
}

// Ctrl-C in the middle of a conversion: the run stops, and neither a partial pair nor a working
// file is left.
TEST_F(SafeOutputTest, AnInterruptedRunLeavesNothingBehind) {
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=30:duration=6 -c:v libx264 -preset ultrafast "
                     "-pix_fmt yuv420p",
                     "long.mp4")
                  .exitCode,
              0);
    for (const std::string path : {"--classic", "--wallpaper"}) {
        // Interrupted once the conversion reports progress.
        auto run = startKorvane("convert long.mp4 " + path + " -o out");
        ASSERT_TRUE(run->waitForLine("progress")) << path << "\n" << run->err();
        ::kill(run->pid(), SIGINT);
        EXPECT_EQ(run->finish(), 130) << path << "\n" << run->err();
        EXPECT_NE(run->err().find("korvane: interrupted"), std::string::npos) << path;
        EXPECT_EQ(filesUnder("out"), std::vector<std::string>{}) << path;
        EXPECT_EQ(workingFiles(), std::vector<std::string>{}) << path;
    }
}

// A run killed outright (SIGKILL, power loss) cannot clean up; the next run for the same pair
// removes what it left, but never a live run's files or anybody else's.
TEST_F(SafeOutputTest, TemporariesOfAKilledRunAreRemovedByTheNext) {
    const std::string dead = test::runCommand("sh -c 'echo $$'").output;  // a process that has ended
    const std::string gone = dead.substr(0, dead.size() - 1);
    const std::string alive = std::to_string(::getpid());
    const struct {
        std::string name;
        bool kept;
    } planted[] = {
        {".holiday.MOV.tmp-" + gone + "-3", false}, {".holiday.JPG.tmp-" + gone + "-0", false},
        {".holiday.MOV.tmp-" + alive + "-1", true}, {".other.MOV.tmp-" + gone + "-0", true},
        {"holiday.MOV.tmp-" + gone + "-0", true},   {".holiday.MOV.tmp-x" + gone + "-0", true},
    };
    for (const auto& p : planted)
        test::writeFile(dir.file("out/" + p.name), "half a file");
    auto result = korvaneSplit("convert holiday.mp4 --classic -o out");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> expected = {"holiday.JPG", "holiday.MOV"};
    for (const auto& p : planted) {
        if (p.kept)
            expected.push_back(p.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesUnder("out"), expected);
}

TEST_F(SafeOutputTest, NoWorkingFilesAfterASuccess) {
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1", "photo.png").exitCode, 0);
    for (const std::string arguments :
         {"convert holiday.mp4 --classic -o out1", "convert holiday.mp4 --wallpaper -o out2",
          "pair photo.png holiday.mp4 -o out3", "photos photo.png -o out4 --save"}) {
        auto result = korvaneSplit(arguments);
        ASSERT_EQ(result.exitCode, 0) << arguments << "\n" << result.err;
        EXPECT_EQ(workingFiles(), std::vector<std::string>{}) << arguments;
    }
}

}  // namespace
}  // namespace korvane
