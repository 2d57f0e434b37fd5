/*
 * Flattens what an image source and the properties of its first image say into one plain struct,
 * and stops at the first of those two steps that fails.
 */
#include "platform/image/StillDescription.h"

#include "platform/image/ImageSource.h"

namespace korvane {

Result<StillDescription> describeStill(const Url& url) {
    auto source = ImageSource::createWithURL(url);
    if (!source) {
        return source.error();
    }
    auto properties = (*source)->copyPropertiesAtIndex(0);
    if (!properties) {
        // The source keeps no URL, so an error from its properties gets the path added here.
        return properties.error().withContext(url.path());
    }
    StillDescription description;
    description.format = codecForType((*source)->type()).name;
    description.imageCount = (*source)->count();
    description.pixelWidth = properties->pixelWidth;
    description.pixelHeight = properties->pixelHeight;
    description.orientation = properties->orientation;
    description.orientedWidth = properties->orientedWidth();
    description.orientedHeight = properties->orientedHeight();
    description.assetIdentifier =
        properties->text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag);
    return description;
}

}  // namespace korvane
