/*
 * Encodes the held picture in memory, opens those bytes as an image source and works on a copy of
 * its properties. writeWithDest() puts the identifier into that copy and adds it to a file with
 * the picture; read() looks the identifier up in it. The held picture doesn't change and both
 * methods encode it afresh, so read() doesn't see what writeWithDest() wrote.
 */
#include "assembly/Converter4Image.h"

#include "platform/base/SystemVersion.h"
#include "platform/base/Url.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"

namespace korvane {

std::optional<std::string> Converter4Image::encodedImage() const {
    // This encoding is only the intermediate form; writeWithDest() produces a HEIC file whichever
    // branch is taken.
    auto encoded =
        SystemVersion::isAtLeast({17, 0, 0}) ? m_image.heicRepresentation() : m_image.pngRepresentation();
    if (!encoded) {
        return std::nullopt;
    }
    return std::move(encoded).value();
}

void Converter4Image::writeWithDest(const std::string& dest, const std::string& assetIdentifier) const {
    auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(dest), ImageType::heic, 1);
    if (!destination) {
        return;
    }
    // Each step that fails leaves the destination without an image; finalizing it then writes
    // nothing, which is how this call reports a failure.
    [&] {
        auto encoded = encodedImage();
        if (!encoded) {
            return;
        }
        auto source = ImageSource::createWithData(std::move(*encoded));
        if (!source) {
            return;
        }
        // These are the first image's properties, copied: the change below reaches the file only
        // because the copy is passed to addImageFromSource().
        auto properties = (*source)->copyPropertiesAtIndex(0);
        if (!properties) {
            return;
        }
        // The dictionary is keyed by tag number; key "17" is tag 17.
        properties->setDictionary(MetadataNamespace::MakerApple,
                                  {MetadataAttribute::text(MetadataNamespace::MakerApple,
                                                           kMakerAppleAssetIdentifierTag, assetIdentifier)});
        (void)(*destination)->addImageFromSource(**source, 0, *properties);
    }();
    (void)(*destination)->finalize();
}

std::optional<std::string> Converter4Image::read() const {
    auto encoded = encodedImage();
    if (!encoded) {
        return std::nullopt;
    }
    auto source = ImageSource::createWithData(std::move(*encoded));
    if (!source) {
        return std::nullopt;
    }
    auto properties = (*source)->copyPropertiesAtIndex(0);
    if (!properties || !properties->hasDictionary(MetadataNamespace::MakerApple)) {
        return std::nullopt;
    }
    for (const auto& entry : properties->dictionary(MetadataNamespace::MakerApple)) {
        // The first entry with this key decides. If its value isn't text the answer is nothing,
        // and later entries aren't tried.
        if (entry.key() == kFigAppleMakerNote_AssetIdentifier) {
            if (const std::string* text = entry.asText()) {
                return *text;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace korvane
