// The EXIF tag table: names of the tags we know per namespace, and the tags that link IFDs
// together or carry the maker note. platform/image; immutable, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/image/ImageProperties.h"

namespace korvane::exif {

inline constexpr std::uint16_t kOrientation = 0x0112;
inline constexpr std::uint16_t kExifIfdPointer = 0x8769;
inline constexpr std::uint16_t kGpsIfdPointer = 0x8825;
inline constexpr std::uint16_t kInteropIfdPointer = 0xA005;
inline constexpr std::uint16_t kMakerNote = 0x927C;
inline constexpr std::uint16_t kExifVersion = 0x9000;
inline constexpr std::uint16_t kPixelXDimension = 0xA002;
inline constexpr std::uint16_t kPixelYDimension = 0xA003;

// The name of a known tag ("DateTimeOriginal"), or nothing.
const char* tagName(MetadataNamespace ns, std::uint16_t tag);

// The namespace whose IFD a pointer tag of `parent` leads to, if `tag` is such a pointer.
std::optional<MetadataNamespace> childNamespace(MetadataNamespace parent, std::uint16_t tag);

// Bytes per value of a type; 0 for a type this codec does not know.
int typeSize(std::uint16_t type);

}  // namespace korvane::exif
