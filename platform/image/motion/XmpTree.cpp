/*
 * Turns a packet into a tree in one forward pass, with a stack of open elements in place of
 * recursion. Parser::parse takes the text up to the next '<', adds it to the innermost open
 * element and lets readMarkup consume the markup there, until the packet ends. A start tag is
 * attached to its parent before its contents are read, and namespaces are resolved as soon as its
 * attributes are known. The first problem ends the pass with an Error that names a byte offset, so
 * no partial tree comes out. findElement searches the finished tree.
 */
#include "platform/image/motion/XmpTree.h"

#include <cstdint>
#include <optional>

#include "platform/image/motion/MotionPhotoError.h"

namespace korvane::motion {

namespace {

Error malformed(const std::string& what, std::size_t offset) {
    return motionPhotoError(MotionPhotoErrorCode::malformed,
                            "malformed XMP: " + what + " at byte " + std::to_string(offset));
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool endsName(char c) {
    return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '<';
}

// The length follows the code's size: U+20AC is below 0x10000, so it becomes three bytes, E2 82
// AC. characterReference lets through nothing above 0x10FFFF, which fits the four-byte form.
void appendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Takes what stands between "&#" and ';': "x41" and "65" both give 65. At most eight digits keep
// the sum within 32 bits, since even FFFFFFFF fits, so the range check sees the true value.
std::optional<std::uint32_t> characterReference(std::string_view body) {
    const bool hex = !body.empty() && (body[0] == 'x' || body[0] == 'X');
    const std::string_view digits = hex ? body.substr(1) : body;
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t code = 0;
    for (char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        code = code * (hex ? 16U : 10U) + digit;
    }
    if (code == 0 || code > 0x10FFFF) {
        return std::nullopt;
    }
    return code;
}

// `text` with its entity and character references replaced; nothing for an unknown one.
std::optional<std::string> decodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // The search runs to the next ';' wherever it is. A bare '&' as in "a & b; c" yields the
        // name " b", which is unknown and fails.
        const std::size_t semicolon = text.find(';', i);
        if (semicolon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = text.substr(i + 1, semicolon - i - 1);
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (!name.empty() && name[0] == '#') {
            auto code = characterReference(name.substr(1));
            if (!code) {
                return std::nullopt;
            }
            appendUtf8(*code, out);
        } else {
            return std::nullopt;
        }
        // Lands on the ';', and the loop's increment steps past it. Replaced text is not scanned
        // again, so a decoded '&' never starts a new reference.
        i = semicolon;
    }
    return out;
}

// "rdf:Description" splits into "rdf" and "Description"; a name without a colon gets an empty
// prefix, the same key a default xmlns declaration is stored under.
std::pair<std::string, std::string> splitName(std::string_view qualified) {
    const std::size_t colon = qualified.find(':');
    if (colon == std::string_view::npos) {
        return {"", std::string(qualified)};
    }
    return {std::string(qualified.substr(0, colon)), std::string(qualified.substr(colon + 1))};
}

// Good for one parse call: m_pos ends at the packet's end and the stacks point into parse's local
// tree. m_open starts with the unnamed root, so a size above 1 means a real element is open.
// m_scopes holds the same elements without the root, and the two are pushed and popped together.
class Parser {
public:
    Parser(std::string_view packet, const ReaderLimits& limits) : m_packet(packet), m_limits(limits) {}

    Result<XmpElement> parse() {
        XmpElement root;
        m_open.push_back(&root);
        // Pointers into parents' child vectors stay valid: a parent gains no children while one
        // of its children is open.
        while (m_pos < m_packet.size()) {
            const std::size_t lt = m_packet.find('<', m_pos);
            const std::size_t textEnd = lt == std::string_view::npos ? m_packet.size() : lt;
            if (Status added = addText(m_packet.substr(m_pos, textEnd - m_pos), m_pos); !added) {
                return added.error();
            }
            if (lt == std::string_view::npos) {
                break;
            }
            m_pos = lt;
            if (Status markup = readMarkup(); !markup) {
                return markup.error();
            }
        }
        if (m_open.size() > 1) {
            return malformed("<" + m_open.back()->qualifiedName + "> is never closed", m_packet.size());
        }
        return root;
    }

private:
    // Text outside the top-level elements is checked for bad references, then dropped. Inside an
    // element, the pieces around its children are joined in order.
    Status addText(std::string_view text, std::size_t at) {
        auto decoded = decodeEntities(text);
        if (!decoded) {
            return malformed("an unknown entity or character reference", at);
        }
        if (m_open.size() > 1) {
            m_open.back()->text += *decoded;
        }
        return {};
    }

    // Leaves m_pos just after the terminator, where parse resumes; on failure the Error points at
    // the opening.
    Status skipPast(std::string_view terminator, const char* what) {
        const std::size_t found = m_packet.find(terminator, m_pos);
        if (found == std::string_view::npos) {
            return malformed(std::string("an unterminated ") + what, m_pos);
        }
        m_pos = found + terminator.size();
        return {};
    }

    Status readMarkup() {
        const std::string_view rest = m_packet.substr(m_pos);
        if (rest.starts_with("<?")) {
            return skipPast("?>", "processing instruction");
        }
        // Comments and CDATA sections also begin with "<!", so they must be tested before the
        // general "<!" case, which refuses them as document types.
        if (rest.starts_with("<!--")) {
            return skipPast("-->", "comment");
        }
        if (rest.starts_with("<![CDATA[")) {
            const std::size_t start = m_pos + 9;
            if (Status skipped = skipPast("]]>", "CDATA section"); !skipped) {
                return skipped;
            }
            if (m_open.size() > 1) {
                // CDATA is copied undecoded. m_pos is already past "]]>", hence the 3: a section
                // opening at byte 0 that holds one character has start 9 and m_pos 13, so 13 - 3 -
                // 9 = 1 character is taken.
                m_open.back()->text += m_packet.substr(start, m_pos - 3 - start);
            }
            return {};
        }
        if (rest.starts_with("<!")) {
            return malformed("a document type declaration, which XMP does not allow", m_pos);
        }
        if (rest.starts_with("</")) {
            return readEndTag();
        }
        return readStartTag();
    }

    // May return an empty name without moving. The callers turn that into an Error, which also
    // keeps readStartTag's loop from standing still.
    std::string_view readName() {
        const std::size_t start = m_pos;
        while (m_pos < m_packet.size() && !endsName(m_packet[m_pos])) {
            ++m_pos;
        }
        return m_packet.substr(start, m_pos - start);
    }

    void skipSpaces() {
        while (m_pos < m_packet.size() && isSpace(m_packet[m_pos])) {
            ++m_pos;
        }
    }

    Status readEndTag() {
        const std::size_t at = m_pos;
        m_pos += 2;
        const std::string_view name = readName();
        skipSpaces();
        if (m_pos >= m_packet.size() || m_packet[m_pos] != '>') {
            return malformed("an unterminated end tag", at);
        }
        ++m_pos;
        // The size test keeps the root on the stack. An end tag must match the innermost open
        // element by its name as written, prefix included, so overlapping elements fail here.
        if (m_open.size() <= 1 || m_open.back()->qualifiedName != name) {
            return malformed("the end tag </" + std::string(name) + "> closes nothing open", at);
        }
        m_open.back()->end = m_pos;
        m_open.pop_back();
        m_scopes.pop_back();
        return {};
    }

    // Sorts what it reads: xmlns declarations go to element.declarations, the rest to
    // element.attributes with local name and namespace still empty, since a declaration further on
    // in the same tag may bind the prefix. readStartTag fills them in once the tag is complete.
    Status readAttribute(XmpElement& element) {
        const std::size_t at = m_pos;
        const std::string_view name = readName();
        skipSpaces();
        if (name.empty() || m_pos >= m_packet.size() || m_packet[m_pos] != '=') {
            return malformed("an attribute without a value", at);
        }
        ++m_pos;
        skipSpaces();
        if (m_pos >= m_packet.size() || (m_packet[m_pos] != '"' && m_packet[m_pos] != '\'')) {
            return malformed("an attribute value without quotes", at);
        }
        const char quote = m_packet[m_pos++];
        const std::size_t close = m_packet.find(quote, m_pos);
        if (close == std::string_view::npos) {
            return malformed("an unterminated attribute value", at);
        }
        const std::string_view value = m_packet.substr(m_pos, close - m_pos);
        m_pos = close + 1;
        if (value.find('<') != std::string_view::npos) {
            return malformed("'<' inside an attribute value", at);
        }
        auto decoded = decodeEntities(value);
        if (!decoded) {
            return malformed("an unknown entity in an attribute value", at);
        }
        if (name == "xmlns" || name.starts_with("xmlns:")) {
            // Dropping the six characters of "xmlns:" leaves the prefix: "xmlns:rdf" declares
            // "rdf".
            element.declarations.emplace_back(name == "xmlns" ? "" : std::string(name.substr(6)), *decoded);
            return {};
        }
        XmpAttribute attribute;
        attribute.qualifiedName = std::string(name);
        attribute.value = std::move(*decoded);
        attribute.rawValue = std::string(value);
        element.attributes.push_back(std::move(attribute));
        return {};
    }

    // The innermost binding wins: the element's own declarations come first, as it is not on
    // m_scopes yet, then those of the open elements from the inside out. An unbound prefix gives
    // an empty URI, not an Error; "xml" needs no declaration.
    std::string resolve(const std::string& prefix, const XmpElement& element) const {
        for (auto it = element.declarations.rbegin(); it != element.declarations.rend(); ++it) {
            if (it->first == prefix) {
                return it->second;
            }
        }
        for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
            for (auto it = (*scope)->declarations.rbegin(); it != (*scope)->declarations.rend(); ++it) {
                if (it->first == prefix) {
                    return it->second;
                }
            }
        }
        if (prefix == "xml") {
            return "http://www.w3.org/XML/1998/namespace";
        }
        return {};
    }

    Status readStartTag() {
        const std::size_t at = m_pos;
        ++m_pos;
        const std::string_view name = readName();
        if (name.empty()) {
            return malformed("a '<' that starts no tag", at);
        }
        if (++m_elementCount > m_limits.maxXmpElements) {
            return malformed("more than " + std::to_string(m_limits.maxXmpElements) + " elements", at);
        }
        XmpElement element;
        element.qualifiedName = std::string(name);
        element.begin = at;
        bool selfClosing = false;
        for (;;) {
            skipSpaces();
            if (m_pos >= m_packet.size()) {
                return malformed("an unterminated tag <" + element.qualifiedName + ">", at);
            }
            if (m_packet[m_pos] == '>') {
                ++m_pos;
                break;
            }
            if (m_packet.substr(m_pos).starts_with("/>")) {
                m_pos += 2;
                selfClosing = true;
                break;
            }
            if (Status read = readAttribute(element); !read) {
                return read;
            }
        }
        auto [prefix, local] = splitName(element.qualifiedName);
        element.localName = local;
        element.namespaceURI = resolve(prefix, element);
        for (auto& attribute : element.attributes) {
            auto [attributePrefix, attributeLocal] = splitName(attribute.qualifiedName);
            attribute.localName = attributeLocal;
            // An unprefixed attribute belongs to no namespace; RDF reads it as its element's.
            attribute.namespaceURI =
                attributePrefix.empty() ? element.namespaceURI : resolve(attributePrefix, element);
        }
        XmpElement& parent = *m_open.back();
        // `element` is moved from here, so the code below works on `added`. Its address must be
        // taken after the push, because the stacks keep it while the element is open.
        parent.children.push_back(std::move(element));
        XmpElement& added = parent.children.back();
        if (selfClosing) {
            added.end = m_pos;
            return {};
        }
        // m_open counts the root but not yet this element: with a limit of 2, opening a third
        // level finds a size of 3 and fails.
        if (m_open.size() > m_limits.maxXmpDepth) {
            return malformed(
                "elements nested deeper than " + std::to_string(m_limits.maxXmpDepth) + " levels", at);
        }
        m_open.push_back(&added);
        m_scopes.push_back(&added);
        return {};
    }

    std::string_view m_packet;
    const ReaderLimits& m_limits;
    std::size_t m_pos = 0;
    std::size_t m_elementCount = 0;
    std::vector<XmpElement*> m_open;
    std::vector<const XmpElement*> m_scopes;  // the open elements, for namespace look-ups
};

}  // namespace

Result<XmpElement> parseXmp(std::string_view packet, const ReaderLimits& limits) {
    return Parser(packet, limits).parse();
}

// Depth first: a child is tested before its own children, and those before its next sibling;
// `root` itself is not tested. The recursion goes as deep as the tree, which parseXmp's depth
// limit bounds. The pointer reaches into `root` and holds only while that tree lives unchanged.
const XmpElement* findElement(const XmpElement& root, std::string_view namespaceURI,
                              std::string_view localName) {
    for (const auto& child : root.children) {
        if (child.namespaceURI == namespaceURI && child.localName == localName) {
            return &child;
        }
        if (const XmpElement* found = findElement(child, namespaceURI, localName)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace korvane::motion
