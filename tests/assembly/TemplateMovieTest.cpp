// The bundled template movie, resources/metadata.mov, and the tool that makes it.
#include <gtest/gtest.h>

#include "platform/base/Bundle.h"
#include "platform/media/Asset.h"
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
    EXPECT_EQ(duration, Time::make(550, 600));

    const std::string streams = test::probeStreams(path);
    EXPECT_NE(streams.find("codec_type=video|codec_tag_string=avc1|width=108|height=192"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_type=data|codec_tag_string=mebx|start_time=0.458333"), std::string::npos) << streams;
    EXPECT_EQ(test::decodeComplaints(path), "");
    const std::string exif = runCommand("exiftool -ee -s -StillImageTime -ContentDescribes " + shellQuote(path)).output;
    EXPECT_NE(exif.find("StillImageTime                  : -1"), std::string::npos) << exif;
    EXPECT_NE(exif.find("ContentDescribes                : Track 1"), std::string::npos) << exif;
}

TEST(TemplateMovie, TheToolMakesTheBundledFileByteForByte) {
    test::TemporaryDirectory folder;
    const std::string made = folder.file("metadata.mov");
    const auto result =
        runCommand("SOURCE_DATE_EPOCH=0 " + shellQuote(KORVANE_MAKE_TEMPLATE) + " " + shellQuote(made) + " 2>&1");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::readFile(made), test::readFile(bundledTemplate()));
}

}  // namespace
}  // namespace korvane
