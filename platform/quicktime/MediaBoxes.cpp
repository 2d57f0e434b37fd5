/*
 * Parses, writes and describes the bodies of the boxes that tell what a media is and where its
 * data lies. Each parse reads the fields in the order its write puts them out, so a field added to
 * one belongs at the same place in the other. Two values pass through the context: boxType picks
 * the fields of a media information header, and the handler body leaves its handler type there for
 * boxes parsed later. The describe methods may leave out fields that are still written.
 */
#include "platform/quicktime/MediaBoxes.h"

#include <cstring>

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> MediaHeaderBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<MediaHeaderBody>();
    body->header = FullBoxHeader::read(r);
    // The full box header has to be read first, because its version decides how the times are
    // read; write passes the same version on.
    body->times = HeaderTimes::read(r, body->header.version);
    body->language = r.u16();
    body->quality = r.u16();
    return std::unique_ptr<BoxBody>(std::move(body));
}

void MediaHeaderBody::write(ByteWriter& w) const {
    header.write(w);
    times.write(w, header.version);
    w.u16(language);
    w.u16(quality);
}

namespace {

// A packed ISO 639-2 code (three 5-bit letters) as text; Macintosh language codes as numbers.
std::string languageText(std::uint16_t language) {
    // A packed code whose first letter is 'a' (1) or later is at least 1 << 10 = 0x400, so smaller
    // values can only be numbers.
    if (language < 0x400) {
        return std::to_string(language);
    }
    std::string code;
    for (int shift = 10; shift >= 0; shift -= 5) {
        // 0x15C7 splits into 5, 14 and 7, and adding 0x60 turns these into "eng".
        code += static_cast<char>(((language >> shift) & 0x1F) + 0x60);
    }
    return code;
}

}  // namespace

void MediaHeaderBody::describe(BoxFields& fields) const {
    header.describe(fields);
    times.describe(fields);
    addTextField(fields, "language", languageText(language));
}

std::string HandlerBody::name() const {
    const std::uint8_t* bytes = nameBytes.data();
    const std::size_t size = nameBytes.size();
    if (size == 0) {
        return {};
    }
    const std::size_t counted = bytes[0];
    // The bytes 05 "Video" have size 6 and 5 + 1 == 6, so they read as counted; a count followed
    // by a NUL passes too. "Video" with a NUL starts with 'V' (86), which is far beyond its 6
    // bytes, and falls through to the search below.
    if (counted + 1 == size || (counted + 1 < size && bytes[counted + 1] == 0)) {
        return std::string(reinterpret_cast<const char*>(bytes + 1), counted);
    }
    const void* nul = std::memchr(bytes, 0, size);
    // Text without a NUL runs to the end of the box.
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes) : size;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

void HandlerBody::setName(const std::string& text, bool counted) {
    nameBytes.clear();
    if (counted) {
        // The count is a single byte, so it can't tell a length above 255.
        const std::string cut = text.substr(0, 255);
        nameBytes.push_back(static_cast<std::uint8_t>(cut.size()));
        nameBytes.insert(nameBytes.end(), cut.begin(), cut.end());
    } else {
        nameBytes.assign(text.begin(), text.end());
        nameBytes.push_back(0);
    }
}

Result<std::unique_ptr<BoxBody>> HandlerBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<HandlerBody>();
    body->header = FullBoxHeader::read(r);
    body->componentType = r.fourcc();
    body->handlerType = r.fourcc();
    body->reserved = readArray<12>(r);
    // Kept as raw bytes, so that write puts out either string form unchanged.
    body->nameBytes = r.bytes(r.remaining());
    // A handler under another parent, such as that of a metadata box, must not replace the media's
    // type.
    if (context.parent() == fourCC("mdia")) {
        context.handlerType = body->handlerType;  // how this media's sample entries read
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void HandlerBody::write(ByteWriter& w) const {
    header.write(w);
    w.fourcc(componentType);
    w.fourcc(handlerType);
    w.bytes(reserved.data(), reserved.size());
    w.bytes(nameBytes);
}

void HandlerBody::describe(BoxFields& fields) const {
    header.describe(fields);
    if (componentType != 0) {
        addTextField(fields, "component_type", fourCCString(componentType));
    }
    addTextField(fields, "handler_type", fourCCString(handlerType));
    const std::string text = name();
    addTextField(fields, "name", bytesText(std::vector<std::uint8_t>(text.begin(), text.end())));
}

namespace {

// The names of a media information header's 16-bit fields, by box type.
std::vector<const char*> informationFieldNames(FourCC type) {
    // The length of the list also sets how many 16-bit values parse reads: four names mean 8
    // bytes. Adding or dropping a name changes the layout, not just the description.
    if (type == fourCC("vmhd")) {
        return {"graphics_mode", "opcolor_red", "opcolor_green", "opcolor_blue"};
    }
    if (type == fourCC("smhd")) {
        return {"balance", "reserved"};
    }
    if (type == fourCC("gmin")) {
        return {"graphics_mode", "opcolor_red", "opcolor_green", "opcolor_blue", "balance", "reserved"};
    }
    // For other types parse takes the full box header and no values.
    return {};
}

}  // namespace

Result<std::unique_ptr<BoxBody>> MediaInformationHeaderBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<MediaInformationHeaderBody>();
    body->type = context.boxType;
    body->header = FullBoxHeader::read(r);
    for (std::size_t i = 0; i < informationFieldNames(body->type).size(); ++i) {
        body->values.push_back(r.u16());
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void MediaInformationHeaderBody::write(ByteWriter& w) const {
    header.write(w);
    for (std::uint16_t value : values) {
        w.u16(value);
    }
}

void MediaInformationHeaderBody::describe(BoxFields& fields) const {
    header.describe(fields);
    const auto names = informationFieldNames(type);
    for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
        if (names[i] == std::string("balance")) {
            // Signed 8.8 fixed point: 0xFF00 is -256 as a signed number, which gives -1.0, and
            // 0x0080 gives 0.5.
            addNumberField(fields, names[i], static_cast<std::int16_t>(values[i]) / 256.0);
        } else if (names[i] != std::string("reserved")) {
            addField(fields, names[i], values[i]);
        }
    }
}

Result<std::unique_ptr<BoxBody>> DataReferenceBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<DataReferenceBody>();
    body->header = FullBoxHeader::read(r);
    // Parsing stops here because the entries are boxes of their own (holdsBoxes). write puts out
    // this stored number and does not count them.
    body->entryCount = r.u32();
    return std::unique_ptr<BoxBody>(std::move(body));
}

void DataReferenceBody::write(ByteWriter& w) const {
    header.write(w);
    w.u32(entryCount);
}

void DataReferenceBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addField(fields, "entry_count", entryCount);
}

Result<std::unique_ptr<BoxBody>> DataEntryBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<DataEntryBody>();
    body->header = FullBoxHeader::read(r);
    body->location = r.bytes(r.remaining());
    return std::unique_ptr<BoxBody>(std::move(body));
}

void DataEntryBody::write(ByteWriter& w) const {
    header.write(w);
    w.bytes(location);
}

void DataEntryBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addTextField(fields, "self_contained", (header.flags & 1) != 0 ? "yes" : "no");
    if (!location.empty()) {
        addTextField(fields, "location", bytesText(location));
    }
}

}  // namespace korvane::quicktime
