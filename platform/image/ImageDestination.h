// An image destination: a file of one type (JPEG, PNG, HEIC) with a declared image count; images
// are added with properties, written back as EXIF (APP1 in JPEG, the Exif item in HEIC, eXIf in
// PNG) with the MakerApple dictionary as an Apple maker note; finalize writes the file so that it
// appears whole or not at all. platform/image. Not thread-safe: one owner at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/image/Image.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"

namespace korvane {

class ImageDestination;
using ImageDestinationPtr = std::shared_ptr<ImageDestination>;

class ImageDestination {
public:
    // One image per file. An Error, and nothing on disk, when the URL is not a file URL, its folder
    // does not exist, or `count` is not 1.
    static Result<ImageDestinationPtr> createWithURL(const Url& url, ImageType type, int count);

    // Encodes `image` with `properties` (orientation and attributes). For PNG and HEIC the pixels
    // are turned upright and orientation 1 is written, since their readers apply it differently.
    Status addImage(const Image& image, const ImageProperties& properties);
    // Image `index` of `source` with the source's properties, each namespace present in
    // `properties` replacing the source's dictionary of that namespace, and its orientation. When
    // only metadata changes and the format allows it (a JPEG source into a JPEG destination, its
    // Exif segment swapped; a HEIC source into a HEIC destination, upright, its own Exif item
    // replaced and its XMP, gain map and auxiliary images kept), the source's coded picture is kept
    // as it is rather than decoded and encoded again; otherwise the decoded picture is encoded as
    // addImage does.
    Status addImageFromSource(const ImageSource& source, int index, const ImageProperties& properties);

    // Writes the file through a temporary name and a rename. False (and no file) when an image is
    // missing, an addition failed, or writing failed; lastError() says why.
    bool finalize();
    const std::optional<Error>& lastError() const { return m_error; }

private:
    ImageDestination(Url url, ImageType type, int count)
        : m_url(std::move(url)), m_type(type), m_count(count) {}
    Status fail(Error error);
    // Stores the source's file with its coded picture untouched and `merged` as its EXIF; false
    // when the picture would change or the codec cannot keep it (the caller then encodes).
    bool copyCodedImage(const ImageSource& source, int index, const ImageProperties& sourceProperties,
                        const ImageProperties& merged);

    Url m_url;
    ImageType m_type;
    int m_count;
    std::optional<std::string> m_encoded;
    std::optional<Error> m_error;
    bool m_finalized = false;
};

// The properties an image is written with: `base` with each namespace that `overrides` has
// replaced by the override's dictionary; fixed fields from `overrides`.
ImageProperties mergeProperties(const ImageProperties& base, const ImageProperties& overrides);

}  // namespace korvane
