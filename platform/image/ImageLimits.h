// Limits on what a picture or its metadata may declare, checked before anything large is
// allocated. platform/image. Plain data: callers (fuzzers, tests) may lower them.
#pragma once

#include <cstdint>

#include "platform/media/core/PixelBuffer.h"

namespace korvane {

struct ImageLimits {
    // About 200 megapixels: far beyond any phone camera, and still a bounded allocation.
    std::int64_t maxPixels = 200'000'000;
    // Each side must also fit a PixelBuffer.
    int maxDimension = PixelBuffer::kMaxDimension;
    // EXIF: entries per IFD and IFDs per block; a loop or a flood of entries stops here.
    int maxIfdEntries = 1000;
    int maxIfds = 16;

    static const ImageLimits& defaults();
};

}  // namespace korvane
