// The command line itself: usage errors that name the problem before the short usage, each
// command's own help on standard output, "--" ending the options, and the exit codes.
#include <gtest/gtest.h>

#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

// Tests the command line's own answers, before or instead of any conversion. clip.mov exists but
// holds plain text, so a case that got as far as reading it would fail with an input error and not
// with the usage error or help expected here.
class UsageTest : public test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        test::writeFile(dir.file("clip.mov"), "a file that is no movie");
    }
};

TEST_F(UsageTest, AUsageErrorNamesTheProblemThenTheCommandsShortUsage) {
    // The environment column holds a variable assignment for the run. A bad system version is
    // reported under the name it came from, the option or the variable. Too many videos get the
    // same message as none, and an option that belongs to another command, such as --classic for
    // pair, is explained rather than called unknown.
    const struct {
        std::string arguments;
        std::string environment;
        std::string problem;
    } cases[] = {
        {"convert clip.mov --bogus", "", "korvane convert: unknown option --bogus"},
        {"convert --classic clip.mov --wallpaper", "",
         "korvane convert: --classic and --wallpaper exclude each other"},
        {"convert", "", "korvane convert: convert needs one video"},
        {"convert clip.mov clip.mov", "", "korvane convert: convert needs one video"},
        {"convert clip.mov -o", "", "korvane convert: -o needs a folder"},
        {"convert clip.mov --system-version abc", "",
         "korvane convert: --system-version \"abc\" is not a system version such as 17.0"},
        {"convert clip.mov", "KORVANE_SYSTEM_VERSION=abc",
         "korvane convert: KORVANE_SYSTEM_VERSION \"abc\" is not a system version such as 17.0"},
        {"photos clip.mov", "KORVANE_SYSTEM_VERSION=17.x",
         "korvane photos: KORVANE_SYSTEM_VERSION \"17.x\" is not a system version such as 17.0"},
        {"pair clip.mov", "", "korvane pair: pair needs a photo and a video, or one Motion Photo"},
        {"pair clip.mov clip.mov --bogus", "", "korvane pair: unknown option --bogus"},
        {"pair clip.mov clip.mov --classic", "",
         "korvane pair: pair always makes a classic pair; --classic is not for it"},
        {"photos", "", "korvane photos: photos needs 1 to 10 photos"},
        {"photos clip.mov --yes --nope", "", "korvane photos: unknown option --nope"},
        {"inspect", "", "korvane inspect: inspect needs at least one file"},
        {"inspect --bogus clip.mov", "", "korvane inspect: unknown option --bogus"},
        {"library", "", "korvane library: library needs a subcommand: list, show, check or remove"},
        {"library lost", "", "korvane library: unknown subcommand lost"},
        {"library list --xml", "", "korvane library: unknown option --xml"},
    };
    for (const auto& c : cases) {
        auto result = korvaneSplit(c.arguments, c.environment);
        EXPECT_EQ(result.exitCode, 2) << c.arguments << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.arguments;
        // The first word is the command: "library list --xml" gives "library", so a subcommand's
        // error shows the usage of library. For a bare "convert" find returns npos and substr
        // takes the whole string.
        const std::string command = c.arguments.substr(0, c.arguments.find(' '));
        // rfind with position 0 can match only at the very start, so 0 means that standard error
        // begins with the problem, directly followed by the usage line. A progress or log line
        // printed earlier would fail this.
        EXPECT_EQ(result.err.rfind(c.problem + "\nusage: korvane " + command, 0), 0u)
            << c.environment << " " << c.arguments << "\n"
            << result.err;
        EXPECT_NE(result.err.find("See 'korvane " + command + " --help'.\n"), std::string::npos)
            << result.err;
    }
}

TEST_F(UsageTest, EachCommandsHelpGoesToStandardOutputAndSucceeds) {
    // The second case gives a file as well as -h: help wins, and the unreadable clip is not
    // complained about. The last case has no command and gets the help of the program itself.
    const struct {
        std::string arguments;
        std::string firstLine;
        std::string mentions;  // an option only this command has
    } cases[] = {
        {"convert --help", "usage: korvane convert VIDEO", "--wallpaper"},
        {"convert clip.mov -h", "usage: korvane convert VIDEO", "--yes"},
        {"pair --help", "usage: korvane pair PHOTO VIDEO", "existing photo and video"},
        {"photos --help", "usage: korvane photos IMAGE...", "1 to 10 photos"},
        {"inspect --help", "usage: korvane inspect [--json] [--boxes] FILE...", "form a Live Photo"},
        {"export --help", "usage: korvane export --motion-photo PHOTO MOVIE", "NAME.MP.jpg"},
        {"library --help", "usage: korvane library list [--json]", "KORVANE_LIBRARY"},
        {"--help", "usage: korvane [-v | --verbose] <command>", "Exit codes"},
    };
    for (const auto& c : cases) {
        auto result = korvaneSplit(c.arguments);
        EXPECT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
        // Help that was asked for is a result, not an error, so standard error stays empty and the
        // text can be piped.
        EXPECT_EQ(result.err, "") << c.arguments;
        EXPECT_EQ(result.out.rfind(c.firstLine, 0), 0u) << c.arguments << "\n" << result.out;
        EXPECT_NE(result.out.find(c.mentions), std::string::npos) << c.arguments << "\n" << result.out;
    }
    // pair's help is pair's own, not convert's.
    EXPECT_EQ(korvaneSplit("pair --help").out.find("--wallpaper"), std::string::npos);
}

// After "--" every word is a file, even one that looks like an option.
TEST_F(UsageTest, DoubleDashEndsTheOptions) {
    // The file has to exist for its case to prove anything: the error is then about its content,
    // which shows that the word was opened as a movie and not taken as a request for help.
    test::writeFile(dir.file("--help"), "a file named like an option");
    // Options before "--" still count, as -o does in the second case. In the third, --classic is
    // just a second file name, so pair does not refuse it as an option and reports the missing
    // first file instead.
    const struct {
        std::string arguments;
        int exitCode;
        // Only the beginning of standard error. Entries that end in a colon and a space leave the
        // reason after them open.
        std::string err;
    } cases[] = {
        {"convert -- --bogus", 3, "korvane: --bogus: no such file\n"},
        {"convert -o out -- --help", 3, "korvane: --help: not a movie we can read: "},
        {"pair -- -x.jpg --classic", 3, "korvane: -x.jpg: no such file\n"},
        {"inspect -- --json", 3, "korvane inspect: --json: "},
    };
    for (const auto& c : cases) {
        auto result = korvaneSplit(c.arguments);
        // Code 3 stands for a file that cannot be used; a word still read as an option would give
        // 2 for a usage error or 0 for help.
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << "\n" << result.err;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.arguments << "\n" << result.err;
    }
}

}  // namespace
}  // namespace korvane
