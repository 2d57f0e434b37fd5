/*
 * Turns the boxes of a movie or HEIF still into a nested description, and that description into
 * indented text. describeBoxes checks the file's kind, reads it and hands each top box to
 * describeBox, which calls itself for the children. appendBoxText works from the description
 * alone, through appendBox and appendFields, so a key renamed or added on the describing side
 * needs the same change on the printing side.
 */
#include "cli/BoxDescription.h"

#include "cli/InspectOutput.h"
#include "platform/image/heic/HeifBoxUnits.h"
#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/QuickTimeError.h"

namespace korvane::cli {

namespace {

using quicktime::Box;

// The lambda is compiled for each alternative of FieldValue, so a new alternative must be one a
// Description can be built from.
Description fieldValue(const quicktime::FieldValue& value) {
    return std::visit([](const auto& v) { return Description(v); }, value);
}

Description describeBox(const Box& box) {
    Description d;
    d["type"] = quicktime::fourCCString(box.type);
    d["offset"] = box.offset;
    d["size"] = box.size;
    // Tested first, so that a body left unread is not reported as raw. A modelled box or a
    // container gets no "body" key, and its line of text then ends after the size.
    if (box.as<quicktime::UnloadedBody>()) {
        d["body"] = "not read";
    } else if (!box.modelled() && !box.as<quicktime::ContainerBody>()) {
        d["body"] = "raw";
    }
    quicktime::BoxFields fields;
    if (box.body) {
        box.body->describe(fields);
    }
    if (!fields.empty()) {
        Description values;
        for (const auto& field : fields) {
            values[field.name] = fieldValue(field.value);
        }
        d["fields"] = values;
    }
    if (!box.trailing.empty()) {
        d["trailingBytes"] = box.trailing.size();
    }
    if (!box.children.empty()) {
        Description children = Description::array();
        for (const auto& child : box.children) {
            children.push_back(describeBox(child));
        }
        d["children"] = children;
    }
    return d;
}

// A box's fields, one per line; a table's entries each on a line of their own beneath its name.
void appendFields(const Description& fields, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    for (const auto& [name, value] : fields.items()) {
        if (!value.is_array()) {
            out += pad + name + ": " + formatScalar(value) + "\n";
            continue;
        }
        const bool table = name == "entries";
        std::string joined;
        for (const auto& element : value) {
            // At indent 4, the values 1 and 2 of "entries" become two lines indented by 6; under
            // another name they are joined as "1 2" behind the name.
            joined += table ? "\n" + pad + "  " + formatScalar(element)
                            : (joined.empty() ? "" : " ") + formatScalar(element);
        }
        out += pad + name + ":" + (table ? "" : " ") + (value.empty() ? " none" : joined) + "\n";
    }
}

// The indent is cast to an unsigned size, so it must not be negative. Each level of children adds
// 2.
void appendBox(const Description& box, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    out += pad + box["type"].get<std::string>() + " (offset " +
           std::to_string(box["offset"].get<std::uint64_t>()) + ", " +
           std::to_string(box["size"].get<std::uint64_t>()) + " bytes)";
    if (box.contains("body")) {
        out += ": " + box["body"].get<std::string>();
    }
    out += "\n";
    if (box.contains("fields")) {
        appendFields(box["fields"], indent + 2, out);
    }
    if (box.contains("trailingBytes")) {
        out += pad + "  trailing bytes: " + std::to_string(box["trailingBytes"].get<std::uint64_t>()) + "\n";
    }
    if (box.contains("children")) {
        for (const auto& child : box["children"]) {
            appendBox(child, indent + 2, out);
        }
    }
}

}  // namespace

Result<Description> describeBoxes(const std::string& path) {
    auto kind = inspectedKind(path);
    if (!kind) {
        return kind.error();
    }
    if (*kind != MediaKind::quickTimeMovie && *kind != MediaKind::heif) {
        return Error(quicktime::kQuickTimeErrorDomain, quicktime::kQuickTimeErrorNotAMovie,
                     "not a file of boxes inspect reads (QuickTime, MPEG-4 or HEIF)");
    }
    // The HEIF box units are handed to the reader for stills only; a movie passes an empty span.
    const bool still = *kind == MediaKind::heif;
    auto file = quicktime::readBoxFile(path, {},
                                       still ? heic::heifBoxUnits() : std::span<const quicktime::BoxUnit>());
    if (!file) {
        return file.error();
    }
    Description d;
    d["file"] = path;
    d["kind"] = "boxes";
    // Made an array at once, so that a file without boxes gives an empty list and not a null.
    Description boxes = Description::array();
    for (const auto& box : file->boxes) {
        boxes.push_back(describeBox(box));
    }
    d["boxes"] = boxes;
    return d;
}

// Appends to what `out` already holds, so the texts of several files can be gathered in one
// string.
void appendBoxText(const Description& description, std::string& out) {
    out += description["file"].get<std::string>() + "\n";
    for (const auto& box : description["boxes"]) {
        appendBox(box, 2, out);
    }
}

}  // namespace korvane::cli
