// The error domain and codes of the image layer. platform/image.
#pragma once

#include <string>

#include "platform/base/Error.h"

namespace korvane {

inline constexpr const char* kImageErrorDomain = "Image";

enum class ImageErrorCode : int {
    unknownFormat = 1,
    corruptData = 2,
    unsupported = 3,
    tooLarge = 4,
    indexOutOfRange = 5,
    encodingFailed = 6,
    badArgument = 7,
    writeFailed = 8,
};

inline Error imageError(ImageErrorCode code, const std::string& description) {
    return Error(kImageErrorDomain, static_cast<int>(code), description);
}

}  // namespace korvane
