/*
 * Reads, writes and describes the bodies of the boxes that carry movie metadata: the metadata
 * container, its key table and a single value. Each parse fills a new body from the reader and
 * returns it as a BoxBody; write puts the same fields back in the same order, so the two must
 * change together. Key entries and values are charged to the context's read budget before they are
 * stored.
 */
#include "platform/quicktime/MetadataBoxes.h"

#include "platform/quicktime/Metadata.h"
#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> MetaBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<MetaBody>();
    // Bytes 4..7 spelling 'hdlr' mean the children start right away: the QuickTime form.
    const bool quickTimeForm =
        r.remaining() >= 8 && ByteReader(r.current() + 4, 4).fourcc() == fourCC("hdlr");
    // In the full-box form, version and flags come first and bytes 4..7 hold the first child's
    // size instead. The test above peeks through a second reader, so r has not moved yet. A body
    // of fewer than four bytes leaves the header unset.
    if (!quickTimeForm && r.remaining() >= 4) {
        body->header = FullBoxHeader::read(r);
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void MetaBody::write(ByteWriter& w) const {
    if (header) {
        header->write(w);
    }
}

void MetaBody::describe(BoxFields& fields) const {
    if (header) {
        header->describe(fields);
    } else {
        addTextField(fields, "form", "QuickTime (no version or flags)");
    }
}

Result<std::unique_ptr<BoxBody>> MetadataKeysBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<MetadataKeysBody>();
    body->header = FullBoxHeader::read(r);
    const std::uint32_t count = r.u32();
    // 8 is the smallest an entry can be: its size and key space, with an empty key.
    if (Status s = context.budget.reserveTable("keys", count, 8, sizeof(MetadataKeyEntry), r); !s) {
        return s.error();
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = r.u32();
        MetadataKeyEntry entry;
        entry.keySpace = r.fourcc();
        // The stored size counts its own four bytes and the key space, so 8 means an empty key and
        // 12 a key of four bytes. Testing size < 8 first keeps size - 8 from wrapping round to a
        // huge number.
        if (!r.ok() || size < 8 || size - 8 > r.remaining()) {
            return malformed("keys entry overruns the keys box");
        }
        if (Status s = context.budget.reserveBytes("keys entry", size); !s) {
            return s.error();
        }
        entry.key = r.text(size - 8);
        body->entries.push_back(std::move(entry));
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void MetadataKeysBody::write(ByteWriter& w) const {
    header.write(w);
    w.u32(entries.size());
    for (const auto& entry : entries) {
        w.u32(8 + entry.key.size());
        w.fourcc(entry.keySpace);
        w.text(entry.key);
    }
}

void MetadataKeysBody::describe(BoxFields& fields) const {
    header.describe(fields);
    // Incremented before use, so the printed numbers start at 1 and match the item types in ilst.
    std::size_t index = 0;
    addTable(fields, entries, [&index](const MetadataKeyEntry& entry) {
        return std::to_string(++index) + ": " + fourCCString(entry.keySpace) + "/" +
               bytesText(std::vector<std::uint8_t>(entry.key.begin(), entry.key.end()));
    });
}

Result<std::unique_ptr<BoxBody>> MetadataDataBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<MetadataDataBody>();
    body->typeIndicator = r.u32();
    body->country = r.u16();
    body->language = r.u16();
    if (!r.ok()) {
        return malformed("data atom is cut short");
    }
    // The size of a MetadataItem is added so that even an empty value costs something; the movie
    // model later builds one from each value it takes.
    if (Status s = context.budget.reserveBytes("metadata value", r.remaining() + sizeof(MetadataItem)); !s) {
        return s.error();
    }
    body->value = r.bytes(r.remaining());
    return std::unique_ptr<BoxBody>(std::move(body));
}

void MetadataDataBody::write(ByteWriter& w) const {
    w.u32(typeIndicator);
    w.u16(country);
    w.u16(language);
    w.bytes(value);
}

std::string MetadataDataBody::dataType() const {
    // 0x00000001 is well-known code 1, while 0x01000001 has a top byte of 1 and counts as raw
    // data.
    const bool wellKnown = (typeIndicator >> 24) == 0;
    return wellKnown ? dataTypeForWellKnownCode(typeIndicator & 0xFFFFFF, value.size())
                     : kMetadataDataTypeRawData;
}

void MetadataDataBody::describe(BoxFields& fields) const {
    const std::string type = dataType();
    addTextField(fields, "type", type);
    addField(fields, "country", country);
    addField(fields, "language", language);
    auto decoded = decodeMetadataValue(value.data(), value.size(), type);
    // A failed decode is tested first, so *decoded is not touched unless it holds a value.
    const bool bytes = !decoded || std::holds_alternative<std::vector<std::uint8_t>>(*decoded);
    addTextField(fields, "value", bytes ? bytesText(value) : describeMetadataValue(*decoded));
}

}  // namespace korvane::quicktime
