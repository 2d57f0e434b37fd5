/*
 * Reads, writes and describes the boxes that say where a HEIF file's items lie, what type they
 * have, how they refer to each other and which properties they carry. A table pairs a box type and
 * its parent with a parse function, which turns the payload into a typed body; write puts the same
 * fields out again and describe lists them for display. Field widths depend on versions, flags or
 * size nibbles, so the bodies keep these and write repeats the choices parse made. Table sizes
 * claimed by the file are charged to the walk's budget before the entries are read.
 */
#include "platform/image/heic/HeifBoxUnits.h"

#include <cstring>

#include "platform/quicktime/QuickTimeError.h"
#include "platform/quicktime/SampleEntryBoxes.h"

namespace korvane::heic {

namespace {

using quicktime::addField;
using quicktime::addTable;
using quicktime::addTextField;
using quicktime::fourCCString;

// Turns the concrete body into a BoxBody pointer before it is wrapped in the Result, so each parse
// can build its own type and hand it over in one call.
template <typename Body>
Result<std::unique_ptr<BoxBody>> done(std::unique_ptr<Body> body) {
    return std::unique_ptr<BoxBody>(std::move(body));
}

// The whole body as raw bytes: a layout this unit does not read.
Result<std::unique_ptr<BoxBody>> keptRaw(ByteReader& r) {
    // Copies from the start of the body, not from the reader's position, so a version or size byte
    // the caller has already read is kept too. The skip leaves the reader at the end, as a full
    // parse would.
    std::vector<std::uint8_t> bytes(r.data(), r.data() + r.size());
    r.skip(r.remaining());
    return std::unique_ptr<BoxBody>(std::make_unique<quicktime::RawBody>(std::move(bytes)));
}

// A HEIF file's items are located and given properties one by one; neither list may hold more
// than the limit (the item list's entries are boxes, each read and charged as one).
Status checkItemCount(const char* box, std::uint64_t count, const BoxParseContext& context) {
    const std::uint64_t most = context.budget.limits().maxItems;
    if (count > most) {
        return quicktime::limit(std::string(box) + " claims " + std::to_string(count) +
                                " items, more than the " + std::to_string(most) + " a file may have");
    }
    return {};
}

// Takes nothing from the reader: these boxes have no fields of their own, only child boxes.
Result<std::unique_ptr<BoxBody>> parseContainer(ByteReader&, BoxParseContext&) {
    return std::unique_ptr<BoxBody>(std::make_unique<quicktime::ContainerBody>());
}

// A wildcard for the table below.
constexpr FourCC kAny = 0;

// The row for children of iref leaves the type open because there the box type is itself the kind
// of reference, such as 'thmb' or 'cdsc'. The parent column matters: hvcC and av1C are matched
// here as item properties inside ipco.
constexpr quicktime::BoxUnit kHeifUnits[] = {
    {fourCC("pitm"), fourCC("meta"), kAny, PrimaryItemBody::parse},
    {fourCC("iinf"), fourCC("meta"), kAny, ItemInfoBody::parse},
    {fourCC("infe"), fourCC("iinf"), kAny, ItemInfoEntryBody::parse},
    {fourCC("iloc"), fourCC("meta"), kAny, ItemLocationBody::parse},
    {fourCC("iref"), fourCC("meta"), kAny, ItemReferenceBody::parse},
    {kAny, fourCC("iref"), kAny, ItemReferenceEntryBody::parse},
    {fourCC("dinf"), fourCC("meta"), kAny, parseContainer},
    {fourCC("iprp"), fourCC("meta"), kAny, parseContainer},
    {fourCC("ipco"), fourCC("iprp"), kAny, parseContainer},
    {fourCC("ipma"), fourCC("iprp"), kAny, PropertyAssociationsBody::parse},
    {fourCC("ispe"), fourCC("ipco"), kAny, ImageExtentsBody::parse},
    {fourCC("hvcC"), fourCC("ipco"), kAny, quicktime::CodecConfigurationBody::parse},
    {fourCC("av1C"), fourCC("ipco"), kAny, quicktime::CodecConfigurationBody::parse},
};

}  // namespace

std::span<const quicktime::BoxUnit> heifBoxUnits() {
    return kHeifUnits;
}

Result<std::unique_ptr<BoxBody>> PrimaryItemBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<PrimaryItemBody>();
    body->header = FullBoxHeader::read(r);
    // Version 0 stores the id in 2 bytes, later versions in 4. write must choose the same way, or
    // the box changes its length.
    body->itemId = static_cast<std::uint32_t>(r.uint(body->header.version == 0 ? 2 : 4));
    return done(std::move(body));
}

void PrimaryItemBody::write(ByteWriter& w) const {
    header.write(w);
    w.uint(itemId, header.version == 0 ? 2 : 4);
}

void PrimaryItemBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addField(fields, "item_id", itemId);
}

Result<std::unique_ptr<BoxBody>> ItemInfoBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<ItemInfoBody>();
    body->header = FullBoxHeader::read(r);
    // Only the count is read here; the entries are infe child boxes, each with its own body.
    body->entryCount = static_cast<std::uint32_t>(r.uint(body->header.version == 0 ? 2 : 4));
    return done(std::move(body));
}

void ItemInfoBody::write(ByteWriter& w) const {
    header.write(w);
    // The stored count is written, not one taken from the children, so code that adds or removes
    // an infe box has to change entryCount as well.
    w.uint(entryCount, header.version == 0 ? 2 : 4);
}

void ItemInfoBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addField(fields, "entry_count", entryCount);
}

// Gives the bytes before the first NUL, or all of rest when there is none: "Exif" followed by a
// NUL gives "Exif".
std::string ItemInfoEntryBody::name() const {
    if (rest.empty()) {
        return {};
    }
    const void* nul = std::memchr(rest.data(), 0, rest.size());
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - rest.data()) : rest.size();
    return std::string(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
}

Result<std::unique_ptr<BoxBody>> ItemInfoEntryBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<ItemInfoEntryBody>();
    body->header = FullBoxHeader::read(r);
    if (body->typed()) {
        body->itemId = static_cast<std::uint32_t>(r.uint(body->header.version >= 3 ? 4 : 2));
        body->protectionIndex = r.u16();
        body->itemType = r.fourcc();
    }
    // Holds the name and whatever follows it, or everything after the header when typed() is
    // false. Kept as bytes, it is written back exactly as it was read.
    body->rest = r.bytes(r.remaining());
    return done(std::move(body));
}

void ItemInfoEntryBody::write(ByteWriter& w) const {
    header.write(w);
    if (typed()) {
        w.uint(itemId, header.version >= 3 ? 4 : 2);
        w.u16(protectionIndex);
        w.fourcc(itemType);
    }
    w.bytes(rest);
}

void ItemInfoEntryBody::describe(BoxFields& fields) const {
    header.describe(fields);
    if (!typed()) {
        return;
    }
    addField(fields, "item_id", itemId);
    addTextField(fields, "item_type", fourCCString(itemType));
    const std::string text = name();
    addTextField(fields, "name", quicktime::bytesText(std::vector<std::uint8_t>(text.begin(), text.end())));
}

namespace {

// A size nibble can say 0 to 15, but these are the widths the format allows; 0 means the field is
// absent.
bool validFieldSize(int bytes) {
    return bytes == 0 || bytes == 4 || bytes == 8;
}

// One item's extents. Fields of 0 bytes make extents that take no room in the box, so their count
// is bounded by the per-item cap alone; every extent is charged to the walk's budget.
Status readExtents(ByteReader& r, const Locations& locations, BoxParseContext& context, Location& item) {
    const std::uint64_t extents = r.uint(2);
    const std::uint64_t cap = context.budget.limits().maxExtentsPerItem;
    // Checked before the budget is charged; a 2-byte count can claim up to 65535 extents.
    if (extents > cap) {
        return quicktime::limit("iloc item " + std::to_string(item.id) + " claims " +
                                std::to_string(extents) + " extents, more than the " + std::to_string(cap) +
                                " an item may have");
    }
    // The size of one extent in the file: with no index and 4-byte offsets and lengths it is 8
    // bytes, so 3 extents need 24.
    const auto extentBytes =
        static_cast<std::size_t>(locations.indexSize + locations.offsetSize + locations.lengthSize);
    if (Status s = context.budget.reserveTable("iloc extents", extents, extentBytes, sizeof(Extent), r); !s) {
        return s;
    }
    // Memory is set aside only after the charge has passed, so a false count is refused before it
    // costs anything.
    item.extents.reserve(static_cast<std::size_t>(extents));
    for (std::uint64_t e = 0; e < extents; ++e) {
        Extent extent;
        extent.index = r.uint(locations.indexSize);
        extent.offset = r.uint(locations.offsetSize);
        extent.length = r.uint(locations.lengthSize);
        item.extents.push_back(extent);
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<BoxBody>> ItemLocationBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<ItemLocationBody>();
    Locations& locations = body->locations;
    locations.version = static_cast<int>(r.uint(1));
    locations.flags = static_cast<std::uint32_t>(r.uint(3));
    const std::uint64_t sizes = r.uint(1);
    const std::uint64_t moreSizes = r.uint(1);
    // Each byte packs two widths, the first in the high nibble: 0x44 means 4-byte offsets and
    // 4-byte lengths.
    locations.offsetSize = static_cast<int>(sizes >> 4);
    locations.lengthSize = static_cast<int>(sizes & 0x0F);
    // The low nibble is the index width only where hasMethod() holds. Otherwise it goes to
    // reservedBits, so that write returns it unchanged and indexSize is not set from it.
    locations.baseOffsetSize = static_cast<int>(moreSizes >> 4);
    (locations.hasMethod() ? locations.indexSize : locations.reservedBits) =
        static_cast<int>(moreSizes & 0x0F);
    // With an unknown version or width the items cannot be told apart, so the box is carried along
    // as raw bytes instead of failing the file.
    if (locations.version > 2 || !validFieldSize(locations.offsetSize) ||
        !validFieldSize(locations.lengthSize) || !validFieldSize(locations.baseOffsetSize) ||
        !validFieldSize(locations.indexSize)) {
        return keptRaw(r);
    }
    const std::uint64_t count = r.uint(locations.version < 2 ? 2 : 4);
    // Each item takes at least its id, its data reference, its base offset and its extent count.
    const std::size_t smallest = static_cast<std::size_t>(
        locations.idSize() + (locations.hasMethod() ? 2 : 0) + 2 + locations.baseOffsetSize + 2);
    // With 2-byte ids, no method field and a 4-byte base offset, the smallest item is 2 + 0 + 2 +
    // 4 + 2 = 10 bytes. Extents are left out of this and charged per item in readExtents.
    if (Status s = context.budget.reserveTable("iloc", count, smallest, sizeof(Location), r); !s) {
        return s.error();
    }
    if (Status s = checkItemCount("iloc", count, context); !s) {
        return s.error();
    }
    locations.items.reserve(static_cast<std::size_t>(count));
    // r.ok() ends the loop once a read has failed, so a cut-off box does not go on to fill the
    // list up to its claimed count.
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        Location item;
        item.id = static_cast<std::uint32_t>(r.uint(locations.idSize()));
        item.methodField = locations.hasMethod() ? static_cast<std::uint16_t>(r.uint(2)) : 0;
        item.dataReference = static_cast<std::uint16_t>(r.uint(2));
        item.baseOffset = r.uint(locations.baseOffsetSize);
        if (Status s = readExtents(r, locations, context, item); !s) {
            return s.error();
        }
        locations.items.push_back(std::move(item));
    }
    return done(std::move(body));
}

void ItemLocationBody::write(ByteWriter& w) const {
    w.u8(static_cast<std::uint64_t>(locations.version));
    w.u24(locations.flags);
    w.u8(static_cast<std::uint64_t>((locations.offsetSize << 4) | locations.lengthSize));
    w.u8(static_cast<std::uint64_t>((locations.baseOffsetSize << 4) |
                                    (locations.hasMethod() ? locations.indexSize : locations.reservedBits)));
    // The counts of items and extents come from the vectors, so edits to them need no separate
    // count. Below version 2 the item count has 2 bytes, room for 65535.
    w.uint(locations.items.size(), locations.version < 2 ? 2 : 4);
    for (const Location& item : locations.items) {
        w.uint(item.id, locations.idSize());
        if (locations.hasMethod()) {
            w.u16(item.methodField);
        }
        w.u16(item.dataReference);
        w.uint(item.baseOffset, locations.baseOffsetSize);
        w.u16(item.extents.size());
        for (const Extent& extent : item.extents) {
            // Fields of width 0 take no room here, just as in parse; an offset set while
            // offsetSize is 0 would not be stored.
            w.uint(extent.index, locations.indexSize);
            w.uint(extent.offset, locations.offsetSize);
            w.uint(extent.length, locations.lengthSize);
        }
    }
}

void ItemLocationBody::describe(BoxFields& fields) const {
    addField(fields, "version", static_cast<std::uint64_t>(locations.version));
    addField(fields, "flags", locations.flags);
    // A row reads like "item 1, method 0, base 0: 500+1200", each extent being offset+length. The
    // offsets are shown as stored, without the base added.
    addTable(fields, locations.items, [](const Location& item) {
        std::string text = "item " + std::to_string(item.id) + ", method " +
                           std::to_string(item.constructionMethod()) + ", base " +
                           std::to_string(item.baseOffset) + ":";
        for (const Extent& extent : item.extents) {
            text += " " + std::to_string(extent.offset) + "+" + std::to_string(extent.length);
        }
        return text;
    });
}

Result<std::unique_ptr<BoxBody>> ItemReferenceBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<ItemReferenceBody>();
    body->header = FullBoxHeader::read(r);
    // Later versions could lay out ids differently, so the box stays raw, version byte included.
    if (body->header.version > 1) {
        return keptRaw(r);
    }
    return done(std::move(body));
}

void ItemReferenceBody::write(ByteWriter& w) const {
    header.write(w);
}

void ItemReferenceBody::describe(BoxFields& fields) const {
    header.describe(fields);
}

Result<std::unique_ptr<BoxBody>> ItemReferenceEntryBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<ItemReferenceEntryBody>();
    // The id width is not in the entry but follows from the enclosing iref, so the parent must be
    // parsed first. The cast gives null when the parent is absent or of another kind, and 2 bytes
    // are assumed then.
    const auto* iref = dynamic_cast<const ItemReferenceBody*>(context.parentBody);
    body->idSize = iref ? iref->idSize() : 2;
    body->from = static_cast<std::uint32_t>(r.uint(body->idSize));
    const std::uint16_t count = r.u16();
    // The count is charged at idSize bytes per id in the file and 4 in memory, the size of the id
    // type.
    if (Status s =
            context.budget.reserveTable("iref entry", count, static_cast<std::size_t>(body->idSize), 4, r);
        !s) {
        return s.error();
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        body->to.push_back(static_cast<std::uint32_t>(r.uint(body->idSize)));
    }
    return done(std::move(body));
}

void ItemReferenceEntryBody::write(ByteWriter& w) const {
    w.uint(from, idSize);
    w.u16(to.size());
    for (std::uint32_t id : to) {
        w.uint(id, idSize);
    }
}

void ItemReferenceEntryBody::describe(BoxFields& fields) const {
    addField(fields, "from_item_id", from);
    std::vector<std::string> ids;
    for (std::uint32_t id : to) {
        ids.push_back(std::to_string(id));
    }
    fields.push_back({"to_item_ids", std::move(ids)});
}

Result<std::unique_ptr<BoxBody>> ImageExtentsBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<ImageExtentsBody>();
    body->header = FullBoxHeader::read(r);
    body->width = r.u32();
    body->height = r.u32();
    return done(std::move(body));
}

void ImageExtentsBody::write(ByteWriter& w) const {
    header.write(w);
    w.u32(width);
    w.u32(height);
}

void ImageExtentsBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addField(fields, "width", width);
    addField(fields, "height", height);
}

Result<std::unique_ptr<BoxBody>> PropertyAssociationsBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<PropertyAssociationsBody>();
    body->header = FullBoxHeader::read(r);
    // Two independent choices: the version sets the width of the item id, flag bit 0 that of each
    // property index. write derives both from the same header.
    const int idSize = body->header.version < 1 ? 2 : 4;
    const int indexSize = (body->header.flags & 1) != 0 ? 2 : 1;
    const std::uint32_t count = r.u32();
    // The smallest entry is an id and a one-byte count of associations, 3 bytes in version 0. Each
    // entry's own list is charged separately below.
    if (Status s = context.budget.reserveTable("ipma", count, static_cast<std::size_t>(idSize) + 1,
                                               sizeof(PropertyAssociation), r);
        !s) {
        return s.error();
    }
    if (Status s = checkItemCount("ipma", count, context); !s) {
        return s.error();
    }
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        PropertyAssociation entry;
        entry.itemId = static_cast<std::uint32_t>(r.uint(idSize));
        const std::uint8_t associations = r.u8();
        if (Status s = context.budget.reserveTable(
                "ipma entry", associations, static_cast<std::size_t>(indexSize), sizeof(std::uint16_t), r);
            !s) {
            return s.error();
        }
        for (std::uint8_t k = 0; k < associations; ++k) {
            // The value is kept as stored, with the essential mark still in its top bit; describe
            // is where the two are split.
            entry.properties.push_back(static_cast<std::uint16_t>(r.uint(indexSize)));
        }
        body->entries.push_back(std::move(entry));
    }
    return done(std::move(body));
}

void PropertyAssociationsBody::write(ByteWriter& w) const {
    header.write(w);
    const int idSize = header.version < 1 ? 2 : 4;
    const int indexSize = (header.flags & 1) != 0 ? 2 : 1;
    w.u32(entries.size());
    for (const auto& entry : entries) {
        w.uint(entry.itemId, idSize);
        w.u8(entry.properties.size());
        for (std::uint16_t property : entry.properties) {
            // A one-byte association leaves 7 bits for the index, so a property beyond 127 needs
            // flag bit 0 set in the header, which widens all the entries.
            w.uint(property, indexSize);
        }
    }
}

void PropertyAssociationsBody::describe(BoxFields& fields) const {
    header.describe(fields);
    // The top bit marks an essential property and the rest is its index: with one-byte values 0x83
    // shows as "3!", and with two-byte values 0x8003 does.
    const int indexBits = (header.flags & 1) != 0 ? 15 : 7;
    addTable(fields, entries, [indexBits](const PropertyAssociation& entry) {
        std::string text = "item " + std::to_string(entry.itemId) + ":";
        for (std::uint16_t property : entry.properties) {
            const bool essential = (property >> indexBits) != 0;
            text += " " + std::to_string(property & ((1u << indexBits) - 1)) + (essential ? "!" : "");
        }
        return text;
    });
}

}  // namespace korvane::heic
