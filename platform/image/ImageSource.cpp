/*
 * Opens an image file held in memory and reads properties or pixels from it on request. Creation
 * picks the codec by the bytes and counts the images; later calls hand the same data and limits
 * back to that codec. Making an image starts by reading its properties, which checks the index and
 * supplies both the size for choosing a decoder and the orientation.
 */
#include "platform/image/ImageSource.h"

#include "platform/base/FileManager.h"
#include "platform/base/MediaKind.h"
#include "platform/image/ExifCodec.h"
#include "platform/image/ImageError.h"

namespace korvane {

Result<ImageSourcePtr> ImageSource::createWithData(std::string data, const ReaderLimits& limits) {
    const ImageCodec* codec = codecForData(data);
    if (codec == nullptr) {
        return imageError(ImageErrorCode::unknownFormat,
                          "not a JPEG, PNG or HEIC image (" + std::to_string(data.size()) + " bytes)");
    }
    // Data with the right first bytes but no readable image count fails here, before a source
    // exists.
    auto count = codec->imageCount(data, limits);
    if (!count) {
        return count.error();
    }
    return ImageSourcePtr(new ImageSource(std::move(data), codec, *count, limits));
}

Result<ImageSourcePtr> ImageSource::createWithURL(const Url& url, const ReaderLimits& limits) {
    // A movie offered as a still is told by its first bytes, not after reading all of it.
    auto kind = sniffMediaKind(url);
    // A failed sniff is not final: the file is then read and createWithData decides.
    if (kind && *kind != MediaKind::jpeg && *kind != MediaKind::png && *kind != MediaKind::heif) {
        return imageError(ImageErrorCode::unknownFormat, "not a JPEG, PNG or HEIC image")
            .withContext(url.path());
    }
    auto data = FileManager::readContents(url);
    if (!data) {
        return data.error();
    }
    auto source = createWithData(std::move(*data), limits);
    if (!source) {
        // createWithData sees only bytes, so the path is added to its error here.
        return source.error().withContext(url.path());
    }
    return source;
}

Result<Image> ImageSource::createImageAtIndex(int index) const {
    // For a picture with sides within kMaxDimension neither minimum is below the stored size, so
    // this takes the full decode.
    return createImageAtIndex(index, PixelBuffer::kMaxDimension, PixelBuffer::kMaxDimension);
}

Result<Image> ImageSource::createImageAtIndex(int index, int minimumWidth, int minimumHeight) const {
    auto properties = copyPropertiesAtIndex(index);
    if (!properties) {
        return properties.error();
    }
    // One minimum below its stored side is enough: for 4032 x 3024, a minimum of 1024 x 768 asks
    // for a reduced decode and 5000 x 4000 does not. The comparison uses stored sides, so for
    // orientations 5 to 8 the caller must swap display width and height.
    const bool reduced = m_codec->decodeReduced != nullptr &&
                         (minimumWidth < properties->pixelWidth || minimumHeight < properties->pixelHeight);
    auto decoded = reduced ? m_codec->decodeReduced(m_data, index, minimumWidth, minimumHeight, m_limits)
                           : m_codec->decode(m_data, index, m_limits);
    if (!decoded) {
        return decoded.error();
    }
    // The orientation is passed along with the decoded pixels, not applied to them here.
    return Image::withBitmap(decoded->pixels, decoded->hasAlpha, 1, properties->orientation);
}

Result<ImageProperties> ImageSource::copyPropertiesAtIndex(int index) const {
    // Checked before the codec is called, so readInfo gets only indexes from 0 to m_count - 1.
    if (index < 0 || index >= m_count) {
        return imageError(ImageErrorCode::indexOutOfRange,
                          "no image " + std::to_string(index) + " in a source of " + std::to_string(m_count));
    }
    auto info = m_codec->readInfo(m_data, index, m_limits);
    if (!info) {
        return info.error();
    }
    ImageProperties properties;
    properties.pixelWidth = info->width;
    properties.pixelHeight = info->height;
    properties.depth = info->depth;
    properties.hasAlpha = info->hasAlpha;
    if (info->exif.empty()) {
        return properties;
    }
    auto exif = exif::readExif(info->exif, m_limits);
    // Unreadable EXIF does not fail the picture: size, depth and alpha are returned with
    // orientation 1 and no attributes.
    if (!exif) {
        return properties;
    }
    properties.attributes = std::move(exif->attributes);
    // A block without an orientation counts as 1. EXIF 6 stays 6 unless the decoder has already
    // turned the pixels, which gives 1; out-of-range values such as 0 or 9 also give 1.
    const int orientation = exif->orientation.value_or(1);
    // A container that already turned the pixels upright leaves nothing for EXIF to do.
    properties.orientation =
        !info->orientationApplied && orientation >= 1 && orientation <= 8 ? orientation : 1;
    return properties;
}

}  // namespace korvane
