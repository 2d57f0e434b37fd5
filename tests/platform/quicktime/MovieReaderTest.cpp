/*
 * Checks that the reader answers damaged, cut, oversized or unusual input with a clear error or a
 * defined result. Damaged movies start from smallMovie, which writes the fixture movie and returns
 * its bytes; boxAt and putU32 then overwrite one field, and Movie::openBytes parses the result
 * from memory. An error may be due at opening, or later when samples are listed or read. Other
 * metadata layouts are put together box by box with ByteWriter.
 */
#include "platform/quicktime/Movie.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tests/platform/quicktime/MovieFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane::quicktime {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The file is read into memory before dir goes out of scope and takes the directory with it.
// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
Bytes smallMovie(bool fastStart) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("small.mov");
    EXPECT_TRUE(fixtures::writeSmallMovie(path, fastStart));
    const std::string text = test::readFile(path);
    return Bytes(text.begin(), text.end());
}

// The offset of the last box of `type` (its size field): the movie-level one for 'keys'.
std::size_t boxAt(const Bytes& bytes, const char (&type)[5]) {
    // Compares bare characters, and stopping at 4 leaves room for the size field in front. Going
    // backwards means that 'trak' or 'stsz' finds the box of the last track, here the metadata
    // track. The input needs at least four bytes, or the start index would wrap.
    for (std::size_t i = bytes.size() - 4; i >= 4; --i) {
        if (std::equal(type, type + 4, bytes.begin() + static_cast<long>(i))) {
            return i - 4;
        }
    }
    ADD_FAILURE() << "no box " << type;
    // The test is already marked as failed here; 0 just gives the caller an offset to go on with.
    return 0;
}

// Writes the most significant byte first, as QuickTime stores integers: i = 0 shifts by 24, i = 3
// by 0. The four bytes from `at` must already exist, since nothing is resized.
void putU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

struct BadCase {
    const char* name;
    // Called inside the test body, so a case that needs the fixture movie writes it when the test
    // runs, not when the parameter list is built.
    std::function<Bytes()> make;
    int code;
};

class BadBytes : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadBytes, GiveAClearErrorInsteadOfAMovie) {
    auto movie = Movie::openBytes(GetParam().make());
    ASSERT_FALSE(movie);
    EXPECT_EQ(movie.error().domain(), kQuickTimeErrorDomain);
    EXPECT_EQ(movie.error().code(), GetParam().code) << movie.error().localizedDescription();
    EXPECT_FALSE(movie.error().localizedDescription().empty());
}

// A movie with one field changed: box `type`, u32 at `offset` from the box start.
std::function<Bytes()> patched(const char (&type)[5], std::size_t offset, std::uint32_t value) {
    std::string name(type, 4);
    // The lambda outlives the `type` reference, so it keeps its own copy in name. boxAt takes an
    // array of five characters, which is why key is rebuilt with its terminator.
    return [name, offset, value]() {
        Bytes bytes = smallMovie(false);
        char key[5] = {name[0], name[1], name[2], name[3], 0};
        putU32(bytes, boxAt(bytes, key) + offset, value);
        return bytes;
    };
}

// Offset 0 is the box size. In a table box, 8 bytes of size and type plus 4 of version and flags
// put the entry count at 12; stsz keeps a common sample size there, so its count is at 16. Sizes 4
// and 7 are below the 8-byte header. The huge stsz count must hit a reader limit, while the other
// huge counts must be reported as malformed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadBytes,
    ::testing::Values(
        BadCase{"empty", [] { return Bytes{}; }, kQuickTimeErrorNotAMovie},
        BadCase{"text", [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}; },
                kQuickTimeErrorNotAMovie},
        BadCase{"jpeg",
                [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1}; },
                kQuickTimeErrorNotAMovie},
        BadCase{"ftypOnly",
                [] { return Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0}; },
                kQuickTimeErrorNotAMovie},
        BadCase{"shortHeader", [] { return Bytes{0, 0, 0, 12, 'f', 't'}; }, kQuickTimeErrorNotAMovie},
        BadCase{"moovPastEndOfFile", patched("moov", 0, 0x7FFFFFF0), kQuickTimeErrorMalformed},
        BadCase{"boxSmallerThanHeader", patched("trak", 0, 4), kQuickTimeErrorMalformed},
        BadCase{"trakOverrunsMoov", patched("trak", 0, 0x00100000), kQuickTimeErrorMalformed},
        BadCase{"topLevelSizeSeven", patched("wide", 0, 7), kQuickTimeErrorMalformed},
        BadCase{"absurdSampleCount", patched("stsz", 16, 0xFFFFFFF0), kQuickTimeErrorLimit},
        BadCase{"absurdTimeToSampleCount", patched("stts", 12, 0x7FFFFFFF), kQuickTimeErrorMalformed},
        BadCase{"absurdDescriptionCount", patched("stsd", 12, 0xFFFFFFFF), kQuickTimeErrorMalformed},
        BadCase{"absurdKeyCount", patched("keys", 12, 0x40000000), kQuickTimeErrorMalformed},
        BadCase{"absurdEditCount", patched("elst", 12, 0x10000000), kQuickTimeErrorMalformed},
        BadCase{"absurdChunkCount", patched("stco", 12, 0x20000000), kQuickTimeErrorMalformed}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Tries each length from 0 to one byte short of the whole. With moov at the end, a cut removes
// part of it, so opening must fail; the uncut bytes must open in both layouts.
TEST(MovieReader, EveryTruncationOfAMovieFailsCleanly) {
    for (bool fastStart : {false, true}) {
        const Bytes whole = smallMovie(fastStart);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            auto movie = Movie::openBytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
            if (movie) {
                // Only a fast-start file cut after its moov opens; its samples then lie past the end.
                ASSERT_TRUE(fastStart) << length;
                auto samples = movie->samples(movie->tracks().at(0));
                // Two outcomes pass: samples() fails, or the last sample it lists ends within the
                // bytes that are left. Listing a sample beyond the cut does not.
                EXPECT_FALSE(samples && !samples->empty() &&
                             samples->back().offset + samples->back().size > length);
            }
        }
        EXPECT_TRUE(Movie::openBytes(whole));
    }
}

// These edits keep the box structure and entry counts intact, so opening succeeds and the conflict
// shows when the tables are combined into samples.
TEST(MovieReader, TablesThatDisagreeFailWhenSamplesAreAsked) {
    // Offset 16 is the first field of the first entry. In stsc it is the first chunk number, which
    // has to start at 1 and becomes 9; in stco a chunk offset, now far past the end; in stts a
    // sample count, now 0 and too few for the samples in stsz.
    for (auto [type, offset, value] :
         {std::tuple{"stsc", 16, 9u}, std::tuple{"stco", 16, 0x7FFFFFF0u}, std::tuple{"stts", 16, 0u}}) {
        Bytes bytes = smallMovie(false);
        char key[5] = {type[0], type[1], type[2], type[3], 0};
        putU32(bytes, boxAt(bytes, key) + static_cast<std::size_t>(offset), value);
        auto movie = Movie::openBytes(bytes);
        ASSERT_TRUE(movie) << type;
        // boxAt patched the last box of its type, which belongs to the last track, so that is the
        // track to ask.
        auto samples = movie->samples(movie->tracks().back());
        ASSERT_FALSE(samples) << type;
        EXPECT_EQ(samples.error().code(), kQuickTimeErrorMalformed) << samples.error().localizedDescription();
    }
}

TEST(MovieReader, LimitsAreEnforced) {
    const Bytes bytes = smallMovie(false);
    ReaderLimits shallow;
    shallow.maxDepth = 2;
    ReaderLimits tight;
    tight.maxTotalAllocation = 64;
    ReaderLimits smallBoxes;
    smallBoxes.maxBoxSize = 16;
    // Each of these limits is hit while opening: the boxes nest deeper than 2, parsing needs more
    // than 64 bytes, and moov is larger than 16.
    for (const ReaderLimits& limits : {shallow, tight, smallBoxes}) {
        auto movie = Movie::openBytes(bytes, limits);
        ASSERT_FALSE(movie);
        EXPECT_EQ(movie.error().code(), kQuickTimeErrorLimit) << movie.error().localizedDescription();
    }
    // The sample size limit acts later. Opening and listing still work, and reading the first
    // frame fails because its 8 bytes exceed 4.
    ReaderLimits smallSamples;
    smallSamples.maxSampleSize = 4;
    auto movie = Movie::openBytes(bytes, smallSamples);
    ASSERT_TRUE(movie);
    auto samples = movie->samples(movie->tracks().at(0));
    ASSERT_TRUE(samples);
    EXPECT_FALSE(movie->readSample(samples->at(0)));
}

TEST(MovieReader, MissingFileNamesTheCause) {
    auto movie = Movie::open("/nonexistent/clip.mov");
    ASSERT_FALSE(movie);
    EXPECT_EQ(movie.error().code(), kQuickTimeErrorIO);
    EXPECT_NE(movie.error().localizedDescription().find("/nonexistent/clip.mov"), std::string::npos);
}

// Hand-built movie boxes for the metadata variants other writers produce.
class MetadataVariants : public ::testing::Test {
protected:
    // The size of an entry counts its own four bytes, the four of the namespace and the name,
    // which has no terminator. Items refer to these names by position, starting at 1.
    static void keys(ByteWriter& w, const std::vector<std::string>& names) {
        std::size_t box = w.beginFullBox(fourCC("keys"), 0, 0);
        w.u32(names.size());
        for (const auto& name : names) {
            w.u32(8 + name.size());
            w.fourcc(fourCC("mdta"));
            w.text(name);
        }
        w.endBox(box);
    }
    // The box type of an item is the key number instead of four characters. Its data box holds the
    // value type, a zero locale and then the raw value.
    static void item(ByteWriter& w, std::uint32_t index, std::uint32_t type, const Bytes& value) {
        std::size_t entry = w.beginBox(index);
        std::size_t data = w.beginBox(fourCC("data"));
        w.u32(type);
        w.u32(0);
        w.bytes(value);
        w.endBox(data);
        w.endBox(entry);
    }
    // The handler type follows a zero field, and the single zero byte at the end is an empty name.
    static void hdlr(ByteWriter& w, const char (&handler)[5]) {
        std::size_t box = w.beginFullBox(fourCC("hdlr"), 0, 0);
        w.u32(0);
        w.fourcc(fourCC(handler));
        w.zeros(12);
        w.u8(0);
        w.endBox(box);
    }
    // ftyp + moov(mvhd-less) holding `body`, then a size-0 (to end of file) free box.
    static Bytes movieWith(const std::function<void(ByteWriter&)>& body) {
        Bytes out;
        ByteWriter w(out);
        std::size_t ftyp = w.beginBox(fourCC("ftyp"));
        w.fourcc(fourCC("qt  "));
        w.u32(0);
        w.fourcc(fourCC("qt  "));
        w.endBox(ftyp);
        // Size 1 says that the real size follows the type in 64 bits: 4 + 4 + 8 of header plus 8
        // of content make 24.
        w.u32(1);  // 64-bit size
        w.fourcc(fourCC("free"));
        w.u64(24);
        w.u64(0);
        std::size_t moov = w.beginBox(fourCC("moov"));
        body(w);
        w.endBox(moov);
        // Size 0 makes the box run to the end of the data, here 8 + 5 = 13 bytes. It has to come
        // last, as whatever followed would count as its content.
        w.u32(0);
        w.fourcc(fourCC("free"));
        w.zeros(5);
        return out;
    }
};

// Puts three meta boxes and a user data text into one moov. The reader must detect whether version
// and flags precede the children, and gather the mdta items of moov and udta in file order.
TEST_F(MetadataVariants, MetaWithAndWithoutFullBoxHeaderAndInUserData) {
    const std::string id = fixtures::kIdentifier;
    const Bytes text(id.begin(), id.end());
    Bytes bytes = movieWith([&](ByteWriter& w) {
        std::size_t meta = w.beginBox(fourCC("meta"));  // QuickTime style
        hdlr(w, "mdta");
        keys(w, {"com.apple.quicktime.make"});
        std::size_t ilst = w.beginBox(fourCC("ilst"));
        item(w, 1, 1, {'A', 'p', 'p', 'l', 'e'});
        w.endBox(ilst);
        w.endBox(meta);
        std::size_t udta = w.beginBox(fourCC("udta"));
        std::size_t isoMeta = w.beginFullBox(fourCC("meta"), 0, 0);  // ISO style, as ffmpeg writes it
        hdlr(w, "mdta");
        keys(w, {kContentIdentifierKey, "com.example.number"});
        std::size_t ilst2 = w.beginBox(fourCC("ilst"));
        item(w, 1, 1, text);
        // Two big-endian bytes with the sign bit set: 0xFFFE must come back as -2 with a 16-bit
        // type, not as 65534.
        item(w, 2, 21, {0xFF, 0xFE});
        item(w, 7, 1, {'x'});  // no such key: ignored
        w.endBox(ilst2);
        w.endBox(isoMeta);
        // The text is preceded by its length, 3, and a language code. The first type byte, 0xA9,
        // is no UTF-8 by itself, so the key is expected as C2 A9 followed by "nam".
        std::size_t nam = w.beginBox(0xA96E616D);  // ©nam
        w.u16(3);
        w.u16(0);
        w.text("Cat");
        w.endBox(nam);
        std::size_t mdir = w.beginFullBox(fourCC("meta"), 0, 0);  // iTunes-style handler: not mdta
        hdlr(w, "mdir");
        w.endBox(mdir);
        w.endBox(udta);
    });
    auto movie = Movie::openBytes(bytes);
    ASSERT_TRUE(movie) << movie.error().localizedDescription();
    // One item from the first meta and two from the second. Item 7 has no key, and the mdir box
    // adds nothing.
    ASSERT_EQ(movie->metadata().size(), 3u);
    EXPECT_EQ(movie->metadata()[0], (MetadataItem{"com.apple.quicktime.make", "mdta", std::string("Apple"),
                                                  kMetadataDataTypeUTF8}));
    EXPECT_EQ(readContentIdentifier(movie->metadata()), id);
    EXPECT_EQ(movie->metadata()[2].value, MetadataValue(std::int64_t{-2}));
    EXPECT_EQ(movie->metadata()[2].dataType, kMetadataDataTypeInt16);
    ASSERT_EQ(movie->userData().size(), 1u);
    EXPECT_EQ(movie->userData()[0].key, "\xC2\xA9nam");
    EXPECT_EQ(movie->userData()[0].value, MetadataValue(std::string("Cat")));
    ASSERT_EQ(movie->topLevelBoxes().size(), 4u);
    EXPECT_EQ(movie->topLevelBoxes()[1].size, 24u);
    EXPECT_EQ(movie->topLevelBoxes()[3].size, 13u);
}

// The item stays in the metadata list although its value is a number; it is readContentIdentifier
// that turns it down and returns nothing.
TEST_F(MetadataVariants, IdentifierWithNonTextValueReadsAsNothing) {
    Bytes bytes = movieWith([&](ByteWriter& w) {
        std::size_t meta = w.beginBox(fourCC("meta"));
        hdlr(w, "mdta");
        keys(w, {kContentIdentifierKey});
        std::size_t ilst = w.beginBox(fourCC("ilst"));
        item(w, 1, 65, {0x01});
        w.endBox(ilst);
        w.endBox(meta);
    });
    auto movie = Movie::openBytes(bytes);
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->metadata().size(), 1u);
    EXPECT_FALSE(readContentIdentifier(movie->metadata()));
}

}  // namespace
}  // namespace korvane::quicktime
