/*
 * Builds one encoded picture in memory, with its EXIF, and writes it to disk only in finalize. An
 * addition either carries the source's coded picture over with new EXIF or encodes a decoded one;
 * both paths leave the result in m_encoded, which also marks the destination as full. The first
 * recorded failure stays in m_error and makes finalize refuse to write, so a later successful
 * addition does not make up for it.
 */
#include "platform/image/ImageDestination.h"

#include <algorithm>

#include "platform/base/FileManager.h"
#include "platform/image/ExifCodec.h"
#include "platform/image/ExifTags.h"
#include "platform/image/ImageError.h"

namespace korvane {

namespace {

// Readers take a picture without EXIF as orientation 1, so that value alone does not call for a
// block.
bool hasExifWorthWriting(const ImageProperties& properties, int orientation) {
    return !properties.attributes.empty() || orientation != 1;
}

// Keeps a value that is already there, so defaults only fill gaps. The namespace must match too,
// because tag numbers repeat: 0x0001 exists in both GPS and Interop.
void setIfAbsent(std::vector<MetadataAttribute>& attributes, MetadataAttribute attribute) {
    for (const MetadataAttribute& existing : attributes) {
        if (existing.ns == attribute.ns && existing.tag == attribute.tag) {
            return;
        }
    }
    attributes.push_back(std::move(attribute));
}

// The baseline tags a camera encoder always writes (readers validating EXIF expect them), and
// dimension tags that describe the pixels actually written rather than those of the source.
void completeBaseline(std::vector<MetadataAttribute>& attributes, int width, int height, bool jpeg) {
    using enum MetadataNamespace;
    // Old values would be wrong after a turn: a 4032 x 3024 source with orientation 6 is written
    // upright as 3024 x 4032.
    std::erase_if(attributes, [](const MetadataAttribute& a) {
        return a.ns == Exif && (a.tag == exif::kPixelXDimension || a.tag == exif::kPixelYDimension);
    });
    attributes.push_back(MetadataAttribute::integer(Exif, exif::kPixelXDimension, ExifType::Long, width));
    attributes.push_back(MetadataAttribute::integer(Exif, exif::kPixelYDimension, ExifType::Long, height));
    // These are the TIFF X and Y resolution; with unit 2 (inches) in 0x0128 the defaults read as
    // 72 pixels per inch.
    setIfAbsent(attributes, {TIFF, 0x011A, ExifType::Rational, std::vector<Rational>{{72, 1}}});
    setIfAbsent(attributes, {TIFF, 0x011B, ExifType::Rational, std::vector<Rational>{{72, 1}}});
    setIfAbsent(attributes, MetadataAttribute::integer(TIFF, 0x0128, ExifType::Short, 2));
    setIfAbsent(attributes, MetadataAttribute::integer(Exif, 0xA001, ExifType::Short, 1));  // sRGB
    setIfAbsent(attributes, {Exif, 0xA000, ExifType::Undefined, MetadataBytes{'0', '1', '0', '0'}});
    const bool hasGps = std::any_of(attributes.begin(), attributes.end(),
                                    [](const MetadataAttribute& a) { return a.ns == GPS; });
    // Added unconditionally, the version tag would give a picture without location data a GPS
    // dictionary of its own.
    if (hasGps) {
        setIfAbsent(attributes, {GPS, 0x0000, ExifType::Byte, MetadataBytes{2, 3, 0, 0}});
    }
    if (jpeg) {
        // Both tags describe how luma and chroma are stored (sample positioning, then the order Y,
        // Cb, Cr), so they go with JPEG only.
        setIfAbsent(attributes, MetadataAttribute::integer(TIFF, 0x0213, ExifType::Short, 1));
        setIfAbsent(attributes, {Exif, 0x9101, ExifType::Undefined, MetadataBytes{1, 2, 3, 0}});
    }
}

// Anything outside the EXIF range counts as upright: 0 and 9 both become 1, while 6 stays 6.
int validOrientation(int orientation) {
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The EXIF block a picture of `width` x `height` written pixels is stored with, or empty when the
// properties give nothing worth writing.
Result<std::string> exifBlock(const ImageProperties& properties, int width, int height,
                              int writtenOrientation, bool jpeg) {
    // This test must come before completeBaseline, whose defaults would make the list non-empty
    // every time. No attributes with orientation 1 gives an empty string; no attributes with
    // orientation 6 gives a block with the baseline tags.
    if (!hasExifWorthWriting(properties, writtenOrientation)) {
        return std::string();
    }
    std::vector<MetadataAttribute> attributes = properties.attributes;
    completeBaseline(attributes, width, height, jpeg);
    return exif::writeExif(attributes, writtenOrientation);
}

}  // namespace

// Whole dictionaries are swapped, not single tags: if `base` has TIFF and Exif and `overrides` has
// one Exif tag, the result is the base's TIFF entries followed by that one tag. Starting from a
// copy of `overrides` also means that its default orientation of 1 replaces a 6 in `base`.
ImageProperties mergeProperties(const ImageProperties& base, const ImageProperties& overrides) {
    ImageProperties merged = overrides;
    merged.attributes.clear();
    for (const MetadataAttribute& attribute : base.attributes) {
        if (!overrides.hasDictionary(attribute.ns)) {
            merged.attributes.push_back(attribute);
        }
    }
    merged.attributes.insert(merged.attributes.end(), overrides.attributes.begin(),
                             overrides.attributes.end());
    return merged;
}

Result<ImageDestinationPtr> ImageDestination::createWithURL(const Url& url, ImageType type, int count) {
    if (!url.isFileURL()) {
        return imageError(ImageErrorCode::badArgument,
                          "an image destination needs a file URL, not " + url.absoluteString());
    }
    if (count != 1) {
        return imageError(ImageErrorCode::badArgument,
                          "an image destination holds one image, not " + std::to_string(count));
    }
    const std::string folder = url.deletingLastPathComponent().path();
    // Checked before any encoding work is spent; the folder may still disappear later, and
    // finalize then reports the failed write.
    if (!FileManager::isDirectoryAtPath(folder)) {
        return imageError(ImageErrorCode::writeFailed,
                          "cannot write " + url.path() + ": the folder " + folder + " does not exist");
    }
    // The constructor is private, which rules out std::make_shared here.
    return ImageDestinationPtr(new ImageDestination(url, type, count));
}

// Stores only the first error, so lastError() names the original cause, while the caller still
// gets the error of its own call.
Status ImageDestination::fail(Error error) {
    if (!m_error) {
        m_error = error;
    }
    return error;
}

Status ImageDestination::addImage(const Image& image, const ImageProperties& properties) {
    // m_encoded is set on success only, so a failed addition does not make the destination full.
    if (m_encoded || m_finalized) {
        return fail(imageError(ImageErrorCode::badArgument,
                               "the destination already has its " + std::to_string(m_count) + " image"));
    }
    const int orientation = validOrientation(properties.orientation);
    const bool bakeOrientation = m_type != ImageType::jpeg;
    PixelBufferPtr pixels;
    if (bakeOrientation) {
        auto upright = applyOrientation(image.bitmap(), orientation);
        if (!upright) {
            return fail(upright.error());
        }
        pixels = *upright;
    }
    // `pixels` is declared outside the branch because this reference may point into its buffer
    // until encode has returned.
    const PixelBuffer& written = bakeOrientation ? *pixels : image.bitmap();
    // Turned pixels must be marked 1, or a reader would turn them again. Orientation 6 becomes
    // turned pixels with 1 in a PNG, and unturned pixels with 6 in a JPEG.
    const int writtenOrientation = bakeOrientation ? 1 : orientation;
    auto block = exifBlock(properties, written.width(), written.height(), writtenOrientation,
                           m_type == ImageType::jpeg);
    if (!block) {
        return fail(block.error());
    }
    EncodeOptions options;
    // Only the EXIF is set; quality stays at the 0.8 of EncodeOptions.
    options.exif = std::move(*block);
    auto encoded = codecForType(m_type).encode(written, image.hasAlpha(), options);
    if (!encoded) {
        return fail(encoded.error().withContext("encoding " + m_url.path()));
    }
    m_encoded = std::move(*encoded);
    return {};
}

Status ImageDestination::addImageFromSource(const ImageSource& source, int index,
                                            const ImageProperties& properties) {
    auto sourceProperties = source.copyPropertiesAtIndex(index);
    if (!sourceProperties) {
        return fail(sourceProperties.error());
    }
    const ImageProperties merged = mergeProperties(*sourceProperties, properties);
    // A false here is not an error, it only leads to the decode and encode path below.
    if (copyCodedImage(source, index, *sourceProperties, merged)) {
        return {};
    }
    auto image = source.createImageAtIndex(index);
    if (!image) {
        return fail(image.error());
    }
    // A destination that is already full or finalized also gets here, since copyCodedImage
    // declines it, and addImage then records the error.
    return addImage(*image, merged);
}

bool ImageDestination::copyCodedImage(const ImageSource& source, int index,
                                      const ImageProperties& sourceProperties,
                                      const ImageProperties& merged) {
    const ImageCodec& codec = codecForType(m_type);
    // Orientation turns the written pixels of every type but JPEG, which records it (see addImage).
    const int orientation = validOrientation(merged.orientation);
    const bool jpeg = m_type == ImageType::jpeg;
    // JPEG to JPEG qualifies even with orientation 6, as only the tag changes; HEIC to HEIC with 6
    // does not, as its pixels would have to be turned.
    const bool picturesAlike = source.type() == m_type && (jpeg || orientation == 1);
    if (m_encoded || m_finalized || codec.copyWithExif == nullptr || !picturesAlike) {
        return false;
    }
    // The decoder delivers the picture at the source's size, which is what encoding it would write.
    auto block =
        exifBlock(merged, sourceProperties.pixelWidth, sourceProperties.pixelHeight, orientation, jpeg);
    // Failures in this method bypass fail(): a recorded error would make finalize refuse even
    // after the fallback encoding succeeded.
    if (!block) {
        return false;
    }
    auto copied = codec.copyWithExif(source.data(), index, *block, source.limits());
    if (!copied) {
        return false;
    }
    m_encoded = std::move(*copied);
    return true;
}

bool ImageDestination::finalize() {
    if (m_finalized) {
        (void)fail(imageError(ImageErrorCode::badArgument, "the destination was already finalized"));
        return false;
    }
    // Set before the checks, so a failed attempt uses up the destination as well. A second call
    // after a success returns false and records an error, but leaves the written file alone.
    m_finalized = true;
    if (m_error) {
        return false;
    }
    if (!m_encoded) {
        (void)fail(imageError(ImageErrorCode::badArgument, "no image was added to " + m_url.path()));
        return false;
    }
    Status written = FileManager::writeAtomically(m_url, *m_encoded);
    if (!written) {
        (void)fail(written.error());
        return false;
    }
    return true;
}

}  // namespace korvane
