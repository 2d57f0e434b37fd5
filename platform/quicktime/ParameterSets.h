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
// and a PPS, or on an SPS too short to read.
Result<std::vector<std::uint8_t>> makeAvcConfiguration(const std::uint8_t* annexB, std::size_t size);
// An HEVCDecoderConfigurationRecord from VPS/SPS/PPS (and prefix SEI) NAL units in Annex B form,
// the parameter-set arrays marked complete (only out of band, as 'hvc1' requires).
Result<std::vector<std::uint8_t>> makeHevcConfiguration(const std::uint8_t* annexB, std::size_t size);

// An Annex B access unit as 4-byte length-prefixed NAL units, parameter-set NAL units dropped
// (they live in the configuration record).
std::vector<std::uint8_t> annexBToLengthPrefixed(const std::uint8_t* data, std::size_t size, bool hevc);

}  // namespace korvane::quicktime
