/*
 * Checks how metadata values, timed metadata samples and the pairing items of a photo and its
 * movie are coded and read back. Single values go through the encoder and decoder for a named data
 * type. A format description then wraps such values in sized boxes, each carrying the local id of
 * its key. The last tests search lists of items and timed groups for the content identifier and
 * the still image time, including lists where nothing suitable is found.
 */
#include "platform/quicktime/Metadata.h"

#include <gtest/gtest.h>

#include "platform/quicktime/PairingMetadata.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ValueCase {
    const char* name;
    // The alternative held here matters as much as the number: integers must be std::int64_t and
    // text std::string, because the decoded value is compared with this one.
    MetadataValue value;
    const char* dataType;
    Bytes encoded;
};

class MetadataValueCoding : public ::testing::TestWithParam<ValueCase> {};

// The expected bytes are checked before decoding, so an encoder and decoder that share the same
// mistake, such as a swapped byte order, cannot pass together.
TEST_P(MetadataValueCoding, EncodesBigEndianAndDecodesBack) {
    const ValueCase& c = GetParam();
    auto encoded = encodeMetadataValue(c.value, c.dataType);
    ASSERT_TRUE(encoded) << encoded.error().localizedDescription();
    EXPECT_EQ(*encoded, c.encoded);
    auto decoded = decodeMetadataValue(encoded->data(), encoded->size(), c.dataType);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.value);
}

// In the UTF-16 case the two UTF-8 bytes C3 BC are one character, U+00FC, and so become the single
// unit 00 FC. The value -2 in 16 bits is FF FE, and 1.5 as a float is 3FC00000.
INSTANTIATE_TEST_SUITE_P(
    Types, MetadataValueCoding,
    ::testing::Values(
        ValueCase{"utf8", std::string("ab"), kMetadataDataTypeUTF8, {0x61, 0x62}},
        ValueCase{"utf16", std::string("a\xC3\xBC"), kMetadataDataTypeUTF16, {0x00, 0x61, 0x00, 0xFC}},
        ValueCase{"int8Negative", std::int64_t{-1}, kMetadataDataTypeInt8, {0xFF}},
        ValueCase{"int8Zero", std::int64_t{0}, kMetadataDataTypeInt8, {0x00}},
        ValueCase{"int16", std::int64_t{-2}, kMetadataDataTypeInt16, {0xFF, 0xFE}},
        ValueCase{"uint32", std::int64_t{0x01020304}, kMetadataDataTypeUInt32, {1, 2, 3, 4}},
        ValueCase{"float32", 1.5, kMetadataDataTypeFloat32, {0x3F, 0xC0, 0x00, 0x00}},
        ValueCase{"float64", -2.0, kMetadataDataTypeFloat64, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        ValueCase{"raw", Bytes{9, 8}, kMetadataDataTypeRawData, {9, 8}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Values are refused rather than cut down or converted: 128 is one past the int8 maximum, and the
// text "0" is not taken as a number. Decoding is as strict about length, with two bytes for a
// one-byte type.
TEST(MetadataValue, RejectsValuesThatDoNotFitTheirType) {
    EXPECT_FALSE(encodeMetadataValue(std::int64_t{128}, kMetadataDataTypeInt8));
    EXPECT_FALSE(encodeMetadataValue(std::int64_t{-1}, kMetadataDataTypeUInt16));
    EXPECT_FALSE(encodeMetadataValue(std::string("0"), kMetadataDataTypeInt8));
    EXPECT_FALSE(encodeMetadataValue(std::int64_t{1}, kMetadataDataTypeUTF8));
    const std::uint8_t two[2] = {0, 1};
    EXPECT_FALSE(decodeMetadataValue(two, sizeof two, kMetadataDataTypeInt8));
}

TEST(MetadataValue, WellKnownCodesFollowTheTypeNames) {
    EXPECT_EQ(wellKnownTypeCode(kMetadataDataTypeUTF8), 1u);
    EXPECT_EQ(wellKnownTypeCode(kMetadataDataTypeInt8), 65u);
    EXPECT_FALSE(wellKnownTypeCode("com.example.nothing"));
    EXPECT_EQ(dataTypeForWellKnownCode(65, 1), kMetadataDataTypeInt8);
    // Codes 21 and 22 name signed and unsigned integers without a width, so the byte count passed
    // with them picks the type. An unknown code falls back to raw data instead of failing.
    EXPECT_EQ(dataTypeForWellKnownCode(21, 2), kMetadataDataTypeInt16);
    EXPECT_EQ(dataTypeForWellKnownCode(22, 4), kMetadataDataTypeUInt32);
    EXPECT_EQ(dataTypeForWellKnownCode(999, 4), kMetadataDataTypeRawData);
}

TEST(MetadataFormatDescription, StillImageTimeSampleIsNineBytes) {
    auto format = MetadataFormatDescription::makeWithSpecifications({stillImageTimeSpecification()});
    ASSERT_TRUE(format);
    ASSERT_EQ(format->keys().size(), 1u);
    // The first specification gets local id 1, which the sample bytes below refer to.
    EXPECT_EQ(format->keys()[0], (MetadataKey{1, "mdta", kStillImageTimeKey, kMetadataDataTypeInt8, 0}));

    auto sample = format->encodeSample({makeStillImageTimeItem()});
    ASSERT_TRUE(sample);
    // Four bytes of size, four of local id and one of value make 9, and the size counts itself.
    EXPECT_EQ(*sample, (Bytes{0, 0, 0, 9, 0, 0, 0, 1, 0}));

    // A NULL box and an unknown id are skipped; the known one decodes.
    Bytes withNull = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 7, 5, 0, 0, 0, 9, 0, 0, 0, 1, 0xFF};
    // The 26 bytes are boxes of 8, 9 and 9 bytes with ids 0, 7 and 1. Only id 1 is in the format,
    // and its byte FF decodes as -1.
    auto items = format->decodeSample(withNull.data(), withNull.size());
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].key, kStillImageTimeKey);
    EXPECT_EQ((*items)[0].value, MetadataValue(std::int64_t{-1}));
}

// An identifier needs a four-character key space, a slash and a key that is not empty, and its
// data type must be known.
TEST(MetadataFormatDescription, RejectsBadSpecificationsAndSamples) {
    EXPECT_FALSE(
        MetadataFormatDescription::makeWithSpecifications({{"still-image-time", kMetadataDataTypeInt8}}));
    EXPECT_FALSE(MetadataFormatDescription::makeWithSpecifications({{"md/x", kMetadataDataTypeInt8}}));
    EXPECT_FALSE(MetadataFormatDescription::makeWithSpecifications({{"mdta/", kMetadataDataTypeInt8}}));
    EXPECT_FALSE(MetadataFormatDescription::makeWithSpecifications({{"mdta/x", "com.example.type"}}));
    auto format = MetadataFormatDescription::makeWithSpecifications({stillImageTimeSpecification()});
    ASSERT_TRUE(format);
    EXPECT_FALSE(format->encodeSample({makeContentIdentifierItem("X")}));
    // Claims 20 bytes where only 9 are present.
    const Bytes overrun = {0, 0, 0, 20, 0, 0, 0, 1, 0};
    EXPECT_FALSE(format->decodeSample(overrun.data(), overrun.size()));
    // A size of 4 is less than the 8 bytes that the size and id take up themselves.
    const Bytes tooSmall = {0, 0, 0, 4, 0, 0, 0, 1};
    EXPECT_FALSE(format->decodeSample(tooSmall.data(), tooSmall.size()));
    // The two bytes after a complete box are too few for another header.
    const Bytes trailing = {0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(format->decodeSample(trailing.data(), trailing.size()));
}

struct IdentifierCase {
    const char* name;
    std::vector<MetadataItem> items;
    std::optional<std::string> expected;
};

class ContentIdentifierReading : public ::testing::TestWithParam<IdentifierCase> {};

// An item matches on both key and key space. Once one matches, the search ends: a number there
// gives no identifier, even if a text item follows.
TEST_P(ContentIdentifierReading, FirstMatchingItemDecides) {
    EXPECT_EQ(readContentIdentifier(GetParam().items), GetParam().expected);
}

const MetadataItem kOther{"com.apple.quicktime.make", "mdta", std::string("Apple"), kMetadataDataTypeUTF8};
const MetadataItem kInUserData{kContentIdentifierKey, "udta", std::string("A"), kMetadataDataTypeUTF8};
const MetadataItem kAsNumber{kContentIdentifierKey, "mdta", std::int64_t{5}, kMetadataDataTypeInt8};

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentIdentifierReading,
    ::testing::Values(IdentifierCase{"made", {makeContentIdentifierItem("ID-1")}, "ID-1"},
                      IdentifierCase{"afterOtherItems", {kOther, makeContentIdentifierItem("ID-2")}, "ID-2"},
                      IdentifierCase{"otherKeySpace", {kInUserData}, std::nullopt},
                      IdentifierCase{"notText", {kAsNumber}, std::nullopt},
                      IdentifierCase{
                          "firstMatchNotText", {kAsNumber, makeContentIdentifierItem("ID-3")}, std::nullopt},
                      IdentifierCase{"none", {kOther}, std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The result is the start of the group's time range, 300/600, not its duration. The earlier group
// is passed over because it lacks the item.
TEST(StillImageTime, ComesFromTheFirstGroupHoldingTheItem) {
    TimedMetadataGroup other{{kOther}, TimeRange::make(Time::make(0, 600), Time::make(10, 600))};
    TimedMetadataGroup still{{makeStillImageTimeItem()},
                             TimeRange::make(Time::make(300, 600), Time::make(20, 600))};
    EXPECT_EQ(readStillImageTime({other, still}), Time::make(300, 600));
    EXPECT_FALSE(readStillImageTime({other}));
    EXPECT_FALSE(readStillImageTime({}));
}

}  // namespace
}  // namespace korvane
