/*
 * Checks sniffMediaKind(), which tells the kind of a file from its leading bytes and not from its
 * name. The first test passes byte strings straight in, most of the ISO media ones built by
 * fileType() and box(). The second goes through real paths, where an empty file, a folder or a
 * pipe has a kind of its own or counts as unknown, and only a path that cannot be read gives an
 * error.
 */
#include "platform/base/MediaKind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// An ISO base media file's opening 'ftyp' box: size, type, major brand, minor version, brands.
std::string fileType(const std::string& major, const std::string& compatible) {
    // 16 covers size, type, major brand and minor version at 4 bytes each; "mif1heic" adds 8 to
    // make 24. The size is written into the last byte of the field alone, so the total must stay
    // below 256.
    const std::size_t size = 16 + compatible.size();
    std::string box = {0, 0, 0, static_cast<char>(size)};
    return box + "ftyp" + major + "\0\0\0\0"s + compatible;
}

std::string box(const std::string& type) {
    // A box with no content, whose size of 8 is just its own header. The s suffix keeps the
    // leading zero bytes, which would end a plain C string at once.
    return "\0\0\0\x08"s + type;
}

TEST(MediaKind, LeadingBytesTellTheKind) {
    // Bytes with embedded zeros need the s suffix to reach the sniffer whole. The major brand does
    // not settle the matter alone: "MiHE" counts as an image because mif1 is among the compatible
    // brands. The cut ftyp box claims 0x14 = 20 bytes but stops after 8, before any brand. RIFF is
    // shared by AVI and WAVE, so the form type at byte 8 decides. The transport stream repeats its
    // 0x47 sync byte after 1 + 187 = 188 bytes, one packet.
    const struct {
        const char* name;
        std::string bytes;
        MediaKind kind;
    } cases[] = {
        {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, MediaKind::jpeg},
        {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, MediaKind::png},
        {"png_signature_cut_short", "\x89PNG\r\n"s, MediaKind::unknown},
        {"heic_brand", fileType("heic", "mif1heic") + box("meta"), MediaKind::heif},
        {"hevc_brand_image_sequence", fileType("hevc", "msf1hevc") + box("meta"), MediaKind::heif},
        {"heix_brand", fileType("heix", "mif1heix"), MediaKind::heif},
        {"mif1_brand", fileType("mif1", "mif1heic"), MediaKind::heif},
        {"msf1_brand", fileType("msf1", "msf1"), MediaKind::heif},
        {"avif_brand", fileType("avif", "mif1avifmiaf"), MediaKind::heif},
        {"image_brand_only_among_compatible", fileType("MiHE", "mif1heic"), MediaKind::heif},
        {"quicktime_brand", fileType("qt  ", "qt  ") + box("wide"), MediaKind::quickTimeMovie},
        {"mpeg4_brand", fileType("isom", "isomiso2avc1mp41"), MediaKind::quickTimeMovie},
        {"ftyp_cut_before_its_brand", "\0\0\0\x14"s + "ftyp", MediaKind::unknown},
        {"quicktime_without_ftyp", box("wide") + box("mdat"), MediaKind::quickTimeMovie},
        {"quicktime_moov_first", box("moov"), MediaKind::quickTimeMovie},
        {"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s, MediaKind::otherVideoContainer},
        {"avi", "RIFF\x10\0\0\0AVI LIST"s, MediaKind::otherVideoContainer},
        {"wave_is_not_video", "RIFF\x10\0\0\0WAVEfmt "s, MediaKind::unknown},
        {"mpeg_program_stream", "\0\0\x01\xBA\x44\0\x04\0"s, MediaKind::otherVideoContainer},
        {"mpeg_transport_stream", "\x47"s + std::string(187, '\xFF') + "\x47" + std::string(10, '\xFF'),
         MediaKind::otherVideoContainer},
        {"text", "these are notes, not a movie\n", MediaKind::unknown},
        {"nothing", "", MediaKind::empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniffMediaKind(std::string_view(c.bytes)), c.kind) << c.name;
    }
}

TEST(MediaKind, FilesFoldersAndWhatCannotBeRead) {
    test::TemporaryDirectory dir;
    test::writeFile(dir.file("photo.mov"), "\xFF\xD8\xFF\xE1 a JPEG whatever its name says"s);
    test::writeFile(dir.file("empty.heic"), "");
    // The 600 zeros make the file much longer than its ftyp box, as a real picture would be.
    test::writeFile(dir.file("still.heic"), fileType("hevc", "mif1hevc") + std::string(600, '\0'));
    // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        MediaKind kind;
    } cases[] = {
        {"named_like_a_movie", dir.file("photo.mov"), MediaKind::jpeg},
        {"empty_file", dir.file("empty.heic"), MediaKind::empty},
        {"hevc_brand_still", dir.file("still.heic"), MediaKind::heif},
        {"directory", dir.path(), MediaKind::directory},
        {"pipe_is_not_waited_on", dir.file("pipe"), MediaKind::unknown},
    };
    for (const auto& c : cases) {
        // A folder, an empty file and a pipe are still successful answers; the kind says what was
        // found.
        auto kind = sniffMediaKind(Url::fileURLWithPath(c.path));
        ASSERT_TRUE(kind) << c.name << ": " << kind.error().localizedDescription();
        EXPECT_EQ(*kind, c.kind) << c.name;
    }

    // A path that does not exist is an error instead of MediaKind::unknown, so callers can tell
    // "not there" from "not recognised".
    auto missing = sniffMediaKind(Url::fileURLWithPath(dir.file("missing.mov")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain(), kPosixErrorDomain);
    EXPECT_EQ(missing.error().code(), ENOENT);
    EXPECT_NE(missing.error().localizedDescription().find(dir.file("missing.mov")), std::string::npos);
}

}  // namespace
}  // namespace korvane
