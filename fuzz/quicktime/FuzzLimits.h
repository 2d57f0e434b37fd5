// The reader limits the container fuzz targets read with: low enough that a lying count or size
// shows up as an error quickly rather than as a slow run.
#pragma once

#include "platform/quicktime/BoxReader.h"

namespace korvane::fuzz {

inline quicktime::ReaderLimits containerFuzzLimits() {
    quicktime::ReaderLimits limits;
    limits.maxDepth = 12;
    limits.maxEntriesPerTable = 1 << 16;
    limits.maxTotalAllocation = 16 << 20;
    limits.maxBoxSize = 4 << 20;
    limits.maxSampleSize = 1 << 20;
    return limits;
}

}  // namespace korvane::fuzz
