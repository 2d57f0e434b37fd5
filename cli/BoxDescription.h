// `korvane inspect --boxes`: a movie's or HEIF still's boxes as a tree (offsets, sizes, the fields
// of every box a unit reads, raw boxes by size), as a description or as indented text.
// Front end (cli/).
#pragma once

#include <string>

#include "cli/InspectDescriptions.h"
#include "platform/base/Error.h"

namespace korvane::cli {

// {"file", "kind": "boxes", "boxes": [...]}. Fails when the file is no QuickTime, MPEG-4 or HEIF
// file or a box in it is damaged.
Result<Description> describeBoxes(const std::string& path);

// The box tree of a describeBoxes description as indented text, one box per line with its fields
// beneath it.
void appendBoxText(const Description& description, std::string& out);

}  // namespace korvane::cli
