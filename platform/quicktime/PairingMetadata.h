// The metadata that pairs a Live Photo movie with its still: the content-identifier item at movie
// level and the still-image-time item of the timed metadata track, with the rules for reading them
// back. platform/quicktime, model layer: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/media/core/Time.h"
#include "platform/quicktime/Metadata.h"

namespace korvane {

inline constexpr const char* kContentIdentifierKey = "com.apple.quicktime.content.identifier";
inline constexpr const char* kStillImageTimeKey = "com.apple.quicktime.still-image-time";
inline constexpr const char* kStillImageTimeIdentifier = "mdta/com.apple.quicktime.still-image-time";

// The movie-level item carrying the identifier: key space "mdta", UTF-8 text. Cannot fail.
MetadataItem makeContentIdentifierItem(const std::string& contentIdentifier);

// The still-image-time item: key space "mdta", int8 value 0.
MetadataItem makeStillImageTimeItem();

// The one specification of the still-image-time track ("mdta/…still-image-time", int8).
MetadataSpecification stillImageTimeSpecification();

// The value of the first item whose key equals the content-identifier key and whose key space is
// "mdta", when that value is text; nothing otherwise (later items are not consulted).
std::optional<std::string> readContentIdentifier(const std::vector<MetadataItem>& items);

// The start of the time range of the first group holding a still-image-time item ("mdta" key
// space); nothing when no group holds one.
std::optional<Time> readStillImageTime(const std::vector<TimedMetadataGroup>& groups);

}  // namespace korvane
