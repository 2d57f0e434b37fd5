/*
 * Answers three lookups about EXIF structure: the name of a tag number within a namespace, the
 * namespace that a pointer tag opens, and the byte size of one value of a type. They share no
 * mutable state and can be called in any order. An input they don't recognise gives a null
 * pointer, an empty optional or 0 rather than an error, so callers must test for that before using
 * the answer.
 */
#include "platform/image/ExifTags.h"

#include <iterator>

namespace korvane::exif {
namespace {

// One table row, keyed by namespace and number together, because numbers repeat across IFDs:
// 0x0001 is LatitudeRef under GPS but InteroperabilityIndex under Interop.
struct TagInfo {
    MetadataNamespace ns;
    std::uint16_t tag;
    const char* name;
};

using enum MetadataNamespace;

// The tags a still from a phone or camera usually carries; anything else keeps its number.
constexpr TagInfo kTags[] = {
    {TIFF, 0x010E, "ImageDescription"},
    {TIFF, 0x010F, "Make"},
    {TIFF, 0x0110, "Model"},
    {TIFF, 0x0112, "Orientation"},
    {TIFF, 0x011A, "XResolution"},
    {TIFF, 0x011B, "YResolution"},
    {TIFF, 0x0128, "ResolutionUnit"},
    {TIFF, 0x0131, "Software"},
    {TIFF, 0x0132, "DateTime"},
    {TIFF, 0x013B, "Artist"},
    {TIFF, 0x013C, "HostComputer"},
    {TIFF, 0x0213, "YCbCrPositioning"},
    {TIFF, 0x8298, "Copyright"},
    {Exif, 0x829A, "ExposureTime"},
    {Exif, 0x829D, "FNumber"},
    {Exif, 0x8822, "ExposureProgram"},
    {Exif, 0x8827, "ISOSpeedRatings"},
    {Exif, 0x9000, "ExifVersion"},
    {Exif, 0x9003, "DateTimeOriginal"},
    {Exif, 0x9004, "DateTimeDigitized"},
    {Exif, 0x9010, "OffsetTime"},
    {Exif, 0x9011, "OffsetTimeOriginal"},
    {Exif, 0x9012, "OffsetTimeDigitized"},
    {Exif, 0x9101, "ComponentsConfiguration"},
    {Exif, 0x9201, "ShutterSpeedValue"},
    {Exif, 0x9202, "ApertureValue"},
    {Exif, 0x9203, "BrightnessValue"},
    {Exif, 0x9204, "ExposureBiasValue"},
    {Exif, 0x9207, "MeteringMode"},
    {Exif, 0x9209, "Flash"},
    {Exif, 0x920A, "FocalLength"},
    {Exif, 0x9214, "SubjectArea"},
    {Exif, 0x927C, "MakerNote"},
    {Exif, 0x9286, "UserComment"},
    {Exif, 0x9290, "SubsecTime"},
    {Exif, 0x9291, "SubsecTimeOriginal"},
    {Exif, 0x9292, "SubsecTimeDigitized"},
    {Exif, 0xA000, "FlashPixVersion"},
    {Exif, 0xA001, "ColorSpace"},
    {Exif, 0xA002, "PixelXDimension"},
    {Exif, 0xA003, "PixelYDimension"},
    {Exif, 0xA217, "SensingMethod"},
    {Exif, 0xA301, "SceneType"},
    {Exif, 0xA402, "ExposureMode"},
    {Exif, 0xA403, "WhiteBalance"},
    {Exif, 0xA405, "FocalLenIn35mmFilm"},
    {Exif, 0xA406, "SceneCaptureType"},
    {Exif, 0xA420, "ImageUniqueID"},
    {Exif, 0xA432, "LensSpecification"},
    {Exif, 0xA433, "LensMake"},
    {Exif, 0xA434, "LensModel"},
    {GPS, 0x0000, "GPSVersion"},
    {GPS, 0x0001, "LatitudeRef"},
    {GPS, 0x0002, "Latitude"},
    {GPS, 0x0003, "LongitudeRef"},
    {GPS, 0x0004, "Longitude"},
    {GPS, 0x0005, "AltitudeRef"},
    {GPS, 0x0006, "Altitude"},
    {GPS, 0x0007, "TimeStamp"},
    {GPS, 0x000C, "SpeedRef"},
    {GPS, 0x000D, "Speed"},
    {GPS, 0x0010, "ImgDirectionRef"},
    {GPS, 0x0011, "ImgDirection"},
    {GPS, 0x001D, "DateStamp"},
    {GPS, 0x001F, "HPositioningError"},
    {Interop, 0x0001, "InteroperabilityIndex"},
    {Interop, 0x0002, "InteroperabilityVersion"},
};

}  // namespace

// Scans the table from the top and returns the first match, so a duplicate row added further down
// would never be reached. The result points at a string literal, so it stays valid for the whole
// run and must not be freed. An unlisted pair gives nullptr, which must not be passed to a
// std::string constructor.
const char* tagName(MetadataNamespace ns, std::uint16_t tag) {
    for (const TagInfo& info : kTags) {
        if (info.ns == ns && info.tag == tag) {
            return info.name;
        }
    }
    return nullptr;
}

// The parent matters as much as the tag: the GPS pointer number inside the Exif IFD yields
// nullopt. The links run TIFF to Exif to Interop and TIFF to GPS, so following them through
// namespaces never returns to an earlier one.
std::optional<MetadataNamespace> childNamespace(MetadataNamespace parent, std::uint16_t tag) {
    if (parent == TIFF && tag == kExifIfdPointer) {
        return Exif;
    }
    if (parent == TIFF && tag == kGpsIfdPointer) {
        return GPS;
    }
    if (parent == Exif && tag == kInteropIfdPointer) {
        return Interop;
    }
    return std::nullopt;
}

// Multiply by the entry's count to get its byte length: three Rationals take 3 × 8 = 24 bytes.
// Test for 0 before dividing by the result.
int typeSize(std::uint16_t type) {
    switch (static_cast<ExifType>(type)) {
        case ExifType::Byte:
        case ExifType::Ascii:
        case ExifType::SByte:
        case ExifType::Undefined:
            return 1;
        case ExifType::Short:
        case ExifType::SShort:
            return 2;
        case ExifType::Long:
        case ExifType::SLong:
        case ExifType::Float:
            return 4;
        // A rational is a pair of 4-byte integers, so its 8 bytes must be byte-swapped as two
        // halves, unlike a Double or Long8.
        case ExifType::Rational:
        case ExifType::SRational:
        case ExifType::Double:
        case ExifType::Long8:
        case ExifType::SLong8:
            return 8;
    }
    return 0;
}

}  // namespace korvane::exif
