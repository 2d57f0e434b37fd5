// HEIC / HEIF through libheif (x265 to encode, libde265 to decode). Every libheif handle is owned
// by a unique_ptr with its own release function.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include <libheif/heif.h>

#include "platform/base/Console.h"
#include "platform/base/FourCC.h"
#include "platform/base/MediaKind.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageError.h"
#include "platform/image/heic/HeifExifItem.h"
#include "platform/image/heic/HeifPrimaryView.h"

namespace korvane::heic {
namespace {

// A stateless deleter type keeps the unique_ptr as small as a raw pointer, and unique_ptr does not
// call it on null, so a handle that was never opened needs no test.
struct ContextDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct ImageDeleter {
    void operator()(heif_image* p) const { heif_image_release(p); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
};
struct EncodingOptionsDeleter {
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;
using HeifImagePtr = std::unique_ptr<heif_image, ImageDeleter>;
using EncoderPtr = std::unique_ptr<heif_encoder, EncoderDeleter>;
using EncodingOptionsPtr = std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter>;

// Concurrent first callers wait in call_once until heif_init has returned. Both ways into libheif,
// readContext and encode, call this before they allocate a context.
void initializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { (void)heif_init(nullptr); });
}

// Names the failed step in front of libheif's own text, as in "HEIC: decoding: ...". The fallback
// is needed because building a string from a null pointer is undefined.
Error heifError(ImageErrorCode code, const char* doing, const heif_error& error) {
    return imageError(
        code, std::string("HEIC: ") + doing + ": " + (error.message ? error.message : "unknown error"));
}

bool sniff(std::string_view data) {
    return sniffMediaKind(data) == MediaKind::heif;
}

// libheif's reading of a file: a context over it, or libheif's own words for why not.
struct Reading {
    // Callers test context alone: refusal is filled only when context is null, and openContext
    // quotes it in its own errors.
    ContextPtr context;
    std::string refusal;
};

// A context over `data`, which must outlive it (libheif reads it in place).
Reading readContext(std::string_view data, const ReaderLimits& limits) {
    initializeOnce();
    ContextPtr context(heif_context_alloc());
    if (!context) {
        return {nullptr, "cannot create a context"};
    }
    // The limit is set before the read so that it is already in force while libheif parses the
    // file.
    heif_context_set_maximum_image_size_limit(context.get(), limits.maxDimension);
    heif_error error =
        heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
    if (error.code != heif_error_Ok) {
        // The message is copied into the Reading before the local context is freed on return, so
        // it stays valid even where the text belongs to the context.
        return {nullptr, error.message ? error.message : "unknown error"};
    }
    return {std::move(context), {}};
}

// Passed to primaryImageView as its test of an item's coding. It asks the linked libheif which
// decoders it was built with, so the answer can differ between builds; an item type other than
// hvc1 and av01 gives false.
bool decodable(std::uint32_t itemType) {
    if (itemType == fourCC("hvc1")) {
        return heif_have_decoder_for_format(heif_compression_HEVC) != 0;
    }
    if (itemType == fourCC("av01")) {
        return heif_have_decoder_for_format(heif_compression_AV1) != 0;
    }
    return false;
}

// A context over a file, and the view of it that libheif reads in its place when it refuses the
// file itself. The view outlives the context, which reads it in place.
struct OpenFile {
    // Members are destroyed in reverse order, so view must stay declared before context. It is
    // null when libheif took the file itself, and then the caller's data has to outlive this
    // object instead.
    std::unique_ptr<const std::string> view;
    ContextPtr context;

    heif_context* get() const { return context.get(); }
};

// libheif 1.15 refuses phone photos as a whole (a gain map's auxiliary references, for one); their
// primary image alone, with its tiles, transforms and metadata, is what the photo shows.
Result<OpenFile> openContext(std::string_view data, const ReaderLimits& limits) {
    // The whole file is tried first because only that keeps every image; the view holds the
    // primary image alone, so a file opened through it can list fewer images than it stores.
    Reading whole = readContext(data, limits);
    if (whole.context) {
        return OpenFile{nullptr, std::move(whole.context)};
    }
    // The view's own error code is kept, which relies on primaryImageView reporting ImageErrorCode
    // values, and libheif's first refusal is appended so that both reasons reach the caller.
    auto view = primaryImageView(data, decodable, limits);
    if (!view) {
        return imageError(
            static_cast<ImageErrorCode>(view.error().code()),
            view.error().localizedDescription() + " (libheif refused the whole file: " + whole.refusal + ")");
    }
    // The string moves to its final heap address before the context is made over it. Later moves
    // of OpenFile move only the pointer, whereas a string held by value could take its characters
    // to a new address and leave the context pointing at the old one.
    auto owned = std::make_unique<const std::string>(std::move(*view));
    Reading primary = readContext(*owned, limits);
    if (!primary.context) {
        return imageError(ImageErrorCode::corruptData, "HEIC: libheif refused the file (" + whole.refusal +
                                                           ") and its primary image alone (" +
                                                           primary.refusal + ")");
    }
    return OpenFile{std::move(owned), std::move(primary.context)};
}

// Top-level images, the primary first, as image sources list them.
std::vector<heif_item_id> imageIds(heif_context* context) {
    // A count of zero or less gives an empty list, which openHandle turns into an out-of-range
    // error for whatever index is asked.
    const int count = heif_context_get_number_of_top_level_images(context);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count > 0 ? count : 0));
    if (!ids.empty()) {
        heif_context_get_list_of_top_level_image_IDs(context, ids.data(), count);
    }
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(context, &primary).code == heif_error_Ok) {
        // Swapping puts the primary at index 0 but does not keep the order of the rest: ids 10,
        // 20, 30 with primary 30 become 30, 20, 10. The search starts at 1 because a primary
        // already in front needs no move, and a primary missing from the list changes nothing.
        for (std::size_t i = 1; i < ids.size(); ++i) {
            if (ids[i] == primary) {
                std::swap(ids[0], ids[i]);
            }
        }
    }
    return ids;
}

// The index counts in the order of imageIds, so 0 is the primary image when the file names one
// among its top-level images. The handle is wrapped only after libheif reports success.
Result<HandlePtr> openHandle(heif_context* context, int index) {
    std::vector<heif_item_id> ids = imageIds(context);
    if (index < 0 || static_cast<std::size_t>(index) >= ids.size()) {
        return imageError(
            ImageErrorCode::indexOutOfRange,
            "HEIC: no image " + std::to_string(index) + " (the file has " + std::to_string(ids.size()) + ")");
    }
    heif_image_handle* handle = nullptr;
    heif_error error = heif_context_get_image_handle(context, ids[static_cast<std::size_t>(index)], &handle);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::corruptData, "opening the image", error);
    }
    return HandlePtr(handle);
}

// The context lives only for this call; readInfo and decode open the file again each time, and
// count and index agree because they all go through imageIds.
Result<int> imageCount(std::string_view data, const ReaderLimits& limits) {
    auto context = openContext(data, limits);
    if (!context) {
        return context.error();
    }
    return static_cast<int>(imageIds(context->get()).size());
}

// The Exif item starts with a 4-byte count of bytes to skip to the TIFF header.
std::string exifOf(heif_image_handle* handle) {
    heif_item_id id = 0;
    // There is room for one id, so a picture with several Exif blocks gives the first that libheif
    // lists, and one without gives an empty string.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) {
        return {};
    }
    std::string block(heif_image_handle_get_metadata_size(handle, id), '\0');
    // The size is tested first: a block under 4 bytes has no complete count, and the subtraction
    // below would wrap around.
    if (block.size() < 4 || heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    // A 20-byte block that starts with 00 00 00 06 has 16 bytes after the count; 6 is within them,
    // so the result is the 10 bytes from offset 10. A skip beyond the block gives no EXIF instead
    // of an exception from substr.
    const std::uint64_t skip =
        (std::uint64_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    if (skip > block.size() - 4) {
        return {};
    }
    return block.substr(4 + skip);
}

// Image `index` of the file in `data` (which must outlive it), once its declared size passes the
// limits. The handle goes before the context it came from.
struct OpenImage {
    OpenFile context;
    HandlePtr handle;
};

// The common start of readInfo, decode and copyWithExif. The result owns the context as well as
// the handle, so the handle stays usable for as long as the caller keeps it.
Result<OpenImage> openImage(std::string_view data, int index, const ReaderLimits& limits) {
    auto context = openContext(data, limits);
    if (!context) {
        return context.error();
    }
    auto handle = openHandle(context->get(), index);
    if (!handle) {
        return handle.error();
    }
    // The check uses the size the handle declares, before pixel memory is asked for, so an
    // oversized picture costs no more than parsing.
    Status size = checkDeclaredSize(heif_image_handle_get_width(handle->get()),
                                    heif_image_handle_get_height(handle->get()), limits, "HEIC");
    if (!size) {
        return size.error();
    }
    return OpenImage{std::move(*context), std::move(*handle)};
}

Result<ImageInfo> readInfo(std::string_view data, int index, const ReaderLimits& limits) {
    auto opened = openImage(data, index, limits);
    if (!opened) {
        return opened.error();
    }
    heif_image_handle* handle = opened->handle.get();
    ImageInfo info;
    info.width = heif_image_handle_get_width(handle);
    info.height = heif_image_handle_get_height(handle);
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
    // libheif answers with a number that is not positive when it cannot tell the depth; 8 is
    // reported then.
    info.depth = bits > 0 ? bits : 8;
    info.hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
    info.exif = exifOf(handle);
    // libheif carries out the file's rotation and mirroring itself, both in the size it reports
    // here and in the decoded pixels. The flag says so, because applying the EXIF orientation as
    // well would turn the picture twice.
    info.orientationApplied = true;
    return info;
}

// Divides the three colours by alpha in place, rounding to nearest. At alpha 128 a stored 64
// becomes (64 * 255 + 64) / 128 = 128. A colour larger than its alpha would pass 255, hence the
// min. Alpha 0 has no colour to recover and would divide by zero; alpha 255 changes nothing.
void unpremultiply(std::uint8_t* bgra) {
    const int alpha = bgra[3];
    if (alpha == 0 || alpha == 255) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        bgra[i] = static_cast<std::uint8_t>(std::min(255, (bgra[i] * 255 + alpha / 2) / alpha));
    }
}

Result<DecodedImage> decode(std::string_view data, int index, const ReaderLimits& limits) {
    auto opened = openImage(data, index, limits);
    if (!opened) {
        return opened.error();
    }
    heif_image_handle* handle = opened->handle.get();
    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
    // Asked only when there is alpha; decode's result holds straight alpha, so premultiplied
    // pixels are converted during the copy.
    const bool premultiplied = hasAlpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
    heif_image* decoded = nullptr;
    // Both layouts asked for hold 8 bits a channel, so the copy below can work in bytes even where
    // readInfo reports a deeper picture.
    heif_error error =
        heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::corruptData, "decoding", error);
    }
    HeifImagePtr image(decoded);
    // The size comes from the decoded image, not from the handle, so that the buffer and the loops
    // fit the plane that is read.
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (plane == nullptr) {
        return imageError(ImageErrorCode::corruptData, "HEIC: the decoder gave no pixels");
    }
    auto pixels = PixelBuffer::create(width, height, PixelFormat::BGRA32);
    if (!pixels) {
        return pixels.error();
    }
    const int channels = hasAlpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        // Rows are found through the stride because libheif may pad them: 3 RGB pixels fill 9
        // bytes, yet the next row can start further on.
        const std::uint8_t* in = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* out = (*pixels)->row(y);
        for (int x = 0; x < width; ++x, in += channels, out += 4) {
            // Red and blue change places: RGB bytes 10, 20, 30 are stored as 30, 20, 10, 255.
            // Alpha has to be in out[3] before unpremultiply, which reads it from there.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = hasAlpha ? in[3] : 255;
            if (premultiplied) {
                unpremultiply(out);
            }
        }
    }
    return DecodedImage{*pixels, hasAlpha};
}

// The write callback for heif_writer, where userdata is the output string that encode hands to
// heif_context_write. It appends, so the file may arrive in one piece or several.
heif_error appendToString(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// Byte positions of R, G, B, A in one 32-bit pixel of `pixels`.
struct ChannelOrder {
    int r, g, b, a;
};

// ARGB32 has alpha in byte 0 and red in byte 1. A buffer in another format is read as BGRA, with
// blue in byte 0 and red in byte 2.
ChannelOrder channelOrder(const PixelBuffer& pixels) {
    return pixels.pixelFormat() == PixelFormat::ARGB32 ? ChannelOrder{1, 2, 3, 0} : ChannelOrder{2, 1, 0, 3};
}

using NclxPtr = std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)>;

// What our pictures are: sRGB (BT.709 primaries, the sRGB transfer curve), coded as full-range
// BT.601 YCbCr as JPEG does (makeYcbcrImage converts so; libheif converts RGBA input by this profile).
NclxPtr picturesColours() {
    // Used for the input image in both builders and for the output in encode. The three must
    // agree, or the file would declare a different conversion from the one its pixels went
    // through.
    NclxPtr nclx(heif_nclx_color_profile_alloc(), heif_nclx_color_profile_free);
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    return nclx;
}

// The path for pictures with alpha. It hands RGBA to libheif, which does the YCbCr conversion
// itself and needs the alpha samples next to the colours to code them.
Result<HeifImagePtr> makeRgbaImage(const PixelBuffer& pixels) {
    heif_image* created = nullptr;
    heif_error error = heif_image_create(pixels.width(), pixels.height(), heif_colorspace_RGB,
                                         heif_chroma_interleaved_RGBA, &created);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "creating the image", error);
    }
    HeifImagePtr image(created);
    error = heif_image_add_plane(created, heif_channel_interleaved, pixels.width(), pixels.height(), 8);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "allocating the image", error);
    }
    // libheif converts to YCbCr by the encoding's output profile, but writes the primaries and
    // transfer of the input image's own profile (unspecified without one).
    NclxPtr nclx = picturesColours();
    error = heif_image_set_nclx_color_profile(created, nclx.get());
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "setting the colour profile", error);
    }
    // The plane is written row by row through the stride libheif chose, which can be wider than
    // width * 4.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(created, heif_channel_interleaved, &stride);
    const ChannelOrder order = channelOrder(pixels);
    for (int y = 0; y < pixels.height(); ++y) {
        const std::uint8_t* in = pixels.row(y);
        std::uint8_t* out = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < pixels.width(); ++x, in += 4, out += 4) {
            // For ARGB32 the order is 1, 2, 3, 0, so bytes A R G B come out as R G B A.
            out[0] = in[order.r];
            out[1] = in[order.g];
            out[2] = in[order.b];
            out[3] = in[order.a];
        }
    }
    return image;
}

// Full-range BT.601 in 16.16 fixed point, as JPEG uses.
std::uint8_t lumaOf(int r, int g, int b) {
    // The weights add up to 65536, so white gives exactly 255 and no clamp is needed; 32768 is one
    // half, for rounding. Pure red gives (19595 * 255 + 32768) >> 16 = 76.
    return static_cast<std::uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}

// Chroma needs this, unlike luma: for pure blue the scaled sum rounds to 128, and adding the
// offset of 128 gives 256, one more than a byte holds.
std::uint8_t clampByte(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Opaque pictures go to the encoder as 4:2:0 planes converted here in one integer pass; libheif's
// own RGB conversion is several times slower and the encoder would subsample anyway.
Result<HeifImagePtr> makeYcbcrImage(const PixelBuffer& pixels) {
    const int width = pixels.width();
    const int height = pixels.height();
    // Rounded up so that an odd last column or row still gets a chroma sample: a width of 5 needs
    // 3.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    heif_image* created = nullptr;
    heif_error error = heif_image_create(width, height, heif_colorspace_YCbCr, heif_chroma_420, &created);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "creating the image", error);
    }
    HeifImagePtr image(created);
    for (auto [channel, w, h] :
         {std::tuple{heif_channel_Y, width, height}, std::tuple{heif_channel_Cb, chromaWidth, chromaHeight},
          std::tuple{heif_channel_Cr, chromaWidth, chromaHeight}}) {
        error = heif_image_add_plane(created, channel, w, h, 8);
        if (error.code != heif_error_Ok) {
            return heifError(ImageErrorCode::encodingFailed, "allocating the image", error);
        }
    }
    int yStride = 0, cbStride = 0, crStride = 0;
    std::uint8_t* luma = heif_image_get_plane(created, heif_channel_Y, &yStride);
    std::uint8_t* cb = heif_image_get_plane(created, heif_channel_Cb, &cbStride);
    std::uint8_t* cr = heif_image_get_plane(created, heif_channel_Cr, &crStride);
    const ChannelOrder order = channelOrder(pixels);
    for (int cy = 0; cy < chromaHeight; ++cy) {
        for (int cx = 0; cx < chromaWidth; ++cx) {
            int sumR = 0, sumG = 0, sumB = 0, count = 0;
            // Each chroma sample covers a 2 by 2 block, whose luma is written in the same pass.
            // The min cuts the block at an odd edge: at width 5 the last block has x = 4 alone. A
            // block holds at least one pixel, so count is never zero.
            for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
                for (int x = 2 * cx; x < std::min(2 * cx + 2, width); ++x) {
                    const std::uint8_t* in = pixels.row(y) + static_cast<std::size_t>(x) * 4;
                    luma[static_cast<std::size_t>(y * yStride + x)] =
                        lumaOf(in[order.r], in[order.g], in[order.b]);
                    sumR += in[order.r];
                    sumG += in[order.g];
                    sumB += in[order.b];
                    ++count;
                }
            }
            // Chroma comes from the average colour of the block, rounded down: 10, 10, 11 and 12
            // sum to 43 and give 10.
            const int r = sumR / count, g = sumG / count, b = sumB / count;
            // The weights in each formula add up to zero, so a grey pixel gives exactly 128 in
            // both planes. Pure yellow takes Cb down to 1.
            cb[static_cast<std::size_t>(cy * cbStride + cx)] =
                clampByte(((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128);
            cr[static_cast<std::size_t>(cy * crStride + cx)] =
                clampByte(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
        }
    }
    // This profile has to name the matrix and range of the integer formulas above; if one changes,
    // the other must too, or readers will show shifted colours.
    NclxPtr nclx = picturesColours();
    error = heif_image_set_nclx_color_profile(created, nclx.get());
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "setting the colour profile", error);
    }
    return image;
}

Result<std::string> encode(const PixelBuffer& pixels, bool hasAlpha, const EncodeOptions& options) {
    initializeOnce();
    // hasAlpha decides the path, not the pixels: when it is false, the alpha bytes in the buffer
    // are ignored.
    auto image = hasAlpha ? makeRgbaImage(pixels) : makeYcbcrImage(pixels);
    if (!image) {
        return image.error();
    }
    ContextPtr context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    heif_error error = heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "no HEVC encoder", error);
    }
    EncoderPtr encoder(rawEncoder);
    // Callers give 0 to 1 and libheif takes 0 to 100. Values outside are clamped, and adding 0.5
    // rounds to nearest: 0.856 becomes 86.
    const double quality = options.quality < 0 ? 0 : (options.quality > 1 ? 1 : options.quality);
    heif_encoder_set_lossy_quality(rawEncoder, static_cast<int>(quality * 100 + 0.5));
    heif_encoder_set_logging_level(rawEncoder, libraryMessagesShown() ? 4 : 0);
    // libheif's x265 runs its "slow" preset by default; "medium" measured the same PSNR for 3 %
    // more bytes in half the time on a 1080 × 1920 still (51.79 vs 51.78 dB, 2.8 vs 1.3 s of CPU).
    error = heif_encoder_set_parameter_string(rawEncoder, "preset", "medium");
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "choosing the encoder preset", error);
    }
    EncodingOptionsPtr encodingOptions(heif_encoding_options_alloc());
    encodingOptions->save_alpha_channel = hasAlpha ? 1 : 0;
    // Say in a colr box exactly which conversion was used, so that readers turn it back the same way
    // instead of guessing. libheif leaves the box out by default because iOS 12 could not open files
    // with it; the phones our Live Photos are for are far newer.
    NclxPtr nclx = picturesColours();
    // The options hold a bare pointer to the profile, so nclx has to stay alive until the encoding
    // call has returned.
    encodingOptions->output_nclx_profile = nclx.get();
    encodingOptions->macOS_compatibility_workaround_no_nclx_profile = 0;
    heif_image_handle* rawHandle = nullptr;
    error =
        heif_context_encode_image(context.get(), image->get(), rawEncoder, encodingOptions.get(), &rawHandle);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "encoding", error);
    }
    HandlePtr handle(rawHandle);
    // Metadata is attached to an image handle, so this can only follow the encoding, and it must
    // come before the context is written. The bytes begin at the TIFF header; libheif adds the
    // leading count that exifOf strips.
    if (!options.exif.empty()) {
        error = heif_context_add_exif_metadata(context.get(), rawHandle, options.exif.data(),
                                               static_cast<int>(options.exif.size()));
        if (error.code != heif_error_Ok) {
            return heifError(ImageErrorCode::encodingFailed, "adding EXIF", error);
        }
    }
    std::string output;
    heif_writer writer{1, appendToString};
    error = heif_context_write(context.get(), &writer, &output);
    if (error.code != heif_error_Ok) {
        return heifError(ImageErrorCode::encodingFailed, "writing", error);
    }
    return output;
}

// Changes the EXIF in the file's boxes without decoding or encoding the picture, so its quality
// stays as it was.
Result<std::string> copyWithExif(std::string_view data, int index, std::string_view exif,
                                 const ReaderLimits& limits) {
    auto opened = openImage(data, index, limits);
    if (!opened) {
        return opened.error();
    }
    // Exactly one image is required. As openImage has already accepted the index, that index must
    // be 0, which is why the edited file is read back at 0 below.
    if (imageIds(opened->context.get()).size() != 1) {
        return imageError(ImageErrorCode::unsupported,
                          "HEIC: the file holds more than the one image to keep");
    }
    // With no EXIF to set, a file that has none is returned as an unchanged copy; one that has
    // some is refused, not returned with its old EXIF in place.
    if (exif.empty()) {
        if (heif_image_handle_get_number_of_metadata_blocks(opened->handle.get(), "Exif") > 0) {
            return imageError(ImageErrorCode::unsupported, "HEIC: the box edit cannot take EXIF away");
        }
        return std::string(data);
    }
    auto edited = setExifItem(data, exif, limits);
    if (!edited) {
        return edited.error();
    }
    // The edit is only as good as what a reader makes of it: the image and the new EXIF must be found.
    auto reread = openImage(*edited, 0, limits);
    if (!reread) {
        return reread.error().withContext("HEIC: the file with its new EXIF does not read back");
    }
    // Compared byte for byte from the TIFF header on, so a skip count that went wrong in the edit
    // shows up here as well.
    if (exifOf(reread->handle.get()) != exif) {
        return imageError(ImageErrorCode::encodingFailed,
                          "HEIC: the EXIF set in the file does not read back");
    }
    return edited;
}

}  // namespace

// The functions are bound to ImageCodec's members by position, so their order must follow that
// struct; one entry is left null.
const ImageCodec kCodec{ImageType::heic, "HEIC", sniff,   imageCount,  readInfo,
                        decode,          encode, nullptr, copyWithExif};

}  // namespace korvane::heic
