// Feeds outside bytes to the image source: sniffing, counting, properties and decoding of every
// format, with the size limit lowered so each run stays quick.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    ImageLimits limits;
    limits.maxPixels = 1 << 20;
    limits.maxDimension = 4096;
    auto source = ImageSource::createWithData(std::string(reinterpret_cast<const char*>(data), size), limits);
    if (!source) {
        return 0;
    }
    for (int index = 0; index < (*source)->count() && index < 2; ++index) {
        (void)(*source)->copyPropertiesAtIndex(index);
        (void)(*source)->createImageAtIndex(index);
    }
    return 0;
}
