// What the preparation operations share: their own errors (code −1, the message as the
// description) and the file URL of a path. preparation/ (internal).
#pragma once

#include <string>

#include "platform/base/Error.h"

namespace korvane::preparation_detail {

// Domains of the errors the operations make themselves.
inline constexpr const char* kVideoProcessingDomain = "VideoProcessing";
inline constexpr const char* kAccelerateDomain = "Accelerate";
inline constexpr const char* kResizeDomain = "Resize";
inline constexpr const char* kCleanTransformDomain = "Clean Transform";

inline constexpr const char* kVideoTrackNotAvailable = "Video track is not available";

inline Error preparationError(const std::string& domain, const std::string& message) {
    return Error(domain, -1, message);
}

}  // namespace korvane::preparation_detail
