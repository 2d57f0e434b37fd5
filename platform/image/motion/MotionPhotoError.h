// The error domain and codes of the Motion Photo reader and writer (platform/image/motion).
#pragma once

#include <string>

#include "platform/base/Error.h"

namespace korvane::motion {

inline constexpr const char* kMotionPhotoErrorDomain = "MotionPhoto";

enum class MotionPhotoErrorCode : int {
    notMotionPhoto = 1,  // a still (or other file) that claims no embedded movie: not a fault
    malformed = 2,       // the XMP, the Samsung trailer or the box structure cannot be trusted
    movieMissing = 3,    // the file says it is a Motion Photo but the movie is not where it says
    unsupported = 4,     // well-formed input this code does not handle
    badArgument = 5,     // the writer was handed something that is not a JPEG or an MP4
};

inline Error motionPhotoError(MotionPhotoErrorCode code, const std::string& description) {
    return Error(kMotionPhotoErrorDomain, static_cast<int>(code), description);
}

}  // namespace korvane::motion
