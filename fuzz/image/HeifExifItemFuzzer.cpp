// Feeds outside bytes to the HEIF box editors: the one that sets the Exif item without re-encoding,
// and the one that makes a view of the primary image for libheif. Whatever the Exif editor accepts
// must come out as a file it can edit again, ending with the block given; whatever view is made
// must be a file the view builder reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/image/heic/HeifExifItem.h"
#include "platform/image/heic/HeifPrimaryView.h"

namespace {

bool anyType(std::uint32_t) {
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    constexpr std::string_view kTiff("MM\0\x2a\0\0\0\x08\0\0\0\0\0\0", 14);
    constexpr std::string_view kOtherTiff("II\x2a\0\x08\0\0\0\0\0\0\0\0\0", 14);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto edited = heic::setExifItem(bytes, kTiff, {});
    if (edited) {
        auto again = heic::setExifItem(*edited, kOtherTiff, {});
        if (!again || !again->ends_with(kOtherTiff)) {
            std::abort();
        }
    }
    auto view = heic::primaryImageView(bytes, anyType, {});
    if (view && !heic::primaryImageView(*view, anyType, {})) {
        std::abort();
    }
    return 0;
}
