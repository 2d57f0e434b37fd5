// Runs that meet: two conversions aimed at one pair, the application starting while korvane
// converts, a run killed outright, and a run started with a hang-up ignored (nohup). Whatever the
// order, a run never replaces a pair it was not told to, never takes another run's working files,
// and a folder holds a whole pair or none of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "launch/Launch.h"
#include "platform/base/FileManager.h"
#include "shell/FileSystem.h"
#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

class MeetingRunsTest : public test::CliTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::toolsInstalled({"ffmpeg", "exiftool"}));
        CliTest::SetUp();
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p",
                         "clip.mp4")
                      .exitCode,
                  0);
    }

    // A clip long enough that a run is still converting when its first progress line comes.
    void makeLongClip() {
        ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=640x360:rate=30:duration=3 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p",
                         "long.mp4")
                      .exitCode,
                  0);
    }

    std::string identifierOf(const std::string& movie) { return exif("-Keys:ContentIdentifier", movie); }
    std::string stillIdentifierOf(const std::string& still) {
        return exif("-MakerNotes:MediaGroupUUID", still);
    }

    // The identifier korvane printed for the pair it made.
    static std::string printedIdentifier(const std::string& out) {
        const std::string label = "Live Photo ";
        const auto at = out.find(label);
        return at == std::string::npos ? std::string() : out.substr(at + label.size(), 36);
    }

    // A process id that no process has now.
    std::string endedProcess() {
        const std::string pid = test::runCommand("sh -c 'echo $$'").output;
        return pid.substr(0, pid.size() - 1);
    }
};

// Both runs pass the check before either has written anything; the one that comes second to the
// names must fail as if the pair had been there from the start, and leave the first pair whole.
TEST_F(MeetingRunsTest, TwoRunsForOnePairNeverReplaceEachOther) {
    for (const std::string folder : {"x", "y"}) {
        makeFolder(folder);
        std::filesystem::copy_file(dir.file("clip.mp4"), dir.file(folder + "/clip.mp4"));
    }
    auto first = startKorvane("convert x/clip.mp4 --classic -o same >x.out");
    auto second = startKorvane("convert y/clip.mp4 --classic -o same >y.out");
    const int firstCode = first->finish();
    const int secondCode = second->finish();
    const std::vector<int> codes = {std::min(firstCode, secondCode), std::max(firstCode, secondCode)};
    ASSERT_EQ(codes, (std::vector<int>{0, 4})) << first->err() << second->err();
    const std::string& loserErr = firstCode == 4 ? first->err() : second->err();
    EXPECT_NE(loserErr.find("already exists; --force replaces it"), std::string::npos) << loserErr;
    const std::string winnerOut = test::readFile(dir.file(firstCode == 0 ? "x.out" : "y.out"));
    EXPECT_EQ(filesUnder("same"), (std::vector<std::string>{"clip.JPG", "clip.MOV"}));
    EXPECT_EQ(identifierOf("same/clip.MOV"), printedIdentifier(winnerOut)) << winnerOut;
    EXPECT_EQ(stillIdentifierOf("same/clip.JPG"), printedIdentifier(winnerOut)) << winnerOut;
}

// The application cleans its working files when it starts; files of a korvane run converting at
// that moment are not its to clean.
TEST_F(MeetingRunsTest, TheApplicationStartingLeavesARunningConversionAlone) {
    makeLongClip();
    test::ScopedEnvironment home("KORVANE_HOME", dir.file("home"));
    auto run = startKorvane("convert long.mp4 --classic -o out");
    ASSERT_TRUE(run->waitForLine("progress")) << run->err();
    ASSERT_FALSE(workingFiles().empty());
    EXPECT_TRUE(performLaunchSteps(ServicesConfiguration{}));
    EXPECT_EQ(run->finish(), 0) << run->err();
    EXPECT_EQ(filesUnder("out"), (std::vector<std::string>{"long.JPG", "long.MOV"}));
    EXPECT_EQ(identifierOf("out/long.MOV"), stillIdentifierOf("out/long.JPG"));
}

// ... and a korvane run starting leaves the working files of the running application alone.
TEST_F(MeetingRunsTest, AConversionStartingLeavesTheApplicationsFilesAlone) {
    test::ScopedEnvironment home("KORVANE_HOME", dir.file("home"));
    ASSERT_TRUE(performLaunchSteps(ServicesConfiguration{}));
    const std::vector<std::string> files = {
        FileSystem::shared().tempURL().appendingPathComponent("picked.mov").path(),
        FileSystem::shared().outputsURL().appendingPathComponent("LivePhoto.png").path(),
        FileSystem::shared().documentsURL().appendingPathComponent("live0.mov").path(),
    };
    for (const auto& file : files)
        test::writeFile(file, "the application's conversion");
    auto result = korvaneSplit("convert clip.mp4 --classic -o out");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const auto& file : files)
        EXPECT_TRUE(FileManager::fileExistsAtPath(file)) << file;
}

// A run killed outright leaves its working folder; the next run removes it, whoever starts it.
TEST_F(MeetingRunsTest, AKilledRunsWorkingFilesGoWithTheNextRun) {
    makeLongClip();
    auto killed = startKorvane("convert long.mp4 --classic -o out");
    ASSERT_TRUE(killed->waitForLine("progress")) << killed->err();
    ::kill(killed->pid(), SIGKILL);
    ASSERT_EQ(killed->finish(), 128 + SIGKILL);
    ASSERT_FALSE(workingFiles().empty());
    EXPECT_EQ(filesUnder("out"), std::vector<std::string>{});

    auto next = korvaneSplit("convert clip.mp4 --classic -o out");
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(workingFiles(), std::vector<std::string>{});
}

// A kill between the two last steps of a run leaves one file of the pair under its name and the
// other under its hidden temporary name. The next run for that pair finishes it (both files carry
// one content identifier, so they are one run's pair) and then refuses as for any existing pair;
// what is not provably one run's pair is never completed, and the stray temporary goes.
TEST_F(MeetingRunsTest, AHalfPlacedPairOfAKilledRunIsFinished) {
    const std::string gone = endedProcess();
    const struct {
        std::string name;
        std::string movie;  // where a made movie lies before the next run
        std::string still;  // and a made still
        bool sameRun;       // the two are one run's pair
        std::vector<std::string> after;
        int exitCode;
    } cases[] = {
        {"the still placed", ".clip.MOV.tmp-" + gone + "-1", "clip.JPG", true, {"clip.JPG", "clip.MOV"}, 4},
        {"the movie placed", "clip.MOV", ".clip.JPG.tmp-" + gone + "-0", true, {"clip.JPG", "clip.MOV"}, 4},
        {"neither placed",
         ".clip.MOV.tmp-" + gone + "-1",
         ".clip.JPG.tmp-" + gone + "-0",
         true,
         {"clip.JPG", "clip.MOV"},
         0},
        {"a still of another pair", ".clip.MOV.tmp-" + gone + "-1", "clip.JPG", false, {"clip.JPG"}, 4},
    };
    ASSERT_EQ(korvaneSplit("convert clip.mp4 --classic -o made").exitCode, 0);
    ASSERT_EQ(korvaneSplit("convert clip.mp4 --classic -o other").exitCode, 0);
    const std::string made = identifierOf("made/clip.MOV");
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir.file("out"));
        makeFolder("out");
        std::filesystem::copy_file(dir.file("made/clip.MOV"), dir.file("out/" + c.movie));
        std::filesystem::copy_file(dir.file(c.sameRun ? "made/clip.JPG" : "other/clip.JPG"),
                                   dir.file("out/" + c.still));

        auto next = korvaneSplit("convert clip.mp4 --classic -o out");
        EXPECT_EQ(next.exitCode, c.exitCode) << c.name << "\n" << next.err;
        EXPECT_EQ(filesUnder("out"), c.after) << c.name;
        if (c.exitCode == 4 && c.sameRun) {
            EXPECT_EQ(identifierOf("out/clip.MOV"), made) << c.name;
            EXPECT_EQ(stillIdentifierOf("out/clip.JPG"), made) << c.name;
        }
    }
}

// A photo-library save killed while copying leaves hidden temporaries in the library folder, which
// `library check` and every later save remove; anything else hidden there stays.
TEST_F(MeetingRunsTest, TemporariesOfAKilledSaveLeaveTheLibrary) {
    makeFolder("library");
    const std::string gone = endedProcess();
    const std::string alive = std::to_string(::getpid());
    const struct {
        std::string name;
        bool kept;
    } planted[] = {
        {".IMG_0001.JPG.tmp-" + gone + "-0", false},
        {".IMG_0001.MOV.tmp-" + gone + "-1", false},
        {"..korvane-library.sqlite.tmp-" + gone + "-0", false},
        {".IMG_0002.MOV.tmp-" + alive + "-1", true},
        {".notes.txt.tmp-" + gone + "-0", true},
        {".hidden-by-the-user", true},
    };
    for (const auto& p : planted)
        test::writeFile(dir.file("library/" + p.name), "half a file");
    auto result = korvane("library check", "KORVANE_LIBRARY=library");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const auto& p : planted)
        EXPECT_EQ(FileManager::fileExistsAtPath(dir.file("library/" + p.name)), p.kept) << p.name;
}

// nohup asks that a hang-up not end the run: the signal ignored at the start stays ignored.
TEST_F(MeetingRunsTest, ARunStartedUnderNohupOutlivesAHangUp) {
    makeLongClip();
    auto run = startKorvane("convert long.mp4 --classic -o out", "nohup");
    ASSERT_TRUE(run->waitForLine("progress")) << run->err();
    ::kill(run->pid(), SIGHUP);
    EXPECT_EQ(run->finish(), 0) << run->err();
    EXPECT_EQ(filesUnder("out"), (std::vector<std::string>{"long.JPG", "long.MOV"}));
}

}  // namespace
}  // namespace korvane
