/*
 * Turns a tree of JSON values into indented text by walking it depth first and appending to one
 * string that the recursive calls share. Leaves become text in one place, formatScalar, whether
 * they stand alone or in a list.
 */
#include "cli/InspectOutput.h"

#include <cstdio>

namespace korvane::cli {

std::string formatScalar(const Description& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // "%g" keeps six significant digits and drops trailing zeros: 29.97003 prints as 29.97, and
    // 1234567.0 as 1.23457e+06.
    if (value.is_number_float()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value.get<double>());
        return buffer;
    }
    if (value.is_null()) {
        return "none";
    }
    return value.dump();
}

namespace {

// True for an empty array as well, which is why an empty list prints as "none" and not as a bare
// heading.
bool isScalarList(const Description& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const auto& element : value) {
        if (element.is_structured()) {
            return false;
        }
    }
    return true;
}

}  // namespace

void appendDescriptionText(const Description& object, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    for (const auto& [key, value] : object.items()) {
        if (isScalarList(value)) {
            std::string joined;
            for (const auto& element : value) {
                joined += (joined.empty() ? "" : " ") + formatScalar(element);
            }
            out += pad + key + ": " + (joined.empty() ? "none" : joined) + "\n";
        } else if (value.is_array()) {
            out += pad + key + ":\n";
            for (const auto& element : value) {
                // The dash sits two spaces in from the key and the element's own fields four, so
                // neighbouring elements stay apart.
                out += pad + "  -\n";
                appendDescriptionText(element, indent + 4, out);
            }
        } else if (value.is_object()) {
            out += pad + key + ":\n";
            appendDescriptionText(value, indent + 2, out);
        } else {
            out += pad + key + ": " + formatScalar(value) + "\n";
        }
    }
}

}  // namespace korvane::cli
