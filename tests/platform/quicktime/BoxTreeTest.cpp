// The box tree against real movies: our writer's, the bundled template, and movies ffmpeg wrote
// (QuickTime and MPEG-4, with and without fast start, with user data, free space and boxes no one
// knows). Reading a file into the tree and writing the tree back must give the file's bytes, and
// the boxes whose units we have must be read by them. HEIF stills have their own table, with
// HEIF's units, beside the HEIC code.
#include "platform/quicktime/BoxParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "platform/quicktime/MovieHeaderBoxes.h"
#include "platform/quicktime/SampleTableBoxes.h"
#include "tests/platform/quicktime/MovieFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane::quicktime {
namespace {

using test::runCommand;
using test::shellQuote;
using Bytes = std::vector<std::uint8_t>;

Bytes fileBytes(const std::string& path) {
    const std::string text = test::readFile(path);
    return Bytes(text.begin(), text.end());
}

std::string ffmpeg(const std::string& arguments, const std::string& output) {
    auto made = runCommand("ffmpeg -v error -y " + arguments + " " + shellQuote(output));
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return output;
}

constexpr const char* kVideoAndSound =
    "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 "
    "-c:v libx264 -bf 2 -g 4 -pix_fmt yuv420p -c:a aac -metadata title=Round -metadata comment=Trip";

// Appends a box of `type` holding `payload` to the bytes.
void appendBox(Bytes& bytes, const char* type, const std::string& payload) {
    const auto size = static_cast<std::uint32_t>(8 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

// A QuickTime movie whose moov (at the end) gains a box no one knows, followed at the top level by
// a uuid box and another unknown box.
std::string withUnknownBoxes(const test::TemporaryDirectory& dir) {
    Bytes bytes = fileBytes(ffmpeg(kVideoAndSound, dir.file("plain.mov")));
    auto file = readBoxFile(memorySource(bytes));
    EXPECT_TRUE(file) << file.error().localizedDescription();
    const Box* moov = file->find({"moov"});
    EXPECT_TRUE(moov && moov->offset + moov->size == bytes.size()) << "ffmpeg puts moov last";
    const auto moovSize = static_cast<std::uint32_t>(moov->size + 20);
    for (int i = 0; i < 4; ++i) {
        bytes[moov->offset + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(moovSize >> (24 - 8 * i));
    }
    appendBox(bytes, "xtra", "twelve bytes");
    appendBox(bytes, "uuid", std::string(16, '\x5A') + "user");
    appendBox(bytes, "zzzz", "");
    const std::string path = dir.file("unknown.mov");
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

struct Sample {
    const char* name;
    std::function<std::string(const test::TemporaryDirectory&)> make;
};

const Sample kSamples[] = {
    {"OurMovie",
     [](const test::TemporaryDirectory& dir) {
         EXPECT_TRUE(fixtures::writeSmallMovie(dir.file("ours.mov"), false));
         return dir.file("ours.mov");
     }},
    {"OurMovieFastStart",
     [](const test::TemporaryDirectory& dir) {
         EXPECT_TRUE(fixtures::writeSmallMovie(dir.file("ours.mov"), true));
         return dir.file("ours.mov");
     }},
    {"Template",
     [](const test::TemporaryDirectory&) {
         return std::string(std::getenv("KORVANE_SOURCE_DIR")) + "/resources/metadata.mov";
     }},
    {"FfmpegMov",
     [](const test::TemporaryDirectory& dir) { return ffmpeg(kVideoAndSound, dir.file("a.mov")); }},
    {"FfmpegMovFastStart",
     [](const test::TemporaryDirectory& dir) {
         return ffmpeg(std::string(kVideoAndSound) + " -movflags +faststart", dir.file("a.mov"));
     }},
    {"FfmpegMp4",
     [](const test::TemporaryDirectory& dir) { return ffmpeg(kVideoAndSound, dir.file("a.mp4")); }},
    {"FfmpegMp4FastStartHevc",
     [](const test::TemporaryDirectory& dir) {
         return ffmpeg(
             "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v libx265 -x265-params log-level=none "
             "-tag:v hvc1 -pix_fmt yuv420p -metadata title=Round -movflags +faststart",
             dir.file("a.mp4"));
     }},
    {"UnknownBoxes", withUnknownBoxes},
};

void PrintTo(const Sample& sample, std::ostream* out) {
    *out << sample.name;
}

class BoxRoundTrip : public ::testing::TestWithParam<Sample> {};

// Collects the types of the raw boxes inside `box` (the box itself included) into `raw`, leaving
// out the items of user data and of a sound entry's 'wave', which are raw by design.
void collectRaw(const Box& box, std::set<std::string>& raw) {
    if (!box.modelled() && !box.as<ContainerBody>()) {
        raw.insert(fourCCString(box.type));
    }
    if (box.type == fourCC("udta") || box.type == fourCC("wave")) {
        return;
    }
    for (const auto& child : box.children) {
        collectRaw(child, raw);
    }
}

TEST_P(BoxRoundTrip, WritingTheTreeBackGivesTheFileByteForByte) {
    ASSERT_TRUE(test::toolsInstalled({"ffmpeg"}));
    test::TemporaryDirectory dir;
    const std::string path = GetParam().make(dir);
    const Bytes original = fileBytes(path);
    ASSERT_FALSE(original.empty());

    auto file = readBoxFile(memorySource(original));
    ASSERT_TRUE(file) << file.error().localizedDescription();
    auto written = writeBoxFile(*file);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    EXPECT_EQ(*written, original);

    // Inside the movie box, only boxes no unit is for stay raw: the extra boxes of sample entries
    // and sample tables, and the unknown box the sample adds.
    const Box* moov = file->find({"moov"});
    ASSERT_NE(moov, nullptr);
    std::set<std::string> raw;
    collectRaw(*moov, raw);
    const std::set<std::string> allowed = {"colr", "pasp", "btrt", "fiel", "chan",
                                           "sdtp", "sgpd", "sbgp", "xtra"};
    for (const auto& type : raw) {
        EXPECT_TRUE(allowed.count(type)) << "raw '" << type << "' in " << path;
    }
    ASSERT_NE(file->find({"moov", "mvhd"}), nullptr);
    EXPECT_NE(file->find({"moov", "mvhd"})->as<MovieHeaderBody>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, BoxRoundTrip, ::testing::ValuesIn(kSamples),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korvane::quicktime
