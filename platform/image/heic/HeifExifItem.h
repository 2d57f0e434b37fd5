// Sets the Exif of a HEIF file by editing its boxes, so that every coded image and property stays
// byte for byte as it was: libheif 1.15 cannot write back a file it has read (the item data of a
// read file is not carried into its writer). platform/image/heic, internal to the HEIC codec. Pure
// over its arguments; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"

namespace korvane::heic {

// `file` with `tiff` (a TIFF-structured EXIF block, from "MM"/"II") as the EXIF of the primary
// item, its payload in an mdat box appended at the end. An Exif item that already describes the
// primary item is pointed at the new payload (its old bytes stay, unreferenced); otherwise a new one
// is added with a reference to the primary item. The meta box changes size, and the file offsets of
// the data after it move by as much. Every other item (XMP included) is kept. An Error, and nothing
// made, for a layout this edit does not handle (a box that is damaged or runs past its parent, item
// data inside the meta box or running to the end of the file, several Exif items for the primary
// item, offsets that would no longer fit their fields), or for item boxes that claim more than
// `limits` allow.
Result<std::string> setExifItem(std::string_view file, std::string_view tiff, const ReaderLimits& limits);

}  // namespace korvane::heic
