// The bundled template movie, resources/metadata.mov, and the tool that makes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/base/Bundle.h"
#include "platform/media/Asset.h"
#include "platform/quicktime/Movie.h"
#include "tests/assembly/AssemblyFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

std::string bundledTemplate() {
    auto url = Bundle::main().urlForResource("metadata", "mov");
    return url ? url->path() : std::string();
}

TEST(TemplateMovie, IsInTheBundleWithAPositiveDurationAndAStillImageTimeAtItsMiddle) {
    const std::string path = bundledTemplate();
    ASSERT_FALSE(path.empty());
    const Time duration = Asset::make(Url::fileURLWithPath(path))->duration();
    // Compared as an exact rational time: 550 units of 1/600 s, about 0.917 s. The start time
    // expected below for the mebx track is derived from it, so the two have to change together.
    EXPECT_EQ(duration, Time::make(550, 600));

    const std::string streams = test::probeStreams(path);
    // 108 x 192 has the 9:16 shape of the 1080 x 1920 wallpaper frame, at a tenth of its size.
    EXPECT_NE(streams.find("codec_type=video|codec_tag_string=avc1|width=108|height=192"), std::string::npos)
        << streams;
    // Half of 550/600 s is 275/600 s, which ffprobe prints as 0.458333, so the metadata track
    // begins at the middle of the template.
    EXPECT_NE(streams.find("codec_type=data|codec_tag_string=mebx|start_time=0.458333"), std::string::npos)
        << streams;
    EXPECT_EQ(test::decodeComplaints(path), "");
    const std::string exif =
        runCommand("exiftool -ee -s -StillImageTime -ContentDescribes " + shellQuote(path)).output;
    // With -s, exiftool pads the tag name to a fixed column before the colon, so the run of spaces
    // is part of the text to match.
    EXPECT_NE(exif.find("StillImageTime                  : -1"), std::string::npos) << exif;
    EXPECT_NE(exif.find("ContentDescribes                : Track 1"), std::string::npos) << exif;
}

TEST(TemplateMovie, TheToolMakesTheBundledFileByteForByte) {
    test::TemporaryDirectory folder;
    const std::string made = folder.file("metadata.mov");
    // Pinning the creation time is what makes a byte comparison possible, since the movie header
    // would otherwise differ with the second in which the tool ran.
    const auto result = runCommand("SOURCE_DATE_EPOCH=0 " + shellQuote(KORVANE_MAKE_TEMPLATE) + " " +
                                   shellQuote(made) + " 2>&1");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::readFile(made), test::readFile(bundledTemplate()));
}

// The container layer no longer reads the environment: the tool pins the time through the writer's
// option, and without SOURCE_DATE_EPOCH the movie carries the time it was made.
TEST(TemplateMovie, TheToolPinsTheCreationTimeOnlyWhenAsked) {
    // QuickTime counts seconds from the start of 1904 and the system clock from 1970. The gap is
    // 66 years with 17 leap days: 24107 days of 86400 seconds.
    constexpr std::uint64_t kSecondsFrom1904To1970 = 2082844800;
    test::TemporaryDirectory folder;
    const auto secondsNow = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    // The unpinned case removes the variable with env -u, because a value inherited from the
    // surrounding build would otherwise pin the time here too.
    const struct {
        const char* name;
        std::string environment;
        bool pinned;
    } cases[] = {
        {"pinned", "SOURCE_DATE_EPOCH=1000000000", true},
        {"unpinned", "env -u SOURCE_DATE_EPOCH", false},
    };
    for (const auto& c : cases) {
        const std::string made = folder.file(std::string(c.name) + ".mov");
        // The clock is read on both sides of the run and cut to whole seconds like the header's
        // field, so the checks below include both ends: a run within one second gives before ==
        // created == after.
        const std::uint64_t before = secondsNow();
        const auto result =
            runCommand(c.environment + " " + shellQuote(KORVANE_MAKE_TEMPLATE) + " " + shellQuote(made));
        const std::uint64_t after = secondsNow();
        ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.output;
        EXPECT_EQ(result.output, "") << c.name << ": the encoder stays quiet";
        auto movie = quicktime::Movie::open(made);
        ASSERT_TRUE(movie) << c.name << ": " << movie.error().localizedDescription();
        // The subtraction is unsigned, so a header time before 1970, such as a zero field, wraps
        // to a huge number and fails the pinned check as well as the upper bound of the unpinned
        // one.
        const std::uint64_t created = movie->header().creationTime - kSecondsFrom1904To1970;
        if (c.pinned) {
            EXPECT_EQ(created, 1000000000u) << c.name;
        } else {
            EXPECT_GE(created, before) << c.name;
            EXPECT_LE(created, after) << c.name;
        }
    }

    // A value that is not a number has to stop the tool with exit code 1; falling back to the
    // current time would hide the mistake from a build that expects repeatable output.
    const auto refused = runCommand("SOURCE_DATE_EPOCH=yesterday " + shellQuote(KORVANE_MAKE_TEMPLATE) + " " +
                                    shellQuote(folder.file("refused.mov")));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output,
              "korvane_make_template: SOURCE_DATE_EPOCH is not a number of seconds: yesterday\n");
}

}  // namespace
}  // namespace korvane
