/*
 * Turns Annex B bytes, where start codes separate NAL units, into decoder configuration records
 * and length-prefixed samples, and lists the units of an existing record. The two builders split
 * the input, sort the units by type, check the counts, decode fields from the first SPS and then
 * write the record; the two record readers walk the same layout with a ByteReader. NalUnit values
 * only point into the caller's buffer, so that buffer must outlive them. A failure part way
 * through drops the output built so far and returns an error.
 */
#include "platform/quicktime/ParameterSets.h"

#include "platform/base/ByteReader.h"
#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/Movie.h"

namespace korvane::quicktime {

namespace {

Error invalidConfiguration(const std::string& message) {
    return Error(kQuickTimeErrorDomain, kQuickTimeErrorInvalidArgument, message);
}

// Reads bits of an RBSP (emulation-prevention bytes already removed). Reads past the end give
// zeros and set failed.
class BitReader {
public:
    explicit BitReader(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool ok() const { return !m_failed; }
    // Takes bits from the top of each byte down: on 0xA0, bits(3) gives binary 101, which is 5. A
    // read that runs out returns 0, not the bits gathered so far, and the position stays at the
    // end, so later reads of one or more bits fail too. A count of 0 returns 0 without failing,
    // and 32 is the most the result can hold.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_position >= m_bytes.size() * 8) {
                m_failed = true;
                return 0;
            }
            const std::uint8_t byte = m_bytes[m_position / 8];
            value = (value << 1) | ((byte >> (7 - m_position % 8)) & 1u);
            ++m_position;
        }
        return value;
    }
    // Stops at the first failed bit, so a long skip over a short SPS ends early.
    void skip(std::size_t count) {
        for (std::size_t i = 0; i < count && ok(); ++i) {
            bits(1);
        }
    }
    // Decodes an unsigned Exp-Golomb number: n zeros, a one, then n more bits, giving 2^n - 1 plus
    // those bits. For 00101, two zeros give 3 and the last two bits add 1, so the result is 4. On
    // truncated input the result may be nonzero, so callers must check ok() before they use it.
    std::uint32_t ue() {
        int zeros = 0;
        while (bits(1) == 0 && ok()) {
            // More than 31 zeros would shift 1u by its full width, which is undefined, and the
            // value would not fit in 32 bits.
            if (++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    bool m_failed = false;
};

// Removes the 0x03 that an encoder inserts after two zero bytes to keep start codes out of the
// payload: 00 00 03 01 becomes 00 00 01. Without this, the bit positions after such a byte would
// be off by eight. `from` passes over leading bytes the caller does not want to decode.
std::vector<std::uint8_t> unescape(const NalUnit& nal, std::size_t from) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::size_t i = from; i < nal.size; ++i) {
        const std::uint8_t byte = nal.data[i];
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// The type is the low five bits of the first byte, so 0x67 is 7, an SPS. The unit must not be
// empty, which splitAnnexB ensures for the units it returns.
int avcType(const NalUnit& nal) {
    return nal.data[0] & 0x1F;
}
// HEVC keeps the type in the six bits above the lowest one: 0x42 shifted right is 33, an SPS.
int hevcType(const NalUnit& nal) {
    return (nal.data[0] >> 1) & 0x3F;
}

// Configuration records give each parameter set a 16-bit length: a longer one cannot be carried,
// and writing its length modulo 2^16 would leave a record that every reader misparses.
Status putNal(ByteWriter& w, const NalUnit& nal, const char* what) {
    if (nal.size > 0xFFFF) {
        return invalidConfiguration(std::string(what) + " of " + std::to_string(nal.size) +
                                    " bytes is longer than a configuration record can hold (65535)");
    }
    w.u16(nal.size);
    w.bytes(nal.data, nal.size);
    return {};
}

// Stops at the first unit that is too long. Units already written stay in the output, so the
// caller must abandon it on failure.
Status putNals(ByteWriter& w, const std::vector<NalUnit>& nals, const char* what) {
    for (const auto& nal : nals) {
        if (Status s = putNal(w, nal, what); !s) {
            return s;
        }
    }
    return {};
}

// `count` length-prefixed NAL units from a record, appended to `out`.
Status readNals(ByteReader& r, std::size_t count, std::vector<NalUnit>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t length = r.u16();
        // The start is taken before the skip moves the cursor, and the unit is kept only once the
        // skip is known to have stayed inside the record.
        const std::uint8_t* start = r.current();
        r.skip(length);
        if (!r.ok()) {
            return invalidConfiguration("a parameter set runs past the end of its configuration record");
        }
        out.push_back(NalUnit{start, length});
    }
    return {};
}

// Decides whether a record has the tail with chroma format, bit depths and SPS extensions. The
// builder and the reader both ask here, so they agree on where a record ends.
bool isAvcHighProfile(std::uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

}  // namespace

bool startsWithStartCode(const std::uint8_t* data, std::size_t size) {
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        return true;
    }
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

std::vector<NalUnit> splitAnnexB(const std::uint8_t* data, std::size_t size) {
    std::vector<NalUnit> units;
    std::size_t i = 0;
    // SIZE_MAX means no start code has been seen yet. It makes both tests in `close` false, so
    // bytes ahead of the first start code are dropped.
    std::size_t start = SIZE_MAX;
    auto close = [&](std::size_t end) {
        // A NAL unit does not end in a zero byte, so zeros here are padding or the first byte of a
        // 4-byte start code. In 00 00 01 67 AA 00 00 00 01 68 the second start code matches at
        // index 6, and trimming index 5 leaves 67 AA. Two start codes in a row leave nothing and
        // add no unit.
        while (end > start && data[end - 1] == 0) {
            --end;
        }
        if (start != SIZE_MAX && end > start) {
            units.push_back(NalUnit{data + start, end - start});
        }
    };
    // Written as an addition because `size - 2` would wrap around for inputs shorter than two
    // bytes.
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            close(i);
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    close(size);
    return units;
}

Result<std::vector<std::uint8_t>> makeAvcConfiguration(const std::uint8_t* annexB, std::size_t size) {
    std::vector<NalUnit> sps, pps, spsExt;
    for (const auto& nal : splitAnnexB(annexB, size)) {
        const int type = avcType(nal);
        if (type == 7) {
            sps.push_back(nal);
        } else if (type == 8) {
            pps.push_back(nal);
        } else if (type == 13) {
            spsExt.push_back(nal);
        }
    }
    // Four bytes are the least an SPS needs here: its header byte and the profile, compatibility
    // and level bytes copied into the record below.
    if (sps.empty() || pps.empty() || sps[0].size < 4) {
        return invalidConfiguration("H.264 parameter sets need one SPS and one PPS");
    }
    // The record counts SPSs in 5 bits and PPSs and SPS extensions in 8.
    if (sps.size() > 31 || pps.size() > 255 || spsExt.size() > 255) {
        return invalidConfiguration(
            "H.264 parameter sets number more than a configuration record can hold (" +
            std::to_string(sps.size()) + " SPS, " + std::to_string(pps.size()) + " PPS, " +
            std::to_string(spsExt.size()) + " SPS extensions)");
    }
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    const std::uint8_t profile = sps[0].data[1];
    w.u8(1);
    w.u8(profile);
    w.u8(sps[0].data[2]);
    w.u8(sps[0].data[3]);
    w.u8(0xFF);  // 4-byte NAL lengths
    // The count shares its byte with three reserved one bits, so a single SPS gives 0xE1.
    w.u8(0xE0 | sps.size());
    if (Status s = putNals(w, sps, "an H.264 SPS"); !s) {
        return s.error();
    }
    w.u8(pps.size());
    if (Status s = putNals(w, pps, "an H.264 PPS"); !s) {
        return s.error();
    }
    // For other profiles the record ends after the PPSs, and any SPS extensions collected above
    // are left out.
    if (isAvcHighProfile(profile)) {
        // Decoding starts at byte 4, past the header and the three bytes already copied.
        BitReader r(unescape(sps[0], 4));
        r.ue();  // seq_parameter_set_id
        const std::uint32_t chroma = r.ue();
        // Chroma format 3 (4:4:4) is followed by one extra flag, which must be consumed for the
        // bit depths to be read from the right place.
        if (chroma == 3) {
            r.bits(1);
        }
        const std::uint32_t lumaDepth = r.ue();
        const std::uint32_t chromaDepth = r.ue();
        // One check after all the reads is enough because a failed read stays recorded. The ranges
        // also keep the values within the 2 and 3 bits they get below, clear of the reserved ones:
        // chroma 1 is written as 0xFD.
        if (!r.ok() || chroma > 3 || lumaDepth > 6 || chromaDepth > 6) {
            return invalidConfiguration("the H.264 SPS cannot be read");
        }
        w.u8(0xFC | chroma);
        w.u8(0xF8 | lumaDepth);
        w.u8(0xF8 | chromaDepth);
        w.u8(spsExt.size());
        if (Status s = putNals(w, spsExt, "an H.264 SPS extension"); !s) {
            return s.error();
        }
    }
    return out;
}

Result<std::vector<std::uint8_t>> makeHevcConfiguration(const std::uint8_t* annexB, std::size_t size) {
    std::vector<NalUnit> arrays[4];  // VPS, SPS, PPS, SEI
    // `arrays`, `types` and `kNames` share one index, so their order must stay the same. It is
    // also the order in which the arrays are written.
    const int types[4] = {32, 33, 34, 39};
    const char* const kNames[4] = {"an HEVC VPS", "an HEVC SPS", "an HEVC PPS", "an HEVC SEI"};
    for (const auto& nal : splitAnnexB(annexB, size)) {
        // The HEVC NAL header takes two bytes, so a shorter unit has no payload.
        if (nal.size < 3) {
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            if (hevcType(nal) == types[k]) {
                arrays[k].push_back(nal);
            }
        }
    }
    if (arrays[0].empty() || arrays[1].empty() || arrays[2].empty()) {
        return invalidConfiguration("HEVC parameter sets need a VPS, an SPS and a PPS");
    }
    for (const auto& array : arrays) {
        if (array.size() > 0xFFFF) {  // counted in 16 bits
            return invalidConfiguration(
                "HEVC parameter sets number more than a configuration record can hold (" +
                std::to_string(array.size()) + " of one type)");
        }
    }
    // Only the first SPS is decoded, from just after its 2-byte header. The fields up to the bit
    // depths have to be read in order, since each position depends on what came before.
    BitReader r(unescape(arrays[1][0], 2));
    r.bits(4);  // sps_video_parameter_set_id
    const std::uint32_t maxSubLayersMinus1 = r.bits(3);
    const std::uint32_t temporalIdNested = r.bits(1);
    const std::uint32_t profileSpaceTierIdc = r.bits(8);
    const std::uint32_t compatibility = r.bits(32);
    // The 48 constraint bits are read in two parts because bits() returns at most 32; they are
    // joined again when written.
    const std::uint64_t constraintHigh = r.bits(16);
    const std::uint64_t constraintLow = r.bits(32);
    const std::uint32_t level = r.bits(8);
    // Seven sub-layers at most; the record keeps their number in 3 bits.
    if (maxSubLayersMinus1 > 6) {
        return invalidConfiguration("the HEVC SPS declares " + std::to_string(maxSubLayersMinus1 + 1) +
                                    " sub-layers");
    }
    std::uint32_t profilePresent = 0, levelPresent = 0;
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent |= r.bits(1) << i;
        levelPresent |= r.bits(1) << i;
    }
    // When there are any sub-layers below the top one, the SPS pads the flag pairs to eight. With
    // two sub-layers, 4 bits were read above and 2 * (8 - 2) = 12 are skipped, 16 in all.
    if (maxSubLayersMinus1 > 0) {
        r.skip(2 * (8 - maxSubLayersMinus1));
    }
    // Sub-layer profiles (88 bits) and levels (8 bits) are present only where flagged. The record
    // has no place for them, but they must be passed over to reach the chroma format.
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        r.skip(((profilePresent >> i) & 1u) ? 88 : 0);
        r.skip(((levelPresent >> i) & 1u) ? 8 : 0);
    }
    r.ue();  // sps_seq_parameter_set_id
    const std::uint32_t chroma = r.ue();
    if (chroma == 3) {
        r.bits(1);
    }
    r.ue();  // width
    r.ue();  // height
    // A set flag means that four cropping offsets follow, ahead of the bit depths.
    if (r.bits(1)) {
        r.ue();
        r.ue();
        r.ue();
        r.ue();
    }
    const std::uint32_t lumaDepth = r.ue();
    const std::uint32_t chromaDepth = r.ue();
    if (!r.ok() || chroma > 3 || lumaDepth > 8 || chromaDepth > 8) {
        return invalidConfiguration("the HEVC SPS cannot be read");
    }
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.u8(1);
    w.u8(profileSpaceTierIdc);
    w.u32(compatibility);
    w.uint((constraintHigh << 32) | constraintLow, 6);
    w.u8(level);
    w.u16(0xF000);
    w.u8(0xFC);
    w.u8(0xFC | chroma);
    w.u8(0xF8 | lumaDepth);
    w.u8(0xF8 | chromaDepth);
    w.u16(0);
    // One sub-layer with nesting gives 8 + 4 + 3 = 0x0F. The low two bits hold the NAL length size
    // minus one, so 3 matches the 4-byte lengths that annexBToLengthPrefixed writes.
    w.u8(((maxSubLayersMinus1 + 1) << 3) | (temporalIdNested << 2) | 3);
    // The count must equal the number of arrays the loop below writes. Only the SEI array can be
    // empty by now, so it is 3 or 4.
    int arrayCount = 0;
    for (const auto& array : arrays) {
        arrayCount += array.empty() ? 0 : 1;
    }
    w.u8(static_cast<std::uint64_t>(arrayCount));
    for (int k = 0; k < 4; ++k) {
        if (arrays[k].empty()) {
            continue;
        }
        // Parameter sets live only here ('hvc1'); SEI may also travel in the stream, so its array
        // is not marked complete.
        w.u8(static_cast<std::uint64_t>((types[k] == 39 ? 0x00 : 0x80) | types[k]));
        w.u16(arrays[k].size());
        if (Status s = putNals(w, arrays[k], kNames[k]); !s) {
            return s.error();
        }
    }
    return out;
}

Result<std::vector<NalUnit>> avcConfigurationNalUnits(const std::uint8_t* record, std::size_t size) {
    ByteReader r(record, size);
    const std::uint8_t version = r.u8();
    const std::uint8_t profile = r.u8();
    r.skip(3);  // compatibility, level, NAL length size
    // The mask removes the reserved upper bits: 0xE1 means one SPS.
    const std::size_t spsCount = r.u8() & 0x1F;
    if (!r.ok() || version != 1) {
        return invalidConfiguration("not an H.264 decoder configuration record");
    }
    std::vector<NalUnit> nals;
    if (Status s = readNals(r, spsCount, nals); !s) {
        return s.error();
    }
    const std::size_t ppsCount = r.u8();
    if (Status s = readNals(r, ppsCount, nals); !s) {
        return s.error();
    }
    // Older writers leave out the High-profile tail; it is read only when present.
    if (isAvcHighProfile(profile) && r.remaining() >= 4) {
        // These three bytes and the extension count are the four the condition asks for; a shorter
        // remainder is taken as no tail.
        r.skip(3);  // chroma format, bit depths
        const std::size_t extensionCount = r.u8();
        if (Status s = readNals(r, extensionCount, nals); !s) {
            return s.error();
        }
    }
    // readNals checks nothing when its count is 0, so a PPS count that itself ran past the end is
    // caught here.
    if (!r.ok()) {
        return invalidConfiguration("the H.264 decoder configuration record is cut short");
    }
    return nals;
}

Result<std::vector<NalUnit>> hevcConfigurationNalUnits(const std::uint8_t* record, std::size_t size) {
    ByteReader r(record, size);
    const std::uint8_t version = r.u8();
    r.skip(21);  // profile, tier, level, formats, frame rate and layer fields
    const std::size_t arrayCount = r.u8();
    if (!r.ok() || version != 1) {
        return invalidConfiguration("not an HEVC decoder configuration record");
    }
    std::vector<NalUnit> nals;
    for (std::size_t i = 0; i < arrayCount; ++i) {
        // The type in the array header is not passed on, so a caller that needs it must take it
        // from the NAL unit's own header.
        r.skip(1);  // completeness and NAL unit type
        const std::size_t count = r.u16();
        // Checked before the count is used, as it may have been read past the end.
        if (!r.ok()) {
            return invalidConfiguration("the HEVC decoder configuration record is cut short");
        }
        if (Status s = readNals(r, count, nals); !s) {
            return s.error();
        }
    }
    return nals;
}

Result<std::vector<std::uint8_t>> annexBToLengthPrefixed(const std::uint8_t* data, std::size_t size,
                                                         bool hevc) {
    std::vector<std::uint8_t> out;
    // A 3-byte start code grows to a 4-byte length, so the output can be slightly larger than the
    // input; the 16 is only room to avoid a reallocation.
    out.reserve(size + 16);
    ByteWriter w(out);
    for (const auto& nal : splitAnnexB(data, size)) {
        const int type = hevc ? hevcType(nal) : avcType(nal);
        const bool parameterSet = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
        // SEI and SPS extension units are kept. Input made up only of parameter sets gives an
        // empty result, not an error.
        if (parameterSet) {
            continue;
        }
        if (nal.size > 0xFFFFFFFFu) {
            return invalidConfiguration("a NAL unit of " + std::to_string(nal.size) +
                                        " bytes is longer than a 4-byte length can state");
        }
        w.u32(nal.size);
        w.bytes(nal.data, nal.size);
    }
    return out;
}

}  // namespace korvane::quicktime
