// What `korvane inspect` shows about a still: its format, size, orientation and the Live Photo
// asset identifier in its Apple maker note. platform/image; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Url.h"

namespace korvane {

struct StillDescription {
    std::string format;  // "JPEG", "PNG", "HEIC"
    int imageCount = 0;
    int pixelWidth = 0;  // as stored
    int pixelHeight = 0;
    int orientation = 1;
    int orientedWidth = 0;  // as displayed
    int orientedHeight = 0;
    std::optional<std::string> assetIdentifier;  // MakerApple "17"
};

// Reads the file's first image without decoding its pixels; an Error naming the file otherwise.
Result<StillDescription> describeStill(const Url& url);

}  // namespace korvane
