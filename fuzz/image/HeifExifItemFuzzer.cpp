// Feeds outside bytes to the HEIF box editor that adds an Exif item without re-encoding: whatever
// it accepts must come out as a file it recognises as already carrying Exif.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/image/heic/HeifExifItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    constexpr std::string_view kTiff("MM\0\x2a\0\0\0\x08\0\0\0\0\0\0", 14);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto edited = heic::setExifItem(bytes, kTiff);
    if (edited && heic::setExifItem(*edited, kTiff)) {
        std::abort();  // our own edit must be seen as carrying an Exif item
    }
    return 0;
}
