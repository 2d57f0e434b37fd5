// The onboarding movies committed in resources/ (made by tools/make-intro-movies), as an outside
// reader sees them: what the onboarding screen plays must be a small, clean H.264 MPEG-4 movie.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "platform/base/Bundle.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

// ffprobe's key=value lines for the container and every stream. A key that repeats (one per
// stream) keeps its values joined by commas, so a second stream shows up.
std::map<std::string, std::string> probe(const std::string& path) {
    const auto result = runCommand(
        "ffprobe -v error -show_entries format=duration:format_tags=major_brand:"
        "stream=codec_type,codec_name,width,height,r_frame_rate -of default=nw=1 " +
        shellQuote(path) + " 2>&1");
    std::map<std::string, std::string> fields;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            fields["unparsed"] += line;
            continue;
        }
        std::string& value = fields[line.substr(0, equals)];
        value += (value.empty() ? "" : ",") + line.substr(equals + 1);
    }
    return fields;
}

TEST(IntroMovies, AreSmallCleanH264Mpeg4MoviesOf1280x720ForAboutFourSecondsWithoutSound) {
    ASSERT_TRUE(test::toolsInstalled({"ffprobe", "ffmpeg"}));
    constexpr std::uintmax_t kMaxBytes = 1024 * 1024;
    for (const char* name : {"intro0", "intro1", "intro2"}) {
        SCOPED_TRACE(name);
        const auto url = Bundle::main().urlForResource(name, "mp4");
        ASSERT_TRUE(url) << "not in the bundle";
        const std::string path = url->path();
        EXPECT_LT(std::filesystem::file_size(path), kMaxBytes);

        auto fields = probe(path);
        EXPECT_EQ(fields["TAG:major_brand"], "isom") << "an MPEG-4 file, not a QuickTime movie";
        EXPECT_EQ(fields["codec_type"], "video") << "one stream, video only";
        EXPECT_EQ(fields["codec_name"], "h264");
        EXPECT_EQ(fields["width"], "1280");
        EXPECT_EQ(fields["height"], "720");
        EXPECT_EQ(fields["r_frame_rate"], "30/1");
        EXPECT_EQ(fields.count("unparsed"), 0U) << fields["unparsed"];
        const double seconds = std::stod(fields["duration"].empty() ? "0" : fields["duration"]);
        EXPECT_GT(seconds, 3.5);
        EXPECT_LT(seconds, 4.5);

        const auto decoded = runCommand("ffmpeg -v error -i " + shellQuote(path) + " -f null - 2>&1");
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.output, "") << "the decoder complains";
    }
}

}  // namespace
}  // namespace korvane
