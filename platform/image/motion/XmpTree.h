// A small, strict reader of XMP packets into an element tree with namespaces resolved, enough for
// the Motion Photo fields and for carrying a still's other XMP properties into a new packet. Not a
// general XML parser: no document type declarations, only the five predefined entities and
// character references. Part of the Motion Photo reader and writer (platform/image/motion).
// Pure functions over bytes; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"

namespace korvane::motion {

struct XmpAttribute {
    std::string qualifiedName;  // as written, "GCamera:MotionPhoto"
    std::string namespaceURI;   // resolved through the xmlns declarations in scope; empty if unbound
    std::string localName;
    std::string value;     // entities decoded
    std::string rawValue;  // as written between the quotes
};

struct XmpElement {
    std::string qualifiedName;
    std::string namespaceURI;
    std::string localName;
    std::vector<XmpAttribute> attributes;  // without the xmlns declarations
    // The xmlns declarations made on this element: prefix ("" for the default) and URI.
    std::vector<std::pair<std::string, std::string>> declarations;
    std::vector<XmpElement> children;
    std::string text;  // character data directly inside, entities decoded
    // Where the element lies in the packet, from its '<' to the end of its closing tag.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The packet's top-level elements as the children of an unnamed root. An Error naming the problem
// (an unclosed tag, a mismatched end tag, an unknown entity, nesting or elements past `limits`)
// when the packet is not well-formed enough to trust.
Result<XmpElement> parseXmp(std::string_view packet, const ReaderLimits& limits = {});

// The first element, in document order, with this namespace and local name; null if none.
const XmpElement* findElement(const XmpElement& root, std::string_view namespaceURI,
                              std::string_view localName);

}  // namespace korvane::motion
