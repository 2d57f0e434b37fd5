/*
 * Searches an asset's first metadata track in reading order and stops at the first group a
 * predicate accepts. The still-image lookup is the same search with a fixed predicate.
 */
#include "platform/media/TimedMetadata.h"

#include "platform/media/AssetReader.h"
#include "platform/quicktime/PairingMetadata.h"

namespace korvane {

std::optional<TimedMetadataGroup> firstTimedMetadataGroup(
    const AssetPtr& asset, const std::function<bool(const TimedMetadataGroup&)>& matches) {
    auto reader = AssetReader::make(asset);
    auto tracks = asset->tracksWithMediaType(MediaType::Metadata);
    if (!reader || tracks.empty()) {
        return std::nullopt;
    }
    // The output is attached before reading starts, and the loop below then pulls from it.
    auto output = AssetReaderTrackOutput::make(tracks.front(), std::nullopt);
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) {
        return std::nullopt;
    }
    std::optional<TimedMetadataGroup> found;
    while (SampleBufferPtr buffer = output->copyNextSampleBuffer()) {
        if (buffer->numSamples() == 0) {
            continue;
        }
        // A sample that yields no group is passed over and the search goes on.
        if (auto group = buffer->timedMetadataGroup(); group && matches(*group)) {
            found = std::move(group);
            break;
        }
    }
    (*reader)->cancelReading();
    return found;
}

std::optional<Time> stillImageTimeOfAsset(const AssetPtr& asset) {
    auto group = firstTimedMetadataGroup(asset, [](const TimedMetadataGroup& candidate) {
        // Only the item's presence counts here; the time returned is the start of the group's
        // range.
        return readStillImageTime(std::vector<TimedMetadataGroup>{candidate}).has_value();
    });
    return group ? std::optional<Time>(group->timeRange.start) : std::nullopt;
}

}  // namespace korvane
