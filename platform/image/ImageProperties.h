// The properties of one image in a file: fixed fields every picture has (pixel size, orientation,
// depth, alpha) plus an ordered list of typed, namespaced metadata attributes (TIFF, Exif, GPS,
// Interop and the Apple maker-note dictionary, "MakerApple"). platform/image; plain values, safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

enum class MetadataNamespace { TIFF, Exif, GPS, Interop, MakerApple };

// "TIFF", "Exif", "GPS", "Interop", "MakerApple".
const char* metadataNamespaceName(MetadataNamespace ns);

// TIFF 6.0 / EXIF field types, as stored in an IFD entry.
enum class ExifType : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    Long8 = 16,
    SLong8 = 17,
};

struct Rational {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    bool operator==(const Rational&) const = default;
};

using MetadataBytes = std::vector<std::uint8_t>;
// Text (ASCII, without its NUL), integers, rationals, reals or raw bytes.
using AttributeValue = std::variant<std::string, std::vector<std::int64_t>, std::vector<Rational>,
                                    std::vector<double>, MetadataBytes>;

// The key under which the Apple maker-note dictionary keeps a Live Photo's asset identifier.
inline constexpr std::uint16_t kMakerAppleAssetIdentifierTag = 17;

struct MetadataAttribute {
    MetadataNamespace ns = MetadataNamespace::Exif;
    std::uint16_t tag = 0;
    ExifType type = ExifType::Undefined;
    AttributeValue value;

    // Text, typed as ASCII.
    static MetadataAttribute text(MetadataNamespace ns, std::uint16_t tag, std::string value);
    // One integer, typed as given (SHORT, LONG, SLONG...).
    static MetadataAttribute integer(MetadataNamespace ns, std::uint16_t tag, ExifType type,
                                     std::int64_t value);

    // The key inside its dictionary: the tag's name when the tag table knows it ("DateTimeOriginal"),
    // otherwise the tag number in decimal ("17"), which is how the maker dictionary is keyed.
    std::string key() const;
    // Namespaced name, "Exif:DateTimeOriginal" or "MakerApple:17".
    std::string name() const;

    const std::string* asText() const { return std::get_if<std::string>(&value); }
    std::optional<std::int64_t> asInteger() const;

    bool operator==(const MetadataAttribute&) const = default;
};

struct ImageProperties {
    int pixelWidth = 0;  // as stored, before orientation
    int pixelHeight = 0;
    int orientation = 1;  // EXIF 1..8
    int depth = 8;        // bits per component in the file
    bool hasAlpha = false;
    std::vector<MetadataAttribute> attributes;

    const MetadataAttribute* find(MetadataNamespace ns, std::uint16_t tag) const;
    std::optional<std::string> text(MetadataNamespace ns, std::uint16_t tag) const;
    // Replaces an attribute with the same namespace and tag, or appends it.
    void set(MetadataAttribute attribute);
    void remove(MetadataNamespace ns, std::uint16_t tag);

    bool hasDictionary(MetadataNamespace ns) const;
    std::vector<MetadataAttribute> dictionary(MetadataNamespace ns) const;
    // Replaces the whole dictionary of `ns` (entries of other namespaces are moved into `ns`).
    void setDictionary(MetadataNamespace ns, std::vector<MetadataAttribute> entries);

    // Orientation 5..8 swap width and height for display.
    int orientedWidth() const;
    int orientedHeight() const;
};

// One line per field and attribute ("Exif:DateTimeOriginal = 2024:01:02 03:04:05"), for inspection.
std::string describeProperties(const ImageProperties& properties);

}  // namespace korvane
