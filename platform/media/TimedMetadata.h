// Reading timed metadata groups out of an asset's first timed-metadata track. platform/media.
#pragma once

#include <functional>
#include <optional>

#include "platform/media/Asset.h"

namespace korvane {

// The first group (samples that hold no items skipped) of the asset's first timed-metadata
// track that `matches`, reading no further than it; nothing without such a track or group, or
// when the track cannot be read. Blocks; safe from any thread.
std::optional<TimedMetadataGroup> firstTimedMetadataGroup(
    const AssetPtr& asset, const std::function<bool(const TimedMetadataGroup&)>& matches);

// The start of the first group holding the still-image-time item ("mdta" key space): when a
// Live Photo's movie shows its still.
std::optional<Time> stillImageTimeOfAsset(const AssetPtr& asset);

}  // namespace korvane
