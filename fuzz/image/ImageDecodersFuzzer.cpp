// Feeds outside bytes to the image source: sniffing, counting, properties and decoding of every
// format, at the production limits; and to the edit that swaps a file's EXIF while keeping its
// coded picture.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/ImageCodec.h"
#include "platform/image/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    const ReaderLimits limits;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const ImageCodec* codec = codecForData(bytes); codec != nullptr && codec->copyWithExif != nullptr) {
        (void)codec->copyWithExif(bytes, 0, std::string_view("MM\0*\0\0\0\x08\0\0", 10), limits);
    }
    auto source = ImageSource::createWithData(bytes, limits);
    if (!source) {
        return 0;
    }
    for (int index = 0; index < (*source)->count() && index < 2; ++index) {
        (void)(*source)->copyPropertiesAtIndex(index);
        (void)(*source)->createImageAtIndex(index);
    }
    return 0;
}
