// How `korvane inspect` prints its descriptions: the same trees as indented text or as JSON.
// Front end (cli/).
#pragma once

#include <string>

#include "cli/InspectDescriptions.h"

namespace korvane::cli {

// Indented "name: value" lines, lists of plain values on one line, `indent` spaces deep.
void appendDescriptionText(const Description& object, int indent, std::string& out);
// A plain value as text: strings as they are, numbers in their shortest form, null as "none".
std::string formatScalar(const Description& value);

}  // namespace korvane::cli
