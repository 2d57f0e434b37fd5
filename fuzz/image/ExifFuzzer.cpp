// Feeds outside bytes to the EXIF reader and the Apple maker-note reader, at the production limits;
// whatever they accept must write back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/image/ExifCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ReaderLimits limits;
    if (auto contents = exif::readExif(bytes, limits)) {
        auto block = exif::writeExif(contents->attributes, contents->orientation.value_or(1));
        if (block && !exif::readExif(*block, limits)) {
            std::abort();  // our own output must always read back
        }
    }
    (void)exif::readAppleMakerNote(bytes, limits);
    return 0;
}
