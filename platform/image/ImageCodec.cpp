/*
 * Picks a codec either by a file's leading bytes or by an ImageType, walking one table of the
 * three codecs in both cases. Type identifiers are translated in both directions through a single
 * switch. The size check works on declared numbers alone and yields either success or an Error.
 */
#include "platform/image/ImageCodec.h"

#include "platform/image/ImageError.h"

namespace korvane {

const char* imageTypeIdentifier(ImageType type) {
    switch (type) {
        case ImageType::jpeg:
            return "public.jpeg";
        case ImageType::png:
            return "public.png";
        case ImageType::heic:
            return "public.heic";
    }
    return "";
}

std::optional<ImageType> imageTypeForIdentifier(std::string_view identifier) {
    // Comparing with imageTypeIdentifier keeps both directions on the same strings; a type left
    // out of this list would not be found.
    for (ImageType type : {ImageType::jpeg, ImageType::png, ImageType::heic}) {
        if (identifier == imageTypeIdentifier(type)) {
            return type;
        }
    }
    return std::nullopt;
}

namespace {
// The order is the sniffing order: the first codec that accepts the data wins.
const ImageCodec* const kCodecs[] = {&jpeg::kCodec, &png::kCodec, &heic::kCodec};
}

const ImageCodec* codecForData(std::string_view data) {
    for (const ImageCodec* codec : kCodecs) {
        if (codec->sniff(data)) {
            return codec;
        }
    }
    return nullptr;
}

const ImageCodec& codecForType(ImageType type) {
    for (const ImageCodec* codec : kCodecs) {
        if (codec->type == type) {
            return *codec;
        }
    }
    // Reached when no table entry has the type; a reference cannot be null, so JPEG stands in.
    return jpeg::kCodec;
}

// The limits sit below the media layer, so they repeat the largest side a pixel buffer takes.
static_assert(ReaderLimits{}.maxDimension <= PixelBuffer::kMaxDimension);

Status checkDeclaredSize(std::int64_t width, std::int64_t height, const ReaderLimits& limits,
                         const char* format) {
    if (width <= 0 || height <= 0) {
        return imageError(ImageErrorCode::corruptData, std::string(format) + " declares an empty picture");
    }
    // The sides are tested first, so the product is formed only from sides already within
    // maxDimension. With limits of 100 per side and 5000 pixels, 80 x 80 passes the side tests but
    // fails on 6400 pixels.
    if (width > limits.maxDimension || height > limits.maxDimension || width * height > limits.maxPixels) {
        return imageError(ImageErrorCode::tooLarge,
                          std::string(format) + " picture of " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels is larger than the limit of " +
                              std::to_string(limits.maxPixels) + " pixels, " +
                              std::to_string(limits.maxDimension) + " per side");
    }
    return {};
}

}  // namespace korvane
