/*
 * Hands out one shared, read-only set of the default limits.
 */
#include "platform/image/ImageLimits.h"

namespace korvane {

const ImageLimits& ImageLimits::defaults() {
    static const ImageLimits limits;
    return limits;
}

}  // namespace korvane
