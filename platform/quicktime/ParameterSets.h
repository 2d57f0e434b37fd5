// H.264 / HEVC decoder configuration records (avcC / hvcC) built from Annex B parameter sets, and
// Annex B access units turned into length-prefixed ones, for encoders whose extradata carries start
// codes. platform/quicktime, byte layer (internal header); pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/Error.h"

namespace korvane::quicktime {

struct NalUnit {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// True when the bytes start with a 3- or 4-byte start code.
bool startsWithStartCode(const std::uint8_t* data, std::size_t size);
// The NAL units between start codes (start codes and trailing zero bytes removed).
std::vector<NalUnit> splitAnnexB(const std::uint8_t* data, std::size_t size);

// An AVCDecoderConfigurationRecord from SPS/PPS NAL units in Annex B form. Fails without an SPS
// and a PPS, on an SPS too short to read, and on what the record cannot carry: a parameter set
// longer than 65535 bytes, more than 31 SPSs or 255 PPSs or SPS extensions.
Result<std::vector<std::uint8_t>> makeAvcConfiguration(const std::uint8_t* annexB, std::size_t size);
// An HEVCDecoderConfigurationRecord from VPS/SPS/PPS (and prefix SEI) NAL units in Annex B form,
// the parameter-set arrays marked complete (only out of band, as 'hvc1' requires). Fails without
// a VPS, an SPS and a PPS, on an SPS too short to read or with more than seven sub-layers, and on
// a NAL unit longer than 65535 bytes or more than 65535 of one type.
Result<std::vector<std::uint8_t>> makeHevcConfiguration(const std::uint8_t* annexB, std::size_t size);

// The parameter sets a decoder configuration record carries, in record order (for avcC: SPSs,
// PPSs, then the High-profile SPS extensions when that tail is present), pointing into `record`;
// a unit may be empty. Fails when the record is not version 1 or a count or length runs past its
// end; bytes after the last array are ignored, as other readers do.
Result<std::vector<NalUnit>> avcConfigurationNalUnits(const std::uint8_t* record, std::size_t size);
Result<std::vector<NalUnit>> hevcConfigurationNalUnits(const std::uint8_t* record, std::size_t size);

// An Annex B access unit as 4-byte length-prefixed NAL units, parameter-set NAL units dropped
// (they live in the configuration record). Fails on a NAL unit of 4 GiB or more.
Result<std::vector<std::uint8_t>> annexBToLengthPrefixed(const std::uint8_t* data, std::size_t size,
                                                         bool hevc);

}  // namespace korvane::quicktime
