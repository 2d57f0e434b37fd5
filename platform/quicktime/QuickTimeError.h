// The errors of the container layer: one domain, the codes every reader and writer here reports,
// and the helpers that make them. platform/quicktime, byte layer.
#pragma once

#include <string>

#include "platform/base/Error.h"

namespace korvane::quicktime {

// Error domain of everything this module reports.
inline constexpr const char* kQuickTimeErrorDomain = "QuickTime";
enum QuickTimeErrorCode : int {
    kQuickTimeErrorIO = 1,           // the file could not be opened, read or written
    kQuickTimeErrorNotAMovie = 2,    // no ftyp/moov/mdat structure at the start
    kQuickTimeErrorMalformed = 3,    // a box overruns its parent, a table is inconsistent
    kQuickTimeErrorLimit = 4,        // nesting, entry counts or allocation beyond ReaderLimits
    kQuickTimeErrorUnsupported = 5,  // a valid construct this module does not handle
    kQuickTimeErrorInvalidArgument = 6,
    kQuickTimeErrorCancelled = 7,
};

inline Error quickTimeError(int code, const std::string& message) {
    return Error(kQuickTimeErrorDomain, code, message);
}
inline Error malformed(const std::string& message) {
    return quickTimeError(kQuickTimeErrorMalformed, message);
}
inline Error limit(const std::string& message) {
    return quickTimeError(kQuickTimeErrorLimit, message);
}
inline Error invalidArgument(const std::string& message) {
    return quickTimeError(kQuickTimeErrorInvalidArgument, message);
}
// A failed read or write of the file, in this layer's domain, with the system's reason.
inline Error ioError(const Error& cause) {
    return quickTimeError(kQuickTimeErrorIO, cause.localizedDescription());
}

}  // namespace korvane::quicktime
