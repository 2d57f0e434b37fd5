// Read-only questions about a source movie that the Live Photo generator asks: how many video
// frames it has, where its still-image time lies, which time range the still-image-time sample of
// a new movie covers, and what its picture looks like at a fraction of its duration.
// Live Photo generation; stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/image/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/core/Time.h"

namespace korvane {

// The first video track's frame count: duration in seconds × nominal frame rate (the rate widened
// from 32-bit float), truncated; with `exact`, the number of sample buffers the track holds
// (reads the whole track without decoding). 0 without a readable video track, and when the
// estimate is not finite or beyond 64 bits.
std::int64_t videoFrameCount(const AssetPtr& asset, bool exact);

// The start of the first timed metadata group holding the still-image-time item ("mdta" key
// space) in the first timed-metadata track; nothing without such a track or item.
std::optional<Time> readStillImageTime(const AssetPtr& asset);

// The moment at `fraction` of the duration, in the duration's timescale (fraction × value in
// 32-bit float, truncated): where the still-image time of a new movie starts, and so the frame the
// still of its pair must show. Invalid when the arithmetic gives nothing usable (a duration that
// is not a number, a non-finite fraction, a value beyond 64 bits).
Time timeAtFraction(const AssetPtr& asset, float fraction);

// One frame at `fraction` of the duration, in the duration's timescale: start = timeAtFraction
// and length = value ÷ frameCount in 32-bit float, truncated. A frame count of 0 is
// replaced by the exact count. An invalid range when the arithmetic gives nothing usable (no
// frames, a non-finite fraction, a value beyond 64 bits).
TimeRange stillImageTimeRange(const AssetPtr& asset, float fraction, std::int64_t frameCount);

// The picture at `fraction` of the duration (within 1/100 s), upright. Nothing, after the console
// line "Image generation failed with error …", when no picture can be had.
std::optional<Image> frameImage(const AssetPtr& asset, float fraction);

}  // namespace korvane
