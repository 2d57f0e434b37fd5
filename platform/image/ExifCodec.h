// The one EXIF codec: reads a TIFF-structured EXIF block (as found in JPEG APP1, the HEIC Exif
// item and the PNG eXIf chunk) into namespaced attributes, decoding an Apple maker note into the
// MakerApple dictionary, and writes attributes back as a big-endian block. platform/image.
// Pure functions over bytes; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"
#include "platform/image/ImageProperties.h"

namespace korvane::exif {

struct ExifContents {
    std::optional<int> orientation;
    // TIFF (IFD0), Exif, GPS, Interop and MakerApple attributes, in file order. A maker note that
    // is not Apple's stays as the raw Exif:MakerNote bytes.
    std::vector<MetadataAttribute> attributes;
};

// `block` starts at the TIFF header ("MM\0*" / "II*\0"); a leading "Exif\0\0" is skipped. Entries
// whose type is unknown or whose value lies outside the block are skipped; IFD loops are cut. An
// Error when the header or IFD0 itself is unreadable.
Result<ExifContents> readExif(std::string_view block, const ReaderLimits& limits = ReaderLimits{});

// A big-endian TIFF block with IFD0 (TIFF attributes and `orientation`), then the Exif, GPS and
// Interop IFDs when they have entries. A MakerApple dictionary becomes an Apple maker note in the
// Exif IFD, replacing any raw maker note. Pointer tags are computed, never copied.
Result<std::string> writeExif(const std::vector<MetadataAttribute>& attributes, int orientation);

// "Apple iOS\0" + version + byte-order mark + IFD whose offsets count from the note's first byte.
bool isAppleMakerNote(std::string_view note);
Result<std::vector<MetadataAttribute>> readAppleMakerNote(std::string_view note,
                                                          const ReaderLimits& limits = ReaderLimits{});
Result<std::string> writeAppleMakerNote(const std::vector<MetadataAttribute>& entries);

// `data` without a leading "Exif\0\0", if it has one.
std::string_view withoutExifHeader(std::string_view data);

}  // namespace korvane::exif
