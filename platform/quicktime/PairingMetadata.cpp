/*
 * Builds the metadata that ties a movie to its still and scans for it again when a movie is read.
 * Makers and readers share the same key and key-space constants, so an item built here is one its
 * reader will match.
 */
#include "platform/quicktime/PairingMetadata.h"

namespace korvane {

MetadataItem makeContentIdentifierItem(const std::string& contentIdentifier) {
    return MetadataItem{kContentIdentifierKey, kMetadataKeySpaceQuickTimeMetadata, contentIdentifier,
                        kMetadataDataTypeUTF8};
}

MetadataItem makeStillImageTimeItem() {
    return MetadataItem{kStillImageTimeKey, kMetadataKeySpaceQuickTimeMetadata, std::int64_t{0},
                        kMetadataDataTypeInt8};
}

MetadataSpecification stillImageTimeSpecification() {
    return MetadataSpecification{kStillImageTimeIdentifier, kMetadataDataTypeInt8};
}

std::optional<std::string> readContentIdentifier(const std::vector<MetadataItem>& items) {
    for (const auto& item : items) {
        if (item.key != kContentIdentifierKey || item.keySpace != kMetadataKeySpaceQuickTimeMetadata) {
            continue;
        }
        if (const std::string* text = item.stringValue()) {
            return *text;
        }
        // A matching item without text ends the search, so a second identifier further on cannot
        // stand in for it.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Time> readStillImageTime(const std::vector<TimedMetadataGroup>& groups) {
    for (const auto& group : groups) {
        for (const auto& item : group.items) {
            if (item.key == kStillImageTimeKey && item.keySpace == kMetadataKeySpaceQuickTimeMetadata) {
                // The group's time range carries the answer; the item's own value, 0 when built
                // here, is not looked at.
                return group.timeRange.start;
            }
        }
    }
    return std::nullopt;
}

}  // namespace korvane
