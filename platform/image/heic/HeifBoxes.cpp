#include "platform/image/heic/HeifBoxes.h"

#include "platform/base/FourCC.h"

namespace korvane::heic {

ByteReader readerOver(std::string_view file, std::size_t from, std::size_t to) {
    ByteReader reader(reinterpret_cast<const std::uint8_t*>(file.data()), to);
    reader.skip(from);
    return reader;
}

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

bool fits(std::uint64_t value, int bytes) {
    return bytes >= 8 || value < (std::uint64_t{1} << (bytes * 8));
}

Result<std::vector<Box>> listBoxes(std::string_view data, std::size_t from, std::size_t to, Refusal refuse,
                                   bool topLevel) {
    std::vector<Box> boxes;
    for (std::size_t at = from; at < to;) {
        ByteReader reader = readerOver(data, at, to);
        Box box;
        box.start = at;
        std::uint64_t size = reader.uint(4);
        box.type = static_cast<std::uint32_t>(reader.uint(4));
        if (size == 1) {
            size = reader.uint(8);
            box.largeSize = true;
        } else if (size == 0 && topLevel) {
            size = to - at;
            box.toEnd = true;
        }
        box.body = reader.position();
        if (!reader.ok() || size < box.body - at) {
            return refuse("the box at byte " + std::to_string(at) + " is damaged");
        }
        if (size > to - at) {
            return refuse("the box at byte " + std::to_string(at) + " runs past the end of its parent");
        }
        box.end = at + static_cast<std::size_t>(size);
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

std::string boxWithPayload(std::uint32_t type, std::string_view payload, bool largeSize) {
    std::string out;
    if (largeSize) {
        put(out, 1, 4);
        put(out, type, 4);
        put(out, 16 + payload.size(), 8);
    } else {
        put(out, 8 + payload.size(), 4);
        put(out, type, 4);
    }
    out.append(payload);
    return out;
}

Result<ItemInfo> readItemInfo(std::string_view file, const Box& iinf, Refusal refuse) {
    ByteReader reader = readerOver(file, iinf.body, iinf.end);
    ItemInfo info;
    info.version = static_cast<int>(reader.uint(1));
    info.flags = static_cast<std::uint32_t>(reader.uint(3));
    const std::uint64_t declared = reader.uint(info.version == 0 ? 2 : 4);
    if (!reader.ok()) {
        return refuse("the item list is damaged");
    }
    auto entries = listBoxes(file, reader.position(), iinf.end, refuse);
    if (!entries) {
        return entries.error();
    }
    info.entries = std::move(*entries);
    if (declared != info.entries.size()) {
        return refuse("the item list declares " + std::to_string(declared) + " items but holds " +
                      std::to_string(info.entries.size()));
    }
    for (const Box& entry : info.entries) {
        ByteReader fields = readerOver(file, entry.body, entry.end);
        const std::uint64_t version = fields.uint(1);
        fields.skip(3);
        ItemEntry item;
        item.id = static_cast<std::uint32_t>(fields.uint(version >= 3 ? 4 : 2));
        fields.skip(2);  // protection index
        item.type = static_cast<std::uint32_t>(fields.uint(4));
        if (entry.type != fourCC("infe") || version < 2 || !fields.ok()) {
            return refuse("an item entry is not a typed item entry");
        }
        info.items.push_back(item);
    }
    return info;
}

Result<References> readReferences(std::string_view file, const Box& iref, Refusal refuse) {
    ByteReader reader = readerOver(file, iref.body, iref.end);
    References references;
    references.version = static_cast<int>(reader.uint(1));
    references.flags = static_cast<std::uint32_t>(reader.uint(3));
    if (!reader.ok() || references.version > 1) {
        return refuse("the item references use a layout this edit does not handle");
    }
    auto boxes = listBoxes(file, reader.position(), iref.end, refuse);
    if (!boxes) {
        return boxes.error();
    }
    for (const Box& box : *boxes) {
        ByteReader fields = readerOver(file, box.body, box.end);
        Reference reference;
        reference.type = box.type;
        reference.from = static_cast<std::uint32_t>(fields.uint(references.idSize()));
        const std::uint64_t count = fields.uint(2);
        for (std::uint64_t i = 0; i < count && fields.ok(); ++i) {
            reference.to.push_back(static_cast<std::uint32_t>(fields.uint(references.idSize())));
        }
        if (!fields.ok()) {
            return refuse("an item reference is damaged");
        }
        references.references.push_back(std::move(reference));
    }
    return references;
}

std::string writeReferences(const References& references) {
    std::string payload;
    put(payload, static_cast<std::uint64_t>(references.version), 1);
    put(payload, references.flags, 3);
    for (const Reference& reference : references.references) {
        std::string fields;
        put(fields, reference.from, references.idSize());
        put(fields, reference.to.size(), 2);
        for (std::uint32_t to : reference.to) {
            put(fields, to, references.idSize());
        }
        payload.append(boxWithPayload(reference.type, fields));
    }
    return boxWithPayload(fourCC("iref"), payload);
}

namespace {

bool validFieldSize(int bytes) {
    return bytes == 0 || bytes == 4 || bytes == 8;
}

}  // namespace

Result<Locations> readLocations(std::string_view file, const Box& iloc, Refusal refuse) {
    ByteReader reader = readerOver(file, iloc.body, iloc.end);
    Locations locations;
    locations.version = static_cast<int>(reader.uint(1));
    locations.flags = static_cast<std::uint32_t>(reader.uint(3));
    const std::uint64_t sizes = reader.uint(1);
    const std::uint64_t moreSizes = reader.uint(1);
    locations.offsetSize = static_cast<int>(sizes >> 4);
    locations.lengthSize = static_cast<int>(sizes & 0x0F);
    locations.baseOffsetSize = static_cast<int>(moreSizes >> 4);
    locations.indexSize = locations.hasMethod() ? static_cast<int>(moreSizes & 0x0F) : 0;
    // Lengths of 0 would mean "to the end of the file", which any edit changes; they also bound the
    // entries read below by the box's size.
    if (locations.version > 2 || locations.lengthSize == 0 || !validFieldSize(locations.offsetSize) ||
        !validFieldSize(locations.lengthSize) || !validFieldSize(locations.baseOffsetSize) ||
        !validFieldSize(locations.indexSize)) {
        return refuse("the item locations use a layout this edit does not handle");
    }
    const std::uint64_t count = reader.uint(locations.version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && reader.ok(); ++i) {
        Location item;
        item.id = static_cast<std::uint32_t>(reader.uint(locations.idSize()));
        item.methodField = locations.hasMethod() ? static_cast<std::uint16_t>(reader.uint(2)) : 0;
        item.dataReference = static_cast<std::uint16_t>(reader.uint(2));
        item.baseOffset = reader.uint(locations.baseOffsetSize);
        const std::uint64_t extents = reader.uint(2);
        for (std::uint64_t e = 0; e < extents && reader.ok(); ++e) {
            Extent extent;
            extent.index = reader.uint(locations.indexSize);
            extent.offset = reader.uint(locations.offsetSize);
            extent.length = reader.uint(locations.lengthSize);
            item.extents.push_back(extent);
        }
        locations.items.push_back(std::move(item));
    }
    if (!reader.ok()) {
        return refuse("the item locations are damaged");
    }
    return locations;
}

std::string writeLocations(const Locations& locations) {
    std::string payload;
    put(payload, static_cast<std::uint64_t>(locations.version), 1);
    put(payload, locations.flags, 3);
    put(payload, static_cast<std::uint64_t>((locations.offsetSize << 4) | locations.lengthSize), 1);
    put(payload, static_cast<std::uint64_t>((locations.baseOffsetSize << 4) | locations.indexSize), 1);
    put(payload, locations.items.size(), locations.version < 2 ? 2 : 4);
    for (const Location& item : locations.items) {
        put(payload, item.id, locations.idSize());
        if (locations.hasMethod()) {
            put(payload, item.methodField, 2);
        }
        put(payload, item.dataReference, 2);
        put(payload, item.baseOffset, locations.baseOffsetSize);
        put(payload, item.extents.size(), 2);
        for (const Extent& extent : item.extents) {
            put(payload, extent.index, locations.indexSize);
            put(payload, extent.offset, locations.offsetSize);
            put(payload, extent.length, locations.lengthSize);
        }
    }
    return boxWithPayload(fourCC("iloc"), payload);
}

}  // namespace korvane::heic
