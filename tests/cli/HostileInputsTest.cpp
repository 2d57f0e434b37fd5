// Inputs that must never hang korvane, run its memory up or abort it: files that are no regular
// files (FIFOs, devices, sockets), a movie whose sample tables claim gigabytes, a HEIF whose item
// locations do, and an input too large to hold in memory. Each ends in one line and exit 3, with
// no output folder made for an input refused before any work.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/cli/CliTestSupport.h"

namespace korvane {
namespace {

std::string u(std::uint64_t value, int bytes) {
    std::string out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return out;
}

std::string box(const std::string& type, const std::string& payload) {
    return u(8 + payload.size(), 4) + type + payload;
}

std::string fullBox(const std::string& type, int version, std::uint32_t flags, const std::string& payload) {
    return box(type, u((std::uint64_t(version) << 24) | flags, 4) + payload);
}

std::string identityMatrix() {
    std::string matrix;
    for (std::uint64_t value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) {
        matrix += u(value, 4);
    }
    return matrix;
}

// A QuickTime movie of eight 64 x 64 JPEG video tracks whose tables each claim 2^24 samples of one
// byte in one chunk, in a file of a few KB. A reader that lays out an index entry per declared
// sample (FFmpeg takes 3 GB for it) runs the machine out of memory.
std::string eightTracksClaimingMillionsOfSamples() {
    constexpr std::uint32_t kSamples = 1u << 24;
    const std::string ftyp = box("ftyp", "qt  " + u(0, 4) + "qt  ");
    const std::string mdat = box("mdat", std::string(64, '\0'));
    const std::uint64_t media = ftyp.size() + 8;
    std::string tracks;
    for (std::uint32_t id = 1; id <= 8; ++id) {
        const std::string entry =
            box("jpeg", std::string(6, '\0') + u(1, 2) + std::string(16, '\0') + u(64, 2) + u(64, 2) +
                            u(72u << 16, 4) + u(72u << 16, 4) + u(0, 4) + u(1, 2) + std::string(32, '\0') +
                            u(24, 2) + u(0xFFFF, 2));
        const std::string stbl =
            box("stbl", fullBox("stsd", 0, 0, u(1, 4) + entry) +
                            fullBox("stts", 0, 0, u(1, 4) + u(kSamples, 4) + u(1, 4)) +
                            fullBox("stsc", 0, 0, u(1, 4) + u(1, 4) + u(kSamples, 4) + u(1, 4)) +
                            fullBox("stsz", 0, 0, u(1, 4) + u(kSamples, 4)) +
                            fullBox("stco", 0, 0, u(1, 4) + u(media, 4)));
        const std::string minf = box("minf", fullBox("vmhd", 0, 1, std::string(8, '\0')) + stbl);
        const std::string mdia = box(
            "mdia", fullBox("mdhd", 0, 0, u(0, 8) + u(600, 4) + u(kSamples, 4) + u(0x55C4, 2) + u(0, 2)) +
                        fullBox("hdlr", 0, 0, "mhlr" + std::string("vide") + std::string(13, '\0')) + minf);
        const std::string tkhd =
            fullBox("tkhd", 0, 3,
                    u(0, 8) + u(id, 4) + u(0, 4) + u(kSamples, 4) + std::string(16, '\0') + identityMatrix() +
                        u(64u << 16, 4) + u(64u << 16, 4));
        tracks += box("trak", tkhd + mdia);
    }
    const std::string mvhd =
        fullBox("mvhd", 0, 0,
                u(0, 8) + u(600, 4) + u(kSamples, 4) + u(0x10000, 4) + u(0x100, 2) + std::string(10, '\0') +
                    identityMatrix() + std::string(24, '\0') + u(9, 4));
    return ftyp + mdat + box("moov", mvhd + tracks);
}

// A HEIF file whose item locations list 15,000 items of 65,535 extents that take no bytes (every
// field size 0): 120 KB that claim 23 GB of extents.
std::string itemsOfZeroSizeExtents() {
    std::string locations;
    for (std::uint32_t id = 1; id <= 15000; ++id) {
        locations += u(id, 2) + u(0, 2) + u(0, 2) + u(0xFFFF, 2);
    }
    const std::string meta = fullBox("meta", 0, 0,
                                     fullBox("hdlr", 0, 0, u(0, 4) + "pict" + std::string(13, '\0')) +
                                         fullBox("pitm", 0, 0, u(1, 2)) + fullBox("iinf", 0, 0, u(0, 2)) +
                                         fullBox("iloc", 1, 0, u(0, 2) + u(15000, 2) + locations) +
                                         box("iprp", box("ipco", "") + fullBox("ipma", 0, 0, u(0, 4))));
    return box("ftyp", "heic" + u(0, 4) + "mif1heic") + meta;
}

class HostileInputsTest : public test::CliTest {
protected:
    // korvane under `timeout`, so that a run that would wait for ever fails the test instead.
    test::SplitResult run(const std::string& arguments, const std::string& prefix = "") {
        return korvaneSplit(arguments, "timeout 60", prefix);
    }
};

TEST_F(HostileInputsTest, OnlyRegularFilesAreReadAsInputs) {
    ASSERT_EQ(::mkfifo(dir.file("clip.mov").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("photo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(
        tool("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('socket.mov')\" && echo made"),
        "made");
    test::writeFile(dir.file("notes.txt"), "not a photo");
    const std::string fifo = "is a FIFO (named pipe), not a regular file\n";
    const struct {
        std::string arguments;
        std::string err;
    } cases[] = {
        {"convert clip.mov -o made", "korvane: clip.mov: " + fifo},
        {"convert photo.jpg -o made", "korvane: photo.jpg: " + fifo},
        {"convert /dev/zero -o made", "korvane: /dev/zero: is a device, not a regular file\n"},
        {"convert socket.mov -o made", "korvane: socket.mov: is a socket, not a regular file\n"},
        {"pair photo.jpg notes.txt -o made", "korvane: photo.jpg: " + fifo},
        {"pair notes.txt clip.mov -o made", "korvane: clip.mov: " + fifo},
        {"pair photo.jpg -o made", "korvane: photo.jpg: " + fifo},
        {"export --motion-photo notes.txt clip.mov -o made", "korvane: clip.mov: " + fifo},
        {"photos notes.txt photo.jpg -o made", "korvane: photo.jpg: " + fifo},
        {"inspect clip.mov", "korvane inspect: clip.mov: " + fifo},
        {"inspect --boxes clip.mov", "korvane inspect: clip.mov: " + fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::SplitResult result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.file("made")));
    }
}

TEST_F(HostileInputsTest, AMovieWhoseTablesClaimMoreSamplesThanItHoldsIsRefusedBeforeItIsRead) {
    test::writeFile(dir.file("tracks.mov"), eightTracksClaimingMillionsOfSamples());
    for (const char* command : {"convert tracks.mov --classic -o made", "inspect tracks.mov"}) {
        SCOPED_TRACE(command);
        const test::SplitResult result = run(command);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_NE(result.err.find("tracks.mov: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("stsz claims 16777216 samples taking 16777216 bytes, more than the file's"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("made")));
    }
}

TEST_F(HostileInputsTest, AHeifWhoseItemsClaimGigabytesOfExtentsIsRefused) {
    test::writeFile(dir.file("items.heic"), itemsOfZeroSizeExtents());
    for (const char* command : {"inspect --boxes items.heic", "inspect items.heic"}) {
        SCOPED_TRACE(command);
        const test::SplitResult result = run(command);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_NE(result.err.find("iloc item 1 claims 65535 extents, more than the 32 an item may have"),
                  std::string::npos)
            << result.err;
    }
}

// A photo of 3 GB (a small JPEG, then zeros the file system keeps sparse) read whole under a 1 GB
// address-space limit: the allocation fails on the main thread (convert reads a Motion Photo there)
// or on a worker thread (photos loads its photos there). Either way the run ends with one line.
TEST_F(HostileInputsTest, RunningOutOfMemoryIsAnErrorNeverAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit this test sets";
#endif
    ASSERT_TRUE(test::toolsInstalled({"ffmpeg"}));
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=64x48 -frames:v 1", "huge.jpg").exitCode, 0);
    std::filesystem::resize_file(dir.file("huge.jpg"), std::uintmax_t{3} << 30);
    for (const char* command : {"convert huge.jpg -o made", "photos huge.jpg -o made"}) {
        SCOPED_TRACE(command);
        const test::SplitResult result = run(command, "ulimit -v 1000000;");
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err, "korvane: huge.jpg: declares more data than it holds\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(workingFiles(), std::vector<std::string>());
    }
}

}  // namespace
}  // namespace korvane
