// The error domain and codes of the photo library and its Live Photo objects. platform/photos.
#pragma once

#include <string>

#include "platform/base/Error.h"

namespace korvane {

inline constexpr const char* kPhotosErrorDomain = "PHPhotosErrorDomain";

enum class PhotosErrorCode : int {
    invalidResource = 3300,  // a resource that is missing, unreadable or does not belong with the others
    notWritable = 3301,      // the library folder cannot be made or written
    catalog = 3302,          // the catalog database failed
    notFound = 3303,         // no asset with the identifier asked for
};

inline Error photosError(PhotosErrorCode code, const std::string& description) {
    return Error(kPhotosErrorDomain, static_cast<int>(code), description);
}

}  // namespace korvane
