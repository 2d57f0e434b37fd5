/*
 * Looks up, edits and prints a flat list of metadata attributes, in which a dictionary is simply
 * the entries that share a namespace. Lookups scan from the front and return the first match, so
 * order matters if a tag occurs twice. Replacing a single attribute keeps its place in the list,
 * while replacing a dictionary moves it to the end. Nothing here sorts the list or removes
 * duplicates from it.
 */
#include "platform/image/ImageProperties.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/image/ExifTags.h"

namespace korvane {

const char* metadataNamespaceName(MetadataNamespace ns) {
    switch (ns) {
        case MetadataNamespace::TIFF:
            return "TIFF";
        case MetadataNamespace::Exif:
            return "Exif";
        case MetadataNamespace::GPS:
            return "GPS";
        case MetadataNamespace::Interop:
            return "Interop";
        case MetadataNamespace::MakerApple:
            return "MakerApple";
    }
    return "?";
}

MetadataAttribute MetadataAttribute::text(MetadataNamespace ns, std::uint16_t tag, std::string value) {
    return MetadataAttribute{ns, tag, ExifType::Ascii, std::move(value)};
}

MetadataAttribute MetadataAttribute::integer(MetadataNamespace ns, std::uint16_t tag, ExifType type,
                                             std::int64_t value) {
    // The variant has no single-integer alternative, so one value is a list of one, which
    // asInteger reads back.
    return MetadataAttribute{ns, tag, type, std::vector<std::int64_t>{value}};
}

std::string MetadataAttribute::key() const {
    // The maker dictionary skips the name table and uses decimal numbers throughout. Elsewhere an
    // unknown tag falls back to decimal too: 0x9999 becomes "39321".
    if (ns != MetadataNamespace::MakerApple) {
        if (const char* known = exif::tagName(ns, tag)) {
            return known;
        }
    }
    return std::to_string(tag);
}

std::string MetadataAttribute::name() const {
    return std::string(metadataNamespaceName(ns)) + ":" + key();
}

// Goes by the alternative held, not by `type`: a list {8, 8, 8} gives 8, while a rational such as
// 72/1, raw bytes or an empty list gives nothing.
std::optional<std::int64_t> MetadataAttribute::asInteger() const {
    const auto* integers = std::get_if<std::vector<std::int64_t>>(&value);
    if (integers == nullptr || integers->empty()) {
        return std::nullopt;
    }
    return integers->front();
}

// The pointer leads into `attributes`, so use it before anything adds to, removes from or
// reassigns that vector.
const MetadataAttribute* ImageProperties::find(MetadataNamespace ns, std::uint16_t tag) const {
    for (const MetadataAttribute& attribute : attributes) {
        if (attribute.ns == ns && attribute.tag == tag) {
            return &attribute;
        }
    }
    return nullptr;
}

// A missing tag and a tag that holds something other than text look the same to the caller; empty
// text still comes back as an empty string.
std::optional<std::string> ImageProperties::text(MetadataNamespace ns, std::uint16_t tag) const {
    const MetadataAttribute* attribute = find(ns, tag);
    if (attribute == nullptr || attribute->asText() == nullptr) {
        return std::nullopt;
    }
    return *attribute->asText();
}

// Namespace and tag together identify an entry. With duplicates only the first is replaced, which
// is also the one find returns.
void ImageProperties::set(MetadataAttribute attribute) {
    for (MetadataAttribute& existing : attributes) {
        if (existing.ns == attribute.ns && existing.tag == attribute.tag) {
            existing = std::move(attribute);
            return;
        }
    }
    attributes.push_back(std::move(attribute));
}

// Erases every match, duplicates included, and does nothing when there is none.
void ImageProperties::remove(MetadataNamespace ns, std::uint16_t tag) {
    std::erase_if(attributes, [&](const MetadataAttribute& a) { return a.ns == ns && a.tag == tag; });
}

// An empty dictionary cannot be told from an absent one, so in mergeProperties an override cannot
// clear a namespace by leaving it empty.
bool ImageProperties::hasDictionary(MetadataNamespace ns) const {
    return std::any_of(attributes.begin(), attributes.end(),
                       [&](const MetadataAttribute& a) { return a.ns == ns; });
}

// Returns copies in list order; edits to them take effect only once passed to setDictionary.
std::vector<MetadataAttribute> ImageProperties::dictionary(MetadataNamespace ns) const {
    std::vector<MetadataAttribute> entries;
    std::copy_if(attributes.begin(), attributes.end(), std::back_inserter(entries),
                 [&](const MetadataAttribute& a) { return a.ns == ns; });
    return entries;
}

// `entries` is taken by value, so the erase cannot disturb it. An empty list removes the
// dictionary.
void ImageProperties::setDictionary(MetadataNamespace ns, std::vector<MetadataAttribute> entries) {
    std::erase_if(attributes, [&](const MetadataAttribute& a) { return a.ns == ns; });
    for (MetadataAttribute& entry : entries) {
        entry.ns = ns;
        attributes.push_back(std::move(entry));
    }
}

// Orientations 5 to 8 include a quarter turn: 4032 x 3024 with orientation 6 shows as 3024 wide.
// Values outside 1..8 leave the sides as stored.
int ImageProperties::orientedWidth() const {
    return orientation >= 5 && orientation <= 8 ? pixelHeight : pixelWidth;
}

// The range must match the one in orientedWidth, or the same side would be reported for both.
int ImageProperties::orientedHeight() const {
    return orientation >= 5 && orientation <= 8 ? pixelWidth : pixelHeight;
}

namespace {

std::string describeValue(const AttributeValue& value) {
    std::ostringstream out;
    if (const auto* text = std::get_if<std::string>(&value)) {
        out << *text;
    } else if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&value)) {
        for (std::size_t i = 0; i < integers->size(); ++i) {
            // The separator precedes every element but the first, so {8, 8, 8} prints as "8 8 8"
            // and an empty list as nothing.
            out << (i ? " " : "") << (*integers)[i];
        }
    } else if (const auto* rationals = std::get_if<std::vector<Rational>>(&value)) {
        for (std::size_t i = 0; i < rationals->size(); ++i) {
            // Printed as stored, without dividing or reducing, so a zero denominator is harmless
            // here.
            out << (i ? " " : "") << (*rationals)[i].numerator << "/" << (*rationals)[i].denominator;
        }
    } else if (const auto* reals = std::get_if<std::vector<double>>(&value)) {
        for (std::size_t i = 0; i < reals->size(); ++i) {
            out << (i ? " " : "") << (*reals)[i];
        }
    } else if (const auto* bytes = std::get_if<MetadataBytes>(&value)) {
        // Only the size is shown: a stream would print 8-bit elements as characters.
        out << "(" << bytes->size() << " bytes)";
    }
    return out.str();
}

}  // namespace

std::string describeProperties(const ImageProperties& properties) {
    std::ostringstream out;
    // The sides are the stored ones, to be read together with the orientation below them.
    out << "PixelWidth = " << properties.pixelWidth << "\n"
        << "PixelHeight = " << properties.pixelHeight << "\n"
        << "Orientation = " << properties.orientation << "\n"
        << "Depth = " << properties.depth << "\n"
        << "HasAlpha = " << (properties.hasAlpha ? "true" : "false") << "\n";
    for (const MetadataAttribute& attribute : properties.attributes) {
        out << attribute.name() << " = " << describeValue(attribute.value) << "\n";
    }
    return out.str();
}

}  // namespace korvane
