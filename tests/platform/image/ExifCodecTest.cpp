/*
 * Checks the EXIF reader and writer against blocks assembled byte by byte, so the expected layout
 * doesn't depend on the codec itself. Small helpers append integers in either byte order, and
 * larger fixtures combine them into an Apple maker note, a little-endian TIFF block and a table of
 * damaged blocks. Offsets in the fixtures are worked out by hand from the pieces before them, so
 * adding or resizing a piece means recomputing each later offset. Reading is tested on these
 * blocks, writing against exact bytes and by a round trip, and damaged input must give an error or
 * the entries that can still be read.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/image/ExifCodec.h"
#include "platform/image/ExifTags.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// 36 characters, so the entries that hold it count 37 (0x25) with the closing NUL.
constexpr const char* kUuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Takes ints because values above 0x7F, such as 0xFF, would be a narrowing error in a list of
// signed chars. Zero bytes are kept like any others.
std::string bytesOf(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// The 82-byte maker note a phone reader accepts, written out byte by byte.
std::string appleMakerNoteFixture() {
    // The s suffix keeps the embedded NUL, which a plain C string would lose. These 10 bytes and
    // the 6 after them make a 16-byte header that ends with the entry count, 2.
    std::string note = "Apple iOS\0"s;
    note += bytesOf({0x00, 0x01, 'M', 'M', 0x00, 0x02});
    // Tag 1, a signed 32-bit integer, count 1. The value 14 fits the 4-byte field, so it is stored
    // there directly.
    note += bytesOf({0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0e});
    // Tag 17, text of 37 bytes at offset 0x2c. That is 44 = 16 header + 2 x 12 entries + 4 for the
    // next-IFD field, counted from the note's first byte.
    note += bytesOf({0x00, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x2c});
    note += bytesOf({0x00, 0x00, 0x00, 0x00});
    // The first NUL ends the text and is part of its count; the second pads it to an even 38
    // bytes, giving 44 + 38 = 82.
    note += std::string(kUuid) + "\0\0"s;
    return note;
}

// A little-endian TIFF block: IFD0 {Make "Apple", Orientation 6, ExifIFD}, Exif IFD {MakerNote}.
std::string littleEndianExifWithMakerNote(const std::string& note) {
    auto le16 = [](int v) { return bytesOf({v & 0xFF, (v >> 8) & 0xFF}); };
    auto le32 = [](std::uint32_t v) {
        return bytesOf({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int((v >> 24) & 0xFF)});
    };
    std::string tiff = "II"s + le16(42) + le32(8);
    // IFD0 at 8: 3 entries -> 2 + 36 + 4 = 42 bytes, "Apple\0" at 50, Exif IFD at 56.
    tiff += le16(3);
    // "Apple" with its NUL takes 6 bytes, too many for the 4-byte value field, so the entry holds
    // an offset.
    tiff += le16(0x010F) + le16(2) + le32(6) + le32(50);
    // A SHORT fills only the first two bytes of the value field; the other two are padding.
    tiff += le16(0x0112) + le16(3) + le32(1) + le16(6) + le16(0);
    tiff += le16(0x8769) + le16(4) + le32(1) + le32(56);
    tiff += le32(0);
    tiff += "Apple\0"s;
    // Stops a changed entry from silently invalidating the offset 56 written above.
    EXPECT_EQ(tiff.size(), 56u);
    tiff += le16(1);
    // The note follows this IFD, which takes 2 + 12 + 4 = 18 bytes from 56, so it starts at 74.
    // Its content stays big-endian inside the little-endian block.
    tiff += le16(0x927C) + le16(7) + le32(static_cast<std::uint32_t>(note.size())) + le32(56 + 18);
    tiff += le32(0);
    tiff += note;
    return tiff;
}

TEST(ExifCodec, ReadsAMakerNoteBuiltByteByByte) {
    auto entries = exif::readAppleMakerNote(appleMakerNoteFixture());
    ASSERT_TRUE(entries) << entries.error().localizedDescription();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name(), "MakerApple:1");
    EXPECT_EQ((*entries)[0].asInteger(), 14);
    EXPECT_EQ((*entries)[1].key(), "17");
    ImageProperties properties;
    properties.attributes = *entries;
    EXPECT_EQ(properties.text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag), kUuid);
}

TEST(ExifCodec, ReadsAnAppleMakerNoteInsideALittleEndianBlock) {
    // The 6-byte prefix is not part of the TIFF block: offsets count from "II", so the reader has
    // to skip the prefix first.
    auto contents = exif::readExif("Exif\0\0"s + littleEndianExifWithMakerNote(appleMakerNoteFixture()));
    ASSERT_TRUE(contents) << contents.error().localizedDescription();
    EXPECT_EQ(contents->orientation, 6);
    ImageProperties properties;
    properties.attributes = contents->attributes;
    EXPECT_EQ(properties.text(MetadataNamespace::TIFF, 0x010F), "Apple");
    EXPECT_EQ(properties.text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag), kUuid);
    // Once decoded into MakerApple entries, the raw note must not appear as an Exif attribute as
    // well.
    EXPECT_EQ(properties.find(MetadataNamespace::Exif, exif::kMakerNote), nullptr);
}

TEST(ExifCodec, WritesTheMinimalMakerNoteWithOffsetsFromItsFirstByte) {
    auto note =
        exif::writeAppleMakerNote({MetadataAttribute::text(MetadataNamespace::MakerApple, 17, kUuid)});
    ASSERT_TRUE(note);
    std::string expected = "Apple iOS\0"s + bytesOf({0x00, 0x01, 'M', 'M', 0x00, 0x01});
    // With one entry the text starts at 16 + 12 + 4 = 32, hence the offset 0x20.
    expected += bytesOf({0x00, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x20});
    expected += bytesOf({0x00, 0x00, 0x00, 0x00});
    expected += std::string(kUuid) + "\0\0"s;
    EXPECT_EQ(*note, expected);
}

TEST(ExifCodec, RoundTripsEveryNamespaceAndType) {
    using enum MetadataNamespace;
    // Mixes values that fit the 4-byte field, such as "N", with ones stored elsewhere, and adds
    // negative rationals, bytes ending in zero and 2^40, which needs more than 32 bits.
    std::vector<MetadataAttribute> attributes = {
        MetadataAttribute::text(TIFF, 0x010F, "Apple"),
        {TIFF, 0x011A, ExifType::Rational, std::vector<Rational>{{72, 1}}},
        MetadataAttribute::text(Exif, 0x9003, "2024:01:02 03:04:05"),
        {Exif, 0x9204, ExifType::SRational, std::vector<Rational>{{-1, 3}}},
        {Exif, 0x9101, ExifType::Undefined, MetadataBytes{1, 2, 3, 0}},
        {Exif, 0xA002, ExifType::Long, std::vector<std::int64_t>{4032}},
        {GPS, 0x0002, ExifType::Rational, std::vector<Rational>{{48, 1}, {51, 1}, {2958, 100}}},
        MetadataAttribute::text(GPS, 0x0001, "N"),
        MetadataAttribute::text(Interop, 0x0001, "R98"),
        MetadataAttribute::text(MakerApple, 17, kUuid),
        {MakerApple, 23, ExifType::Long8, std::vector<std::int64_t>{1ll << 40}},
        {MakerApple, 8, ExifType::SRational, std::vector<Rational>{{-5, 10}, {3, 10}, {1, 1}}},
        {MakerApple, 3, ExifType::Double, std::vector<double>{0.25}},
    };
    auto block = exif::writeExif(attributes, 3);
    ASSERT_TRUE(block) << block.error().localizedDescription();
    EXPECT_EQ(block->substr(0, 4), "MM\0\x2A"s);
    auto contents = exif::readExif(*block);
    ASSERT_TRUE(contents) << contents.error().localizedDescription();
    EXPECT_EQ(contents->orientation, 3);
    ImageProperties read;
    read.attributes = contents->attributes;
    // Looks entries up by namespace and tag, so the order may change and the writer may add
    // entries of its own.
    for (const MetadataAttribute& written : attributes) {
        const MetadataAttribute* found = read.find(written.ns, written.tag);
        ASSERT_NE(found, nullptr) << written.name();
        EXPECT_EQ(found->value, written.value) << written.name();
        EXPECT_EQ(found->type, written.type) << written.name();
    }
    // ExifVersion is added because a reader expects it in every Exif IFD.
    EXPECT_NE(read.find(Exif, exif::kExifVersion), nullptr);
}

TEST(ExifCodec, NamesAttributesFromTheTagTable) {
    EXPECT_EQ(MetadataAttribute::text(MetadataNamespace::Exif, 0x9003, "x").name(), "Exif:DateTimeOriginal");
    EXPECT_EQ(MetadataAttribute::text(MetadataNamespace::TIFF, 0x0110, "x").name(), "TIFF:Model");
    // A tag without a name in the table falls back to its decimal number: 0xBEEF is 48879.
    EXPECT_EQ(MetadataAttribute::text(MetadataNamespace::Exif, 0xBEEF, "x").name(), "Exif:48879");
    EXPECT_EQ(MetadataAttribute::text(MetadataNamespace::MakerApple, 17, "x").name(), "MakerApple:17");
}

// Big-endian helpers for the damaged blocks below.
std::string be16(int v) {
    return bytesOf({(v >> 8) & 0xFF, v & 0xFF});
}
std::string be32(std::uint32_t v) {
    return bytesOf({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}
// Builds one 12-byte IFD entry. Short inline values must sit in the high bytes: "Ab" is 0x41620000
// and a SHORT 8 is 0x00080000.
std::string entry(int tag, int type, std::uint32_t count, std::uint32_t value) {
    return be16(tag) + be16(type) + be32(count) + be32(value);
}

struct DamagedCase {
    const char* name;
    std::string block;
    bool readable;          // whether IFD0 itself can be read
    const char* makeValue;  // the surviving Make entry, when readable
};

std::vector<DamagedCase> damagedBlocks() {
    const std::string header = "MM"s + be16(42) + be32(8);
    // IFD0 with a Make entry "Ab" inline, then the entry under test, then next = 0.
    auto ifd0 = [&](const std::string& extra) {
        return header + be16(2) + entry(0x010F, 2, 3, 0x41620000) + extra + be32(0);
    };
    // In the overflowing count, 0xFFFFFFFF LONGs need almost 16 GiB; in 32-bit arithmetic offset 8
    // plus that size wraps to 4, which would seem to lie inside the block. The two cases with too
    // many entries claim 600 and 720000 bytes of entries where only 12 and 64 bytes follow.
    return {
        {"empty", "", false, nullptr},
        {"no byte order", "XX"s + be16(42) + be32(8), false, nullptr},
        {"bad magic", "MM"s + be16(43) + be32(8), false, nullptr},
        {"IFD0 beyond the end", "MM"s + be16(42) + be32(0xFFFFFF00u), false, nullptr},
        {"IFD0 runs past the end", header + be16(50) + entry(0x010F, 2, 3, 0x41620000), false, nullptr},
        {"value offset beyond the end", ifd0(entry(0x0110, 2, 100, 0xFFFFFFF0u)), true, "Ab"},
        {"count overflows the block", ifd0(entry(0x0110, 4, 0xFFFFFFFFu, 8)), true, "Ab"},
        {"unknown type", ifd0(entry(0x0110, 99, 4, 0)), true, "Ab"},
        {"Exif IFD points back at IFD0", ifd0(entry(0x8769, 4, 1, 8)), true, "Ab"},
        {"Exif IFD points outside", ifd0(entry(0x8769, 4, 1, 0x7FFFFFFF)), true, "Ab"},
        {"GPS IFD pointer as SHORT", ifd0(entry(0x8825, 3, 1, 0x00080000)), true, "Ab"},
        {"too many entries", header + be16(60000) + std::string(64, '\0'), false, nullptr},
    };
}

TEST(ExifCodec, DamagedBlocksGiveAnErrorOrTheEntriesThatSurvive) {
    for (const DamagedCase& c : damagedBlocks()) {
        SCOPED_TRACE(c.name);
        auto contents = exif::readExif(c.block);
        ASSERT_EQ(static_cast<bool>(contents), c.readable)
            << (contents ? "" : contents.error().localizedDescription());
        if (!contents) {
            EXPECT_EQ(contents.error().domain(), "Image");
            EXPECT_NE(contents.error().localizedDescription().find("EXIF"), std::string::npos);
            continue;
        }
        ImageProperties properties;
        properties.attributes = contents->attributes;
        EXPECT_EQ(properties.text(MetadataNamespace::TIFF, 0x010F), c.makeValue);
    }
}

TEST(ExifCodec, AnExifIfdThatLoopsIntoItselfIsReadOnce) {
    const std::string header = "MM"s + be16(42) + be32(8);
    // IFD0 at 8 (1 entry, 18 bytes) -> Exif IFD at 26 whose Interop pointer leads back to 26.
    std::string block = header + be16(1) + entry(0x8769, 4, 1, 26) + be32(0);
    // The date is "123" with its NUL, stored inline. The second entry's pointer, 26, is this IFD's
    // own start: 8 for the header plus 18 for IFD0.
    block += be16(2) + entry(0x9003, 2, 4, 0x31323300) + entry(0xA005, 4, 1, 26) + be32(0);
    auto contents = exif::readExif(block);
    ASSERT_TRUE(contents);
    // Pointer entries are not reported as attributes, and following the loop once more would add
    // the date a second time.
    ASSERT_EQ(contents->attributes.size(), 1u);
    EXPECT_EQ(contents->attributes[0].name(), "Exif:DateTimeOriginal");
}

TEST(ExifCodec, AMakerNoteWithBadOffsetsKeepsItsOtherEntries) {
    std::string note = appleMakerNoteFixture();
    // The index adds the 14 bytes before the count, the count, the first entry, the 8 bytes before
    // the second entry's value and 3 to reach its low byte. The offset goes from 44 to 127 in an
    // 82-byte note.
    note[14 + 2 + 12 + 8 + 3] = 0x7F;  // offset of the identifier now lies past the end
    auto entries = exif::readAppleMakerNote(note);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].tag, 1);
    // A wrong byte order mark and a cut-off signature fail the whole note, unlike a single bad
    // entry.
    EXPECT_FALSE(exif::readAppleMakerNote("Apple iOS\0\0\x01XX"s));
    EXPECT_FALSE(exif::readAppleMakerNote("Apple"));
}

}  // namespace
}  // namespace korvane
