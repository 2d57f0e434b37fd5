// PNG through libpng. As with libjpeg, libpng leaves on errors through longjmp, so the state
// that must survive lives on the heap and C++ temporaries stay out of the libpng call span.
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "platform/base/MediaKind.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageError.h"

namespace korvane::png {
namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 16 * 1024 * 1024;
constexpr png_uint_32 kMaxAncillaryChunks = 256;
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// What one read needs, in one heap object: a longjmp runs no destructors on its way, but the
// unique_ptr in the function that called setjmp still frees this. libpng holds its address for
// errors and input, so it must not move. `data` is a view, so the caller's bytes must outlive it;
// `rows` point into `pixels`.
struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view data;
    std::size_t position = 0;
    char message[256] = {};
    PixelBufferPtr pixels;
    std::vector<png_bytep> rows;
    ~ReadState() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
};

void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    // The copy stops one short of the zero-filled buffer's end, so a long message stays
    // terminated. libpng does not allow an error handler to return, hence the jump to the caller's
    // setjmp.
    std::strncpy(state->message, message, sizeof(state->message) - 1);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // position never passes data.size(), so the subtraction cannot wrap. png_error does not
    // return, so the copy below runs only when enough bytes are left.
    if (length > state->data.size() - state->position) {
        png_error(png, "the file ends early");
    }
    std::memcpy(out, state->data.data() + state->position, length);
    state->position += length;
}

// libpng allocates some metadata chunks (eXIf) at their declared length before reading them,
// so a header claiming gigabytes would cost gigabytes. Walking the chunk headers first refuses
// any chunk that runs past the end of the file.
Status checkChunkLayout(std::string_view data) {
    std::size_t at = sizeof(kSignature);
    while (at + 8 <= data.size()) {
        const auto* header = reinterpret_cast<const unsigned char*>(data.data() + at);
        const std::uint64_t length =
            (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        const std::string type(data.substr(at + 4, 4));
        // Four bytes of CRC must follow the data. The first test keeps the second one's
        // subtraction from wrapping.
        if (length > data.size() - at - 8 || data.size() - at - 8 - length < 4) {
            return imageError(ImageErrorCode::corruptData, "PNG: chunk " + type + " of " +
                                                               std::to_string(length) +
                                                               " bytes runs past the end of the file");
        }
        if (type == "IEND") {
            return {};
        }
        // Length, type and CRC make 12 bytes: an IHDR of 13 bytes at offset 8 puts the next chunk
        // at 8 + 12 + 13 = 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    return imageError(ImageErrorCode::corruptData, "PNG: the file ends before its IEND chunk");
}

bool sniff(std::string_view data) {
    return sniffMediaKind(data) == MediaKind::png;
}

Result<int> imageCount(std::string_view, const ReaderLimits&) {
    return 1;
}

// A reader over `data` for its one image, once the chunk layout holds up; the header is not read
// yet. Fails for any other index or when libpng cannot even allocate its structures.
Result<std::unique_ptr<ReadState>> openReader(std::string_view data, int index) {
    if (index != 0) {
        return imageError(ImageErrorCode::indexOutOfRange, "a PNG file has one image");
    }
    if (Status layout = checkChunkLayout(data); !layout) {
        return layout.error();
    }
    auto state = std::make_unique<ReadState>();
    state->data = data;
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), onError, onWarning);
    if (state->png != nullptr) {
        state->info = png_create_info_struct(state->png);
    }
    // info is also null when png is, so one test covers both allocations; ReadState's destructor
    // frees whatever was made.
    if (state->info == nullptr) {
        return imageError(ImageErrorCode::corruptData, "PNG: cannot create a reader");
    }
    png_set_read_fn(state->png, state.get(), readFromMemory);
    // Our own size check runs right after the header with a clearer message; libpng's only has
    // to stop headers beyond what PNG allows at all.
    png_set_user_limits(state->png, 0x7FFFFFFF, 0x7FFFFFFF);
    // A metadata chunk may declare gigabytes; libpng would allocate them before reading.
    png_set_chunk_malloc_max(state->png, kMaxChunkBytes);
    png_set_chunk_cache_max(state->png, kMaxAncillaryChunks);
    return state;
}

std::string exifOf(png_structp png, png_infop info) {
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &size, &exif) == 0 || exif == nullptr) {
        return {};
    }
    // Copied, because the buffer belongs to the info struct and goes when the reader is destroyed.
    return std::string(reinterpret_cast<const char*>(exif), size);
}

// Describes the image as stored, so decode calls it before requestBgra changes the info to the
// output layout. A tRNS chunk counts as alpha, even for a palette image, which has no alpha
// channel of its own.
bool colorTypeHasAlpha(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    return (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
}

Error readError(const ReadState& state, const char* doing) {
    return imageError(ImageErrorCode::corruptData, std::string("PNG: ") + doing + ": " + state.message);
}

Result<ImageInfo> readInfo(std::string_view data, int index, const ReaderLimits& limits) {
    auto reader = openReader(data, index);
    if (!reader) {
        return reader.error();
    }
    ReadState* state = reader->get();
    // Must be in place before the first libpng call that can fail. `state` is assigned earlier and
    // not changed afterwards, so it still holds its value when a jump lands here.
    if (setjmp(png_jmpbuf(state->png))) {
        return readError(*state, "reading the header");
    }
    png_read_info(state->png, state->info);
    ImageInfo info;
    // The user limits set in openReader keep both sides at or below 0x7FFFFFFF, so they fit an
    // int.
    info.width = static_cast<int>(png_get_image_width(state->png, state->info));
    info.height = static_cast<int>(png_get_image_height(state->png, state->info));
    info.depth = png_get_bit_depth(state->png, state->info);
    info.hasAlpha = colorTypeHasAlpha(state->png, state->info);
    info.exif = exifOf(state->png, state->info);
    Status size = checkDeclaredSize(info.width, info.height, limits, "PNG");
    if (!size) {
        return size.error();
    }
    return info;
}

// Every layout libpng can read becomes 8-bit B G R A.
void requestBgra(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    // 16-bit samples lose their low byte and smaller ones get a byte each, so every sample ends up
    // 8 bits wide.
    png_set_strip_16(png);
    png_set_packing(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    // png_set_packing only spreads small samples out; this scales them, so that the 2-bit value 3
    // becomes 255.
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    // Adds an opaque fourth byte only where there is no alpha: red 10, green 20, blue 30 is stored
    // as 30 20 10 255.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Has to come last, as it applies the requests above to the info struct and the row layout.
    png_read_update_info(png, info);
}

Result<DecodedImage> decode(std::string_view data, int index, const ReaderLimits& limits) {
    auto reader = openReader(data, index);
    if (!reader) {
        return reader.error();
    }
    ReadState* state = reader->get();
    if (setjmp(png_jmpbuf(state->png))) {
        return readError(*state, "decoding");
    }
    png_read_info(state->png, state->info);
    const bool hasAlpha = colorTypeHasAlpha(state->png, state->info);
    {
        // The block ends the lives of `size` and `pixels` before the reading below, which may
        // jump; the buffer lives on in state->pixels. The declared size is checked before memory
        // is allocated for it.
        Status size = checkDeclaredSize(png_get_image_width(state->png, state->info),
                                        png_get_image_height(state->png, state->info), limits, "PNG");
        if (!size) {
            return size.error();
        }
        auto pixels = PixelBuffer::create(static_cast<int>(png_get_image_width(state->png, state->info)),
                                          static_cast<int>(png_get_image_height(state->png, state->info)),
                                          PixelFormat::BGRA32);
        if (!pixels) {
            return pixels.error();
        }
        state->pixels = *pixels;
        for (int y = 0; y < state->pixels->height(); ++y) {
            state->rows.push_back(state->pixels->row(y));
        }
    }
    requestBgra(state->png, state->info);
    png_read_image(state->png, state->rows.data());
    // Reads on to IEND, so an error after the pixels still fails the decode.
    png_read_end(state->png, nullptr);
    return DecodedImage{state->pixels, hasAlpha};
}

// The writing counterpart of ReadState; here `rows` point into the caller's pixels, which it does
// not own.
struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string output;
    char message[256] = {};
    std::vector<png_bytep> rows;
    ~WriteState() {
        if (png != nullptr) {
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        }
    }
};

void onWriteError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::strncpy(state->message, message, sizeof(state->message) - 1);
    png_longjmp(png, 1);
}

void writeToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->output.append(reinterpret_cast<const char*>(data), length);
}

// Memory needs no flush, but a null function would make libpng fall back on its own, which expects
// a FILE.
void flushNothing(png_structp) {}

Result<std::string> encode(const PixelBuffer& pixels, bool hasAlpha, const EncodeOptions& options) {
    auto state = std::make_unique<WriteState>();
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), onWriteError, onWarning);
    if (state->png != nullptr) {
        state->info = png_create_info_struct(state->png);
    }
    if (state->info == nullptr) {
        return imageError(ImageErrorCode::encodingFailed, "PNG: cannot create a writer");
    }
    for (int y = 0; y < pixels.height(); ++y) {
        // libpng's row type is not const, but it transforms a copy of each row, so the caller's
        // pixels stay as they are.
        state->rows.push_back(const_cast<png_bytep>(pixels.row(y)));
    }
    // A copy, because png_set_eXIf_1 wants non-const bytes; made before setjmp so that a jump
    // cannot skip its destructor.
    std::vector<png_byte> exif(options.exif.begin(), options.exif.end());
    if (setjmp(png_jmpbuf(state->png))) {
        return imageError(ImageErrorCode::encodingFailed, std::string("PNG: encoding: ") + state->message);
    }
    png_set_write_fn(state->png, state.get(), writeToMemory, flushNothing);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(pixels.width()),
                 static_cast<png_uint_32>(pixels.height()), 8,
                 hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Device RGB is sRGB here; saying so lets viewers show the colours unchanged.
    png_set_sRGB_gAMA_and_cHRM(state->png, state->info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!exif.empty()) {
        png_set_eXIf_1(state->png, state->info, static_cast<png_uint_32>(exif.size()), exif.data());
    }
    png_write_info(state->png, state->info);
    // The transforms come after png_write_info, since png_set_filler goes by the colour type that
    // call has set. They turn the buffer's byte order into the R G B (A) of the file.
    const bool argb = pixels.pixelFormat() == PixelFormat::ARGB32;
    if (argb) {
        png_set_swap_alpha(state->png);
    } else {
        png_set_bgr(state->png);
    }
    if (!hasAlpha) {
        // When writing, a filler removes the fourth byte and its value is ignored: 30 20 10 255 in
        // a B G R A buffer becomes 10 20 30.
        png_set_filler(state->png, 0, argb ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
    }
    png_write_image(state->png, state->rows.data());
    png_write_end(state->png, nullptr);
    return std::move(state->output);
}

}  // namespace

// The functions above have internal linkage, so other files reach them through this table.
const ImageCodec kCodec{ImageType::png, "PNG", sniff, imageCount, readInfo, decode, encode};

}  // namespace korvane::png
