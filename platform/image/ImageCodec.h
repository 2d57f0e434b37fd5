// The image format plugins (JPEG, PNG, HEIC) behind one small surface, listed once and chosen by
// sniffing magic bytes, never by a file's extension. platform/image. Every function is pure over
// its arguments and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane {

enum class ImageType { jpeg, png, heic };

// "public.jpeg", "public.png", "public.heic": the type identifiers destinations are made with.
const char* imageTypeIdentifier(ImageType type);
// The type for "public.jpeg", "public.png" or "public.heic"; nothing for any other identifier.
std::optional<ImageType> imageTypeForIdentifier(std::string_view identifier);

// What a file says about one image without decoding its pixels.
struct ImageInfo {
    int width = 0;  // pixels, as the decoder will deliver them
    int height = 0;
    int depth = 8;
    bool hasAlpha = false;
    std::string exif;  // TIFF-structured block (from "MM"/"II"), or empty
    // Whether the decoder already applied the container's orientation (HEIF irot/imir).
    bool orientationApplied = false;
};

struct DecodedImage {
    PixelBufferPtr pixels;  // BGRA32, straight (not premultiplied) alpha; 255 when opaque
    bool hasAlpha = false;
};

struct EncodeOptions {
    double quality = 0.8;  // 0..1, lossy formats only
    std::string exif;      // TIFF-structured block to embed, or empty
};

struct ImageCodec {
    ImageType type;
    const char* name;
    bool (*sniff)(std::string_view data);
    Result<int> (*imageCount)(std::string_view data, const ReaderLimits& limits);
    Result<ImageInfo> (*readInfo)(std::string_view data, int index, const ReaderLimits& limits);
    Result<DecodedImage> (*decode)(std::string_view data, int index, const ReaderLimits& limits);
    // `pixels` is BGRA32 or ARGB32; its alpha is written only when `hasAlpha`.
    Result<std::string> (*encode)(const PixelBuffer& pixels, bool hasAlpha, const EncodeOptions& options);
    // Decodes at a reduced size no smaller than the minimum (stored orientation), where the
    // format can do that cheaply; null when it cannot (decode serves instead).
    Result<DecodedImage> (*decodeReduced)(std::string_view data, int index, int minimumWidth,
                                          int minimumHeight, const ReaderLimits& limits) = nullptr;
    // The file in `data` with image `index`, as coded, and all it holds besides kept byte for byte,
    // and `exif` (a TIFF-structured block; empty for none) as that image's EXIF, replacing any it
    // had (XMP stays); null where the format cannot do that. An Error when this file cannot take it
    // (other images, several Exif items for the image, EXIF to be taken away, a layout the edit does
    // not handle): encoding the decoded picture afresh serves then.
    Result<std::string> (*copyWithExif)(std::string_view data, int index, std::string_view exif,
                                        const ReaderLimits& limits) = nullptr;
};

// The codec whose magic bytes `data` starts with, or nullptr.
const ImageCodec* codecForData(std::string_view data);
const ImageCodec& codecForType(ImageType type);

// Refuses a declared size beyond the limits before anything is allocated for it.
Status checkDeclaredSize(std::int64_t width, std::int64_t height, const ReaderLimits& limits,
                         const char* format);

namespace jpeg {
extern const ImageCodec kCodec;
}
namespace png {
extern const ImageCodec kCodec;
}
namespace heic {
extern const ImageCodec kCodec;
}

}  // namespace korvane
