/*
 * Checks ByteReader, which reads big-endian numbers, text and sub-ranges from a block of bytes,
 * and the FourCC helpers that turn four-character codes into numbers and back. The reader moves
 * forward with each read that fits. One that does not fit returns zero or empty, leaves the
 * position alone and sets a failure flag that later good reads do not clear.
 */
#include "platform/base/ByteReader.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/base/FourCC.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteReader, ReadsBigEndianFieldsOfEveryWidth) {
    const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF,
                         0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 'm',  'o',  'o',  'v'};
    // The reads below use up the 20 bytes exactly: 1 + 2 + 3 + 4 + 2 + 4 + 4.
    ByteReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.u24(), 0x040506u);
    EXPECT_EQ(r.u32(), 0x0708'09FFu);
    // The bytes FE 80 are 0xFE80, which as a signed 16-bit value is 0xFE80 - 0x10000 = -0x0180.
    EXPECT_EQ(r.s16(), -0x0180);
    EXPECT_EQ(r.s32(), 0);
    EXPECT_EQ(r.fourcc(), fourCC("moov"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
    ByteReader wide(bytes.data(), 8);
    EXPECT_EQ(wide.u64(), 0x0102030405060708ull);
    // Starts at the FF in the tenth place and ends with the 'm' of "moov", 0x6D; the set top bit
    // makes the value negative.
    ByteReader negative(bytes.data() + 9, 8);
    EXPECT_EQ(negative.s64(), static_cast<std::int64_t>(0xFFFE80000000006Dull));
}

struct Overrun {
    const char* name;
    void (*read)(ByteReader&);
};

class Overruns : public ::testing::TestWithParam<Overrun> {};

// Three bytes: every read that needs more fails, stays put, and leaves the failure for good.
TEST_P(Overruns, FailWithoutMovingAndStayFailed) {
    const Bytes bytes = {0xAA, 0xBB, 0xCC};
    ByteReader r(bytes.data(), bytes.size());
    // Leaves two bytes and a position other than 0, so a failed read that moved to the start or
    // the end would be noticed.
    r.skip(1);
    GetParam().read(r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), 1u);
    EXPECT_EQ(r.u8(), 0xBB);  // reads that fit still work, inside the range
    EXPECT_FALSE(r.ok());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overruns,
    ::testing::Values(Overrun{"u24", [](ByteReader& r) { EXPECT_EQ(r.u24(), 0u); }},
                      Overrun{"u32", [](ByteReader& r) { EXPECT_EQ(r.u32(), 0u); }},
                      Overrun{"u64", [](ByteReader& r) { EXPECT_EQ(r.u64(), 0u); }},
                      Overrun{"negative_width", [](ByteReader& r) { EXPECT_EQ(r.uint(-1), 0u); }},
                      Overrun{"skip", [](ByteReader& r) { r.skip(3); }},
                      Overrun{"bytes", [](ByteReader& r) { EXPECT_TRUE(r.bytes(3).empty()); }},
                      Overrun{"text", [](ByteReader& r) { EXPECT_TRUE(r.text(5).empty()); }},
                      Overrun{"sub", [](ByteReader& r) { EXPECT_EQ(r.sub(3).size(), 0u); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ByteReader, SubReadersCannotPassTheirParent) {
    // The length is given because the literal begins with zero bytes, at which a plain C string
    // would end: 4 bytes of length and 11 of text.
    const std::string_view text("\x00\x00\x00\x0Bhello world", 15);
    ByteReader r(text);
    const std::uint32_t length = r.u32();
    // Taking a sub-reader moves the parent past those 5 bytes, so the parent goes on at " world",
    // 11 - 5 = 6 bytes.
    ByteReader inner = r.sub(5);
    EXPECT_EQ(inner.text(5), "hello");
    // The parent still has bytes here, but the child's range has ended.
    EXPECT_TRUE(inner.text(1).empty());
    EXPECT_FALSE(inner.ok());
    EXPECT_TRUE(r.ok());  // the parent is not failed by its child
    EXPECT_EQ(r.text(length - 5), " world");
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(FourCC, PacksAndPrintsCodesIncludingNumericOnes) {
    EXPECT_EQ(fourCC("avc1"), 0x61766331u);
    EXPECT_EQ(fourCCString(fourCC("hvcC")), "hvcC");
    // Bytes that are not printable, such as A9, come out as \x and two hexadecimal digits; the
    // rest stay as letters.
    EXPECT_EQ(fourCCString(0xA96E616Du), "\\xA9nam");
    EXPECT_EQ(fourCCString(1), "\\x00\\x00\\x00\\x01");
    EXPECT_EQ(fourCCFromString("mdta"), fourCC("mdta"));
    // Text that is not four characters long gives 0.
    EXPECT_EQ(fourCCFromString("toolong"), 0u);
}

}  // namespace
}  // namespace korvane
