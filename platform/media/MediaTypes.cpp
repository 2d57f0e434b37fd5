/*
 * Turns media types and four-character codes into text, and wraps a metadata key table in a shared
 * format description.
 */
#include "platform/media/MediaTypes.h"

namespace korvane {

std::string mediaTypeName(MediaType type) {
    switch (type) {
        case MediaType::Video:
            return "video";
        case MediaType::Audio:
            return "audio";
        case MediaType::Metadata:
            return "metadata";
        case MediaType::Other:
            break;
    }
    return "other";
}

std::string fourCCText(std::uint32_t code) {
    std::string text;
    // The highest byte comes first, so 0x61766331 reads "avc1". A zero byte becomes '?', which
    // keeps the text four characters long.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((code >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

Result<FormatDescriptionPtr> makeMetadataFormatDescription(
    const std::vector<MetadataSpecification>& specifications) {
    auto format = MetadataFormatDescription::makeWithSpecifications(specifications);
    if (!format) {
        return format.error();
    }
    // Filled in while still mutable, then returned as a pointer to const, so holders share it
    // without changing it.
    auto description = std::make_shared<FormatDescription>();
    description->mediaType = MediaType::Metadata;
    description->codecType = fourCC("mebx");
    description->metadataFormat = std::move(format.value());
    return FormatDescriptionPtr(std::move(description));
}

}  // namespace korvane
