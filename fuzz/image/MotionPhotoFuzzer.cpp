// Feeds outside bytes to the Motion Photo reader: whatever it accepts must give ranges inside the
// file, a movie starting with `ftyp`, and, for a JPEG, a still and movie that the writer joins into
// a file the reader takes apart into the same movie again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/image/motion/MotionPhoto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane::motion;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto photo = readMotionPhoto(bytes);
    if (!photo) {
        return 0;
    }
    if (photo->movie.end() > size || photo->still.end() > photo->movie.offset ||
        bytes.substr(static_cast<std::size_t>(photo->movie.offset) + 4, 4) != "ftyp") {
        std::abort();
    }
    if (photo->layout == MotionPhotoLayout::heicMpvd) {
        return 0;
    }
    const std::string_view movie = photo->movie.of(bytes);
    auto written =
        writeMotionPhoto(photo->still.of(bytes), movie, photo->presentationTimestampUs.value_or(0));
    if (!written) {
        return 0;
    }
    auto again = readMotionPhoto(*written);
    if (!again || again->movie.of(*written) != movie) {
        std::abort();  // our own Motion Photo must read back
    }
    return 0;
}
