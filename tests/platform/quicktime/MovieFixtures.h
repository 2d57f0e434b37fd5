// Small movies made by our writer for the container tests: four H.264-shaped frames with B-frame
// reordering, a still-image-time track and the content identifier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace korvane::quicktime::fixtures {

inline constexpr const char* kIdentifier = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// avcC record bytes (High profile, one SPS, one PPS).
std::vector<std::uint8_t> avcRecord();
// The payload of frame `index` (distinct bytes per frame).
std::vector<std::uint8_t> framePayload(int index);

// Decode order I P B B at 30 fps in timescale 600: decode -20, 0, 20, 40; presentation 0, 60, 20, 40.
inline constexpr std::int64_t kDecodeTimes[4] = {-20, 0, 20, 40};
inline constexpr std::int64_t kPresentationTimes[4] = {0, 60, 20, 40};

// Writes the fixture movie; the still-image-time group starts at 30/600 s and lasts 20/600 s.
Status writeSmallMovie(const std::string& path, bool fastStart);

}  // namespace korvane::quicktime::fixtures
