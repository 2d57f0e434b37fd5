// A view of a HEIF file that holds only its primary image, for phone photos that libheif 1.15
// refuses as a whole (an HDR gain map and auxiliary images whose references it does not accept).
// platform/image/heic, internal to the HEIC codec. Pure over its arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"

namespace korvane::heic {

// Whether this build decodes coded items of `itemType` (a four-character code such as hvc1).
using DecodableType = bool (*)(std::uint32_t itemType);

// A new file made of `file`'s file type box, a meta box that keeps the primary image, the images it
// is derived from (grid tiles, through dimg), their properties and transforms, and the Exif and XMP
// items that describe it (cdsc), and then all of `file` as the one media data box that their item
// locations point into. Every other item and reference (gain maps, tone maps, auxiliary images,
// thumbnails, groups) is left out. A primary tone-mapped image (tmap) gives way to its base image.
// `file` is not changed. An Error saying what is missing or unsupported when the primary image or
// a tile is of a type `decodable` refuses, a reference or property points at nothing, a box is
// damaged, or the item boxes claim more than `limits` allow.
Result<std::string> primaryImageView(std::string_view file, DecodableType decodable,
                                     const ReaderLimits& limits);

}  // namespace korvane::heic
