/*
 * Checks how H.264 and HEVC parameter sets are packed into avcC and hvcC configuration records and
 * unpacked again. BitWriter and the byte helpers build NAL units by hand, annexB strings them
 * together, and the tests feed the result to the record makers, the record readers and
 * MovieWriter. The tables probe the edges of the record's fields, with a round trip up to each
 * limit and a refusal past it. Damaged records go to both the reader and addVideoTrack, and one
 * test turns an access unit into length-prefixed form.
 */
#include "platform/quicktime/ParameterSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quicktime/Movie.h"
#include "platform/quicktime/MovieWriter.h"
#include "tests/platform/quicktime/MovieFixtures.h"
#include "tests/support/TestSupport.h"

namespace korvane::quicktime {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exp-Golomb and fixed-width fields, most significant bit first, for hand-made parameter sets.
class BitWriter {
public:
    // Writes the low `count` bits of `value`; higher bits are dropped, and a count of 0 writes
    // nothing, which ue relies on for the value 0.
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bit((value >> i) & 1u);
        }
    }
    void ue(std::uint32_t value) {
        // The code for v is v + 1 in binary, led by one zero fewer than it has digits. For 1920,
        // coded is 1921 and length ends at 10, so 10 zeros and 11 digits make 21 bits; for 0 a
        // single 1 bit is written.
        const std::uint32_t coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1) {
            ++length;
        }
        bits(0, length);
        bits(coded, length + 1);
    }
    // Closes with the RBSP stop bit; a 1 in every byte keeps start codes out of the payload.
    Bytes finish() {
        bit(1);
        while (m_used != 0) {
            bit(0);
        }
        return m_bytes;
    }

private:
    void bit(std::uint32_t value) {
        // m_used counts the bits taken in the last byte, so 0 means that a new byte has to be
        // opened first, for an empty buffer as well as after a full byte.
        if (m_used == 0) {
            m_bytes.push_back(0);
        }
        m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (value << (7 - m_used)));
        m_used = (m_used + 1) % 8;
    }
    Bytes m_bytes;
    int m_used = 0;
};

Bytes join(const Bytes& head, const Bytes& tail) {
    Bytes out = head;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes annexB(const std::vector<Bytes>& nals) {
    Bytes out;
    for (const auto& nal : nals) {
        // No emulation prevention bytes are added, so a NAL unit passed in must not hold a start
        // code of its own.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// A NAL unit of `size` bytes: `head`, then filler that cannot form a start code.
Bytes padded(Bytes head, std::size_t size) {
    head.resize(size, 0xA5);
    return head;
}

// The low five bits of the first byte are the type: 0x67 gives 7, an SPS, and 0x68 gives 8, a PPS.
// In the SPS, profile 66, the compatibility byte and level 30 follow.
const Bytes kAvcBaselineSps = {0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40};
const Bytes kAvcPps = {0x68, 0xCE, 0x38, 0x80};

// High profile: sps id 0, 4:2:0, 8-bit luma and chroma.
Bytes avcHighSps() {
    // Profile 100 makes the SPS carry chroma format and bit depths after its id. The four codes
    // are 1, 010, 1 and 1; with the stop bit and one zero of padding they give the single byte
    // 0xAE.
    BitWriter w;
    w.ue(0);
    w.ue(1);
    w.ue(0);
    w.ue(0);
    return join({0x67, 0x64, 0x00, 0x1F}, w.finish());
}

Bytes hevcVps() {
    // HEVC keeps the type in bits 1 to 6 of the first byte, so 0x40 >> 1 is 32, a VPS; 0x42 and
    // 0x44 give 33 and 34 for SPS and PPS.
    return {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
}
Bytes hevcPps() {
    return {0x44, 0x01, 0xC1, 0x72, 0xB4};
}

// Main profile, level 3.1, 1920 × 1080-ish sizes, 4:2:0, 8 bits; `subLayers` from 1 to 8.
Bytes hevcSps(std::uint32_t subLayers = 1) {
    BitWriter w;
    w.bits(0, 4);              // sps_video_parameter_set_id
    w.bits(subLayers - 1, 3);  // sps_max_sub_layers_minus1
    w.bits(1, 1);              // temporal id nesting
    w.bits(0x01, 8);           // profile space, tier, profile idc
    w.bits(0x60000000, 32);    // compatibility flags
    w.bits(0x9000, 16);        // constraint flags
    w.bits(0, 32);
    w.bits(93, 8);  // level
    // With more than one sub-layer, these flags and the filler below add up to 16 bits: for three,
    // 2 * 2 bits here and 2 * 6 there. Otherwise the fields after them would be read from the
    // wrong bit.
    for (std::uint32_t i = 0; i + 1 < subLayers; ++i) {
        w.bits(0, 2);  // no sub-layer profile or level
    }
    if (subLayers > 1) {
        w.bits(0, 2 * (9 - static_cast<int>(subLayers)));
    }
    w.ue(0);       // sps id
    w.ue(1);       // chroma 4:2:0
    w.ue(1920);    // width
    w.ue(1080);    // height
    w.bits(0, 1);  // no conformance window
    w.ue(0);       // luma bit depth - 8
    w.ue(0);       // chroma bit depth - 8
    return join({0x42, 0x01}, w.finish());
}

// `before`, then `count` copies of `nal`.
std::vector<Bytes> repeated(const Bytes& nal, std::size_t count, std::vector<Bytes> before) {
    before.insert(before.end(), count, nal);
    return before;
}

std::vector<Bytes> unitsOf(const Result<std::vector<NalUnit>>& units) {
    std::vector<Bytes> out;
    // Needs a successful result. Each unit is a pointer and a size, so the bytes are copied into
    // vectors that compare by content.
    for (const auto& unit : *units) {
        out.emplace_back(unit.data, unit.data + unit.size);
    }
    return out;
}

// The parameter sets are both the input and the expected output, so they must be listed in the
// order the record gives them back: VPS, SPS, PPS.
struct RoundTrip {
    const char* name;
    bool hevc;
    std::vector<Bytes> parameterSets;
};

class ConfigurationRecords : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ConfigurationRecords, CarryEveryParameterSetBackOut) {
    const RoundTrip& c = GetParam();
    const Bytes input = annexB(c.parameterSets);
    auto record = c.hevc ? makeHevcConfiguration(input.data(), input.size())
                         : makeAvcConfiguration(input.data(), input.size());
    ASSERT_TRUE(record) << record.error().localizedDescription();
    auto units = c.hevc ? hevcConfigurationNalUnits(record->data(), record->size())
                        : avcConfigurationNalUnits(record->data(), record->size());
    ASSERT_TRUE(units) << units.error().localizedDescription();
    EXPECT_EQ(unitsOf(units), c.parameterSets);
}

// The large cases sit on the limits: 65535 fills a 16-bit length, 31 the 5-bit SPS count, 255 the
// 8-bit PPS count and 7 the 3-bit temporal layer count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationRecords,
    ::testing::Values(
        RoundTrip{"avc_baseline", false, {kAvcBaselineSps, kAvcPps}},
        RoundTrip{"avc_high", false, {avcHighSps(), kAvcPps}},
        RoundTrip{"avc_sps_of_65535_bytes", false, {padded(kAvcBaselineSps, 0xFFFF), kAvcPps}},
        RoundTrip{"avc_31_sps_255_pps", false, repeated(kAvcPps, 255, repeated(kAvcBaselineSps, 31, {}))},
        RoundTrip{"hevc_main", true, {hevcVps(), hevcSps(), hevcPps()}},
        RoundTrip{"hevc_seven_sub_layers", true, {hevcVps(), hevcSps(7), hevcPps()}},
        RoundTrip{"hevc_pps_of_65535_bytes", true, {hevcVps(), hevcSps(), padded(hevcPps(), 0xFFFF)}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ConfigurationRecords, StateTheHevcSpsFieldsInTheHeader) {
    const Bytes input = annexB({hevcVps(), hevcSps(3), hevcPps()});
    auto record = makeHevcConfiguration(input.data(), input.size());
    ASSERT_TRUE(record) << record.error().localizedDescription();
    // The fixed part of an hvcC record is 23 bytes, and index 22 below is its last.
    ASSERT_GE(record->size(), 23u);
    EXPECT_EQ((*record)[1], 0x01);                      // profile
    EXPECT_EQ((*record)[12], 93);                       // level
    EXPECT_EQ((*record)[16], 0xFD);                     // 4:2:0
    EXPECT_EQ((*record)[21], (3 << 3) | (1 << 2) | 3);  // three temporal layers, nested, 4-byte lengths
    EXPECT_EQ((*record)[22], 3);                        // arrays
}

struct Refused {
    const char* name;
    bool hevc;
    std::vector<Bytes> parameterSets;
    const char* reason;  // a part of the message
};

class TooMuchForARecord : public ::testing::TestWithParam<Refused> {};

// A length or count past what the record's field holds used to be written modulo its width.
TEST_P(TooMuchForARecord, IsRefusedWithTheReason) {
    const Refused& c = GetParam();
    const Bytes input = annexB(c.parameterSets);
    auto record = c.hevc ? makeHevcConfiguration(input.data(), input.size())
                         : makeAvcConfiguration(input.data(), input.size());
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().domain(), kQuickTimeErrorDomain);
    EXPECT_EQ(record.error().code(), kQuickTimeErrorInvalidArgument);
    // The message has to name the offending size or count, so a refusal for another cause does not
    // pass.
    EXPECT_NE(record.error().localizedDescription().find(c.reason), std::string::npos)
        << record.error().localizedDescription();
}

// Apart from the PPS of 70000 bytes, the cases exceed their field by exactly one. Cut to the
// field's width, 70000 would read as 4464 and 256 as 0. The SPS extension cases use the High
// profile SPS because an avcC record has room for extensions only with such profiles.
INSTANTIATE_TEST_SUITE_P(
    Cases, TooMuchForARecord,
    ::testing::Values(
        Refused{"avc_sps_of_65536_bytes", false, {padded(kAvcBaselineSps, 0x10000), kAvcPps}, "65536 bytes"},
        Refused{
            "avc_pps_of_70000_bytes", false, {kAvcBaselineSps, padded(kAvcPps, 70000)}, "PPS of 70000 bytes"},
        Refused{"avc_sps_extension_of_65536_bytes",
                false,
                {avcHighSps(), kAvcPps, padded({0x6D, 0x01}, 0x10000)},
                "SPS extension of 65536"},
        Refused{"avc_32_sps", false, repeated(kAvcBaselineSps, 32, {kAvcPps}), "32 SPS"},
        Refused{"avc_256_pps", false, repeated(kAvcPps, 256, {kAvcBaselineSps}), "256 PPS"},
        Refused{"avc_256_sps_extensions", false, repeated({0x6D, 0x01}, 256, {avcHighSps(), kAvcPps}),
                "256 SPS extensions"},
        Refused{"hevc_vps_of_65536_bytes",
                true,
                {padded(hevcVps(), 0x10000), hevcSps(), hevcPps()},
                "VPS of 65536"},
        Refused{"hevc_sei_of_65536_bytes",
                true,
                {hevcVps(), hevcSps(), hevcPps(), padded({0x4E, 0x01}, 0x10000)},
                "SEI of 65536"},
        Refused{"hevc_65536_pps", true, repeated(hevcPps(), 0x10000, {hevcVps(), hevcSps()}),
                "65536 of one type"},
        Refused{"hevc_eight_sub_layers", true, {hevcVps(), hevcSps(8), hevcPps()}, "8 sub-layers"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct BadRecord {
    const char* name;
    bool hevc;
    Bytes record;
};

class BrokenRecords : public ::testing::TestWithParam<BadRecord> {};

TEST_P(BrokenRecords, FailToParseAndAreRefusedByTheWriter) {
    const BadRecord& c = GetParam();
    auto units = c.hevc ? hevcConfigurationNalUnits(c.record.data(), c.record.size())
                        : avcConfigurationNalUnits(c.record.data(), c.record.size());
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error().code(), kQuickTimeErrorInvalidArgument);

    test::TemporaryDirectory dir;
    auto writer = MovieWriter::create(dir.file("out.mov"), MovieFileType::QuickTime);
    ASSERT_TRUE(writer);
    VideoTrackSettings video;
    video.codec = c.hevc ? VideoCodec::HEVC : VideoCodec::H264;
    // The same bytes now go in as a ready-made record, so addVideoTrack has to reject what the
    // parser rejects.
    video.decoderConfiguration = c.record;
    video.width = 64;
    video.height = 64;
    auto track = (*writer)->addVideoTrack(video);
    if (c.record.size() >= (c.hevc ? 23u : 7u)) {  // shorter ones never look like records
        ASSERT_FALSE(track);
        EXPECT_EQ(track.error().code(), kQuickTimeErrorInvalidArgument);
    }
}

Bytes hevcRecordHead(std::uint8_t arrays) {
    Bytes head(23, 0);
    head[0] = 1;
    head[22] = arrays;
    return head;
}

// In the AVC cases 0xE1 announces one SPS, whose length of 9 meets a single remaining byte; 0xE0
// announces none, and the 3 PPS after it lack the bytes for even one length. In the last HEVC case
// the first array is empty, and the second has no header at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRecords,
    ::testing::Values(
        BadRecord{"avc_empty", false, {}},
        BadRecord{"avc_version_0", false, {0x00, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x00, 0x00}},
        BadRecord{"avc_sps_length_past_end", false, {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x09, 0x67}},
        BadRecord{"avc_pps_count_past_end", false, {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE0, 0x03, 0x00}},
        BadRecord{"avc_no_pps_count", false, {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE0}},
        BadRecord{"hevc_header_only_22_bytes", true, Bytes(22, 1)},
        BadRecord{"hevc_array_past_end", true, join(hevcRecordHead(1), {0xA0, 0x00, 0x01, 0x00, 0x08})},
        BadRecord{"hevc_array_count_past_end", true, join(hevcRecordHead(2), {0xA0, 0x00, 0x00})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ConfigurationRecords, TrailingBytesAfterTheLastArrayAreAccepted) {
    const Bytes record = join(fixtures::avcRecord(), {0x00, 0x00});
    auto units = avcConfigurationNalUnits(record.data(), record.size());
    ASSERT_TRUE(units) << units.error().localizedDescription();
    ASSERT_EQ(units->size(), 2u);
    EXPECT_EQ(units->at(0).size, 4u);
    EXPECT_EQ(units->at(1).size, 2u);
}

TEST(ConfigurationRecords, TheWriterRefusesAnnexBParameterSetsItCannotCarry) {
    test::TemporaryDirectory dir;
    auto writer = MovieWriter::create(dir.file("out.mov"), MovieFileType::MPEG4);
    ASSERT_TRUE(writer);
    VideoTrackSettings video;
    // Annex B bytes instead of a record: the writer has to build the record itself, and the error
    // must come through with the limit in it.
    video.decoderConfiguration = annexB({padded(kAvcBaselineSps, 0x10000), kAvcPps});
    video.width = 64;
    video.height = 64;
    auto track = (*writer)->addVideoTrack(video);
    ASSERT_FALSE(track);
    EXPECT_NE(track.error().localizedDescription().find("65535"), std::string::npos)
        << track.error().localizedDescription();
}

TEST(AnnexB, AccessUnitsLoseTheirParameterSetsAndGainLengths) {
    const Bytes unit = annexB({kAvcBaselineSps, kAvcPps, {0x65, 0x88, 0x84}, {0x41, 0x9A}});
    auto converted = annexBToLengthPrefixed(unit.data(), unit.size(), false);
    ASSERT_TRUE(converted) << converted.error().localizedDescription();
    // The SPS and PPS are gone, and the slices of 3 and 2 bytes each follow a four-byte big-endian
    // length.
    EXPECT_EQ(*converted, (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x41, 0x9A}));
}

}  // namespace
}  // namespace korvane::quicktime
