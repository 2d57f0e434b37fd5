/*
 * Reads the Motion Photo fields out of an XMP packet and builds new packets that carry a still's
 * other properties along. Both directions start from the element tree parseXmp returns. Reading
 * walks it recursively and fills one MotionPhotoXmp passed down by reference; writing gathers what
 * should survive in a Carried, which packetWith prints as one rdf:Description. The first failing
 * Status ends either walk and becomes the result. motionPhotoPacket and stillPacket share the
 * writing path and differ in whether packetWith gets a movie.
 */
#include "platform/image/motion/MotionPhotoXmp.h"

#include <charconv>
#include <map>

#include "platform/image/motion/MotionPhotoError.h"
#include "platform/image/motion/XmpTree.h"

namespace korvane::motion {

namespace {

// Elements are matched by namespace URI and local name, so a packet may bind whatever prefix it
// likes to these.
constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kMetaNamespace = "adobe:ns:meta/";

// The result is a view into `text` and must not outlive it. Text of nothing but whitespace gives
// an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// std::from_chars takes a minus sign but no plus, so one leading plus is removed first: " +12 "
// gives 12. Negative numbers are accepted here; whoever uses the value has to check its range.
Result<std::int64_t> number(std::string_view name, std::string_view text) {
    std::string_view digits = trimmed(text);
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Parsing must use up all the digits: "12.5" stops at the dot and is malformed, not 12. A
    // value too big for 64 bits sets `error`, and empty text is refused as well.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return motionPhotoError(MotionPhotoErrorCode::malformed,
                                "malformed XMP: " + std::string(name) + " is \"" +
                                    std::string(text.substr(0, 40)) + "\", not a whole number");
    }
    return value;
}

// Where each Camera field goes; the first value in document order wins.
std::optional<std::int64_t>* cameraField(MotionPhotoXmp& fields, std::string_view localName) {
    // Maps names to pointers to members, so one lookup serves every MotionPhotoXmp. The table is
    // built on the first call and never changed, and its keys are literals, so the views stay
    // valid.
    static const std::map<std::string_view, std::optional<std::int64_t> MotionPhotoXmp::*> kFields = {
        {"MotionPhoto", &MotionPhotoXmp::motionPhoto},
        {"MotionPhotoVersion", &MotionPhotoXmp::motionPhotoVersion},
        {"MotionPhotoPresentationTimestampUs", &MotionPhotoXmp::motionPhotoTimestampUs},
        {"MicroVideo", &MotionPhotoXmp::microVideo},
        {"MicroVideoVersion", &MotionPhotoXmp::microVideoVersion},
        {"MicroVideoOffset", &MotionPhotoXmp::microVideoOffset},
        {"MicroVideoPresentationTimestampUs", &MotionPhotoXmp::microVideoTimestampUs},
    };
    const auto found = kFields.find(localName);
    return found == kFields.end() ? nullptr : &(fields.*(found->second));
}

Status setCameraField(MotionPhotoXmp& fields, std::string_view localName, std::string_view text) {
    std::optional<std::int64_t>* field = cameraField(fields, localName);
    // This comes before the number is parsed, so an unknown field or a repeat cannot fail the
    // packet: MotionPhoto "1" followed by MotionPhoto "x" stays 1.
    if (field == nullptr || field->has_value()) {
        return {};
    }
    auto value = number("Camera:" + std::string(localName), text);
    if (!value) {
        return value.error();
    }
    *field = *value;
    return {};
}

// Unlike the Camera fields, a later value replaces an earlier one here. Unknown names are ignored,
// but a Length or Padding that is not a whole number fails the whole read.
Status setItemField(DirectoryItem& item, std::string_view localName, std::string_view text) {
    if (localName == "Mime") {
        item.mime = std::string(trimmed(text));
    } else if (localName == "Semantic") {
        item.semantic = std::string(trimmed(text));
    } else if (localName == "Length" || localName == "Padding") {
        auto value = number("Item:" + std::string(localName), text);
        if (!value) {
            return value.error();
        }
        (localName == "Length" ? item.length : item.padding) = *value;
    }
    return {};
}

// Item fields on a Container:Item and below it, as attributes or as simple elements.
Status readItem(const XmpElement& element, DirectoryItem& item) {
    // Attributes are read before children, so a Length given both ways ends up with the child
    // element's value.
    for (const auto& attribute : element.attributes) {
        if (attribute.namespaceURI == kItemNamespace) {
            if (Status set = setItemField(item, attribute.localName, attribute.value); !set) {
                return set;
            }
        }
    }
    for (const auto& child : element.children) {
        // Only an element without children has a simple value. One with children is just descended
        // into below, whatever its namespace, so fields inside a wrapper still reach the same
        // item.
        if (child.namespaceURI == kItemNamespace && child.children.empty()) {
            if (Status set = setItemField(item, child.localName, child.text); !set) {
                return set;
            }
        }
        if (Status read = readItem(child, item); !read) {
            return read;
        }
    }
    return {};
}

// Looks at any depth, so the rdf:Seq and rdf:li around the items need no code of their own. Items
// are appended in document order, which matters because their positions in the file follow from
// that order.
Status collectItems(const XmpElement& element, MotionPhotoXmp& fields) {
    for (const auto& child : element.children) {
        if (child.namespaceURI == kContainerNamespace && child.localName == "Item") {
            DirectoryItem item;
            if (Status read = readItem(child, item); !read) {
                return read;
            }
            fields.directory.push_back(std::move(item));
        } else if (Status read = collectItems(child, fields); !read) {
            return read;
        }
    }
    return {};
}

// Properties are an rdf:Description's attributes and its child elements; the first value in
// document order wins.
Status collectProperties(const XmpElement& description, MotionPhotoXmp& fields) {
    for (const auto& attribute : description.attributes) {
        if (attribute.namespaceURI == kCameraNamespace) {
            if (Status set = setCameraField(fields, attribute.localName, attribute.value); !set) {
                return set;
            }
        }
    }
    for (const auto& child : description.children) {
        // A Camera element with children is structured, not a number, and is skipped rather than
        // reported as malformed.
        if (child.namespaceURI == kCameraNamespace && child.children.empty()) {
            if (Status set = setCameraField(fields, child.localName, child.text); !set) {
                return set;
            }
        }
        if (child.namespaceURI == kContainerNamespace && child.localName == "Directory") {
            // Item positions count back from the end of the file: only one directory can hold.
            fields.hasDirectory = true;
            // The last Directory wins, even an empty one: after one with three items and one with
            // two, two remain. hasDirectory tells an empty directory from none.
            fields.directory.clear();
            if (Status read = collectItems(child, fields); !read) {
                return read;
            }
        }
    }
    return {};
}

// Visits each rdf:Description in the tree, one nested inside a property included. A parent is
// handled before its children, so an outer Description's Camera value beats an inner one.
Status collect(const XmpElement& element, MotionPhotoXmp& fields) {
    if (element.namespaceURI == kRdfNamespace && element.localName == "Description") {
        if (Status read = collectProperties(element, fields); !read) {
            return read;
        }
    }
    for (const auto& child : element.children) {
        if (Status read = collect(child, fields); !read) {
            return read;
        }
    }
    return {};
}

// Makes text fit for an attribute in double quotes, which is why an apostrophe can stay. Each
// input character is replaced once, so the ampersand of an added entity is not escaped again.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A prefix bound to nothing would be bound by the packet we write, maybe to our own namespaces.
bool hasUnboundPrefix(std::string_view qualifiedName, std::string_view namespaceURI) {
    // With no namespace, "foo:bar" counts as unbound and is dropped by the callers, while a plain
    // "bar" is kept.
    return namespaceURI.empty() && qualifiedName.find(':') != std::string_view::npos;
}

// Matches by the start of the name, so Camera fields the reader has no entry for are dropped too.
// Other Camera properties are carried. Keeping an old MotionPhoto attribute would repeat the one
// packetWith writes, and XML forbids two attributes of the same name on one element.
bool isMotionPhotoField(std::string_view namespaceURI, std::string_view localName) {
    if (namespaceURI == kCameraNamespace) {
        return localName.starts_with("MotionPhoto") || localName.starts_with("MicroVideo");
    }
    return namespaceURI == kContainerNamespace && localName == "Directory";
}

// What an existing packet contributes to the one rdf:Description we write.
struct Carried {
    // One URI per prefix, because all of them are printed on a single element. The map also puts
    // the declarations in prefix order.
    std::map<std::string, std::string> declarations;  // prefix -> URI
    std::vector<std::string> attributes;              // name="value"
    std::vector<std::string> elements;                // as written
};

// Repeating the same pair changes nothing. A second URI for a prefix is refused because carried
// elements are copied as text, with their prefixes already in them: "a" bound to urn:1 in one
// Description and urn:2 in another cannot both hold on the merged one.
Status declare(Carried& carried, const std::string& prefix, const std::string& uri) {
    const auto [it, inserted] = carried.declarations.emplace(prefix, uri);
    if (!inserted && it->second != uri) {
        return motionPhotoError(MotionPhotoErrorCode::unsupported, "the still's XMP binds the prefix \"" +
                                                                       prefix + "\" to two namespaces (" +
                                                                       it->second + ", " + uri + ")");
    }
    return {};
}

// `inScope` is passed by value, so each branch sees its ancestors' declarations and none from its
// siblings. The walk stops at the outermost rdf:Description; one nested in a property is carried
// inside that property's text.
Status carryDescriptions(const XmpElement& element, std::string_view packet,
                         std::vector<std::pair<std::string, std::string>> inScope, Carried& carried) {
    // Declarations from outer elements count because the copied text may use prefixes bound far
    // above it. If an inner element rebinds a prefix to another URI, both pairs are in the list
    // and declare refuses them.
    inScope.insert(inScope.end(), element.declarations.begin(), element.declarations.end());
    if (element.namespaceURI != kRdfNamespace || element.localName != "Description") {
        for (const auto& child : element.children) {
            if (Status carriedChild = carryDescriptions(child, packet, inScope, carried); !carriedChild) {
                return carriedChild;
            }
        }
        return {};
    }
    for (const auto& [prefix, uri] : inScope) {
        // packetWith writes its own bindings for the RDF and meta namespaces, and an empty prefix
        // leaves no name to put after "xmlns:".
        if (uri == kRdfNamespace || uri == kMetaNamespace || prefix.empty()) {
            continue;
        }
        if (Status declared = declare(carried, prefix, uri); !declared) {
            return declared;
        }
    }
    for (const auto& attribute : element.attributes) {
        // packetWith writes an empty rdf:about itself, so a carried one would be a duplicate
        // attribute.
        const bool about = attribute.namespaceURI == kRdfNamespace && attribute.localName == "about";
        if (!about && !isMotionPhotoField(attribute.namespaceURI, attribute.localName) &&
            !hasUnboundPrefix(attribute.qualifiedName, attribute.namespaceURI)) {
            carried.attributes.push_back(attribute.qualifiedName + "=\"" + escaped(attribute.value) + "\"");
        }
    }
    for (const auto& child : element.children) {
        if (!isMotionPhotoField(child.namespaceURI, child.localName) &&
            !hasUnboundPrefix(child.qualifiedName, child.namespaceURI)) {
            // `begin` and `end` are byte offsets, so `packet` must be the very text the tree was
            // parsed from. The bytes are already XML and must not be escaped again.
            carried.elements.emplace_back(packet.substr(child.begin, child.end - child.begin));
        }
    }
    return {};
}

// Mime and semantic go in unescaped, so pass only literals that need no escaping. Length is
// written even when 0, padding only when given.
std::string item(std::string_view mime, std::string_view semantic, std::int64_t length,
                 std::optional<std::int64_t> padding) {
    std::string text =
        "          <rdf:li rdf:parseType=\"Resource\">\n            <Container:Item Item:Mime=\"" +
        std::string(mime) + "\" Item:Semantic=\"" + std::string(semantic) + "\" Item:Length=\"" +
        std::to_string(length) + "\"";
    if (padding) {
        text += " Item:Padding=\"" + std::to_string(*padding) + "\"";
    }
    return text + "/>\n          </rdf:li>\n";
}

}  // namespace

// A packet with no Motion Photo fields is not an error here. Bad XML or one bad number fails the
// whole packet, and no partly filled result is returned.
Result<MotionPhotoXmp> readMotionPhotoXmp(std::string_view packet, const ReaderLimits& limits) {
    auto tree = parseXmp(packet, limits);
    if (!tree) {
        return tree.error();
    }
    MotionPhotoXmp fields;
    if (Status read = collect(*tree, fields); !read) {
        return read.error();
    }
    return fields;
}

namespace {

// The carried properties of `existing` (none without it), with the prefixes our fields use.
Result<Carried> carriedProperties(std::optional<std::string_view> existing) {
    // Without an existing packet this stays empty, and packetWith then writes nothing but its own
    // fields.
    Carried carried;
    if (existing) {
        auto tree = parseXmp(*existing);
        if (!tree) {
            return tree.error();
        }
        if (Status read = carryDescriptions(*tree, *existing, {}, carried); !read) {
            return read.error();
        }
    }
    return carried;
}

// The Motion Photo fields of a packet: the movie's length and the still's time.
struct MovieFields {
    std::int64_t length = 0;
    std::int64_t timestampUs = 0;
};

// One rdf:Description with `carried`, the Camera fields when there is a movie, and a directory
// when there is a movie or a gain map to list.
Result<std::string> packetWith(Carried carried, std::optional<std::int64_t> gainMapLength,
                               std::optional<MovieFields> movie) {
    const bool directory = movie || gainMapLength;
    for (const auto& [prefix, uri] : {std::pair<std::string, std::string_view>{"GCamera", kCameraNamespace},
                                      {"Container", kContainerNamespace},
                                      {"Item", kItemNamespace}}) {
        // GCamera is needed only with a movie, Container and Item whenever a directory is written.
        // A gain map alone therefore declares the last two. An existing packet that binds one of
        // these names to another URI makes the call fail, since the text below uses them
        // literally.
        if ((prefix == "GCamera" && movie) || (prefix != "GCamera" && directory)) {
            if (Status declared = declare(carried, prefix, std::string(uri)); !declared) {
                return declared.error();
            }
        }
    }
    std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "    <rdf:Description rdf:about=\"\"";
    // Declarations, carried attributes and Camera fields all have to be added before the ">" that
    // closes the start tag; elements can only follow it.
    for (const auto& [prefix, uri] : carried.declarations) {
        packet += "\n        xmlns:" + prefix + "=\"" + escaped(uri) + "\"";
    }
    for (const auto& attribute : carried.attributes) {
        packet += "\n        " + attribute;
    }
    if (movie) {
        packet += "\n        GCamera:MotionPhoto=\"1\"\n        GCamera:MotionPhotoVersion=\"1\"";
        packet += "\n        GCamera:MotionPhotoPresentationTimestampUs=\"" +
                  std::to_string(movie->timestampUs) + "\"";
    }
    packet += ">\n";
    for (const auto& element : carried.elements) {
        packet += "      " + element + "\n";
    }
    if (directory) {
        packet += "      <Container:Directory>\n        <rdf:Seq>\n";
        // Items must stand in the order of the bytes in the file, as positions count back from its
        // end. With a gain map of 5000 bytes and a movie of 2000000, the movie starts 2000000
        // bytes before the end and the gain map 2005000. The primary begins the file, so its
        // length is left at 0.
        packet += item("image/jpeg", "Primary", 0, 0);
        if (gainMapLength) {
            packet += item("image/jpeg", "GainMap", *gainMapLength, std::nullopt);
        }
        if (movie) {
            // The movie is listed last because writeMotionPhoto appends the MP4 after everything
            // else.
            packet += item("video/mp4", "MotionPhoto", movie->length, 0);
        }
        packet += "        </rdf:Seq>\n      </Container:Directory>\n";
    }
    packet += "    </rdf:Description>\n  </rdf:RDF>\n</x:xmpmeta>\n";
    return packet;
}

}  // namespace

// The movie length and time are printed as given; writeMotionPhoto rejects a negative time before
// calling and checks afterwards that the packet fits one segment.
Result<std::string> motionPhotoPacket(std::optional<std::string_view> existing,
                                      std::optional<std::int64_t> gainMapLength, std::int64_t movieLength,
                                      std::int64_t timestampUs) {
    auto carried = carriedProperties(existing);
    if (!carried) {
        return carried.error();
    }
    return packetWith(std::move(*carried), gainMapLength, MovieFields{movieLength, timestampUs});
}

Result<std::string> stillPacket(std::string_view existing, std::optional<std::int64_t> gainMapLength) {
    auto carried = carriedProperties(existing);
    if (!carried) {
        return carried.error();
    }
    // Nothing but namespace declarations is left, so the result is an empty string instead of a
    // packet with an empty Description. A gain map still needs its directory, so it forces a full
    // packet.
    if (carried->attributes.empty() && carried->elements.empty() && !gainMapLength) {
        return std::string();
    }
    return packetWith(std::move(*carried), gainMapLength, std::nullopt);
}

}  // namespace korvane::motion
