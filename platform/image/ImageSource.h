// An image source: encoded bytes from a file or memory, the count of images they hold, each image
// and its properties (fixed fields plus the TIFF, Exif, GPS and MakerApple attributes). The format
// is sniffed from the bytes. platform/image. Immutable once made; safe to share across threads.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"
#include "platform/base/Url.h"
#include "platform/image/Image.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageProperties.h"

namespace korvane {

class ImageSource;
using ImageSourcePtr = std::shared_ptr<const ImageSource>;

class ImageSource {
public:
    // An Error when the bytes are not JPEG, PNG or HEIC, or the container cannot be opened.
    static Result<ImageSourcePtr> createWithData(std::string data,
                                                 const ReaderLimits& limits = ReaderLimits{});
    static Result<ImageSourcePtr> createWithURL(const Url& url, const ReaderLimits& limits = ReaderLimits{});

    ImageType type() const { return m_codec->type; }
    const char* typeIdentifier() const { return imageTypeIdentifier(m_codec->type); }
    int count() const { return m_count; }
    const std::string& data() const { return m_data; }
    // The limits the source was made with, which whatever reads its data again should keep.
    const ReaderLimits& limits() const { return m_limits; }

    // The image's bitmap with its orientation (unapplied, as stored); an Error for a bad index,
    // a picture beyond the limits or undecodable data.
    Result<Image> createImageAtIndex(int index) const;
    // The same picture decoded at a reduced size where the format makes that cheap (JPEG, by
    // eighths), never smaller than the minimum in stored pixels; the full size otherwise.
    Result<Image> createImageAtIndex(int index, int minimumWidth, int minimumHeight) const;
    // Properties without decoding pixels. A damaged EXIF block leaves the attributes out; the
    // picture's own fields still come back.
    Result<ImageProperties> copyPropertiesAtIndex(int index) const;

private:
    ImageSource(std::string data, const ImageCodec* codec, int count, ReaderLimits limits)
        : m_data(std::move(data)), m_codec(codec), m_count(count), m_limits(limits) {}

    std::string m_data;
    const ImageCodec* m_codec;
    int m_count;
    ReaderLimits m_limits;
};

}  // namespace korvane
