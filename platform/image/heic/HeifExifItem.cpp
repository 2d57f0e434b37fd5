#include "platform/image/heic/HeifExifItem.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/base/ByteReader.h"
#include "platform/base/FourCC.h"
#include "platform/image/ImageError.h"

namespace korvane::heic {
namespace {

Error cannotEdit(const std::string& why) {
    return imageError(ImageErrorCode::unsupported, "HEIC: cannot add EXIF to the file as it is: " + why);
}

// A reader over [from, to) of `file` whose position() is a file offset: it spans the file up to
// `to` and starts at `from`.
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

struct Box {
    std::uint32_t type = 0;
    std::size_t start = 0;  // the size field
    std::size_t body = 0;   // after size, type and any 64-bit size (a uuid's user type is body)
    std::size_t end = 0;
    bool largeSize = false;
    bool toEnd = false;  // declared size 0: runs to the end of its parent
};

// The boxes directly inside [from, to) of `data`; an Error when one is damaged or runs past `to`.
// Only the file's last box may be sized "to the end": inside the meta box, such a box would take in
// the entries appended after it.
Result<std::vector<Box>> listBoxes(std::string_view data, std::size_t from, std::size_t to,
                                   bool topLevel = false) {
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
        if (!reader.ok() || size < box.body - at || size > to - at) {
            return cannotEdit("a box at byte " + std::to_string(at) + " is damaged");
        }
        box.end = at + static_cast<std::size_t>(size);
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

std::string boxWithPayload(std::uint32_t type, std::string_view payload, bool largeSize = false) {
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

struct ItemEntry {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
};

struct ItemInfo {
    int version = 0;
    std::uint32_t flags = 0;
    std::vector<Box> entries;
    std::vector<ItemEntry> items;
};

Result<ItemInfo> readItemInfo(std::string_view file, const Box& iinf) {
    ByteReader reader = readerOver(file, iinf.body, iinf.end);
    ItemInfo info;
    info.version = static_cast<int>(reader.uint(1));
    info.flags = static_cast<std::uint32_t>(reader.uint(3));
    const std::uint64_t declared = reader.uint(info.version == 0 ? 2 : 4);
    if (!reader.ok()) {
        return cannotEdit("the item list is damaged");
    }
    auto entries = listBoxes(file, reader.position(), iinf.end);
    if (!entries) {
        return entries.error();
    }
    info.entries = std::move(*entries);
    if (declared != info.entries.size()) {
        return cannotEdit("the item list declares " + std::to_string(declared) + " items but holds " +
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
            return cannotEdit("an item entry is not a typed item entry");
        }
        info.items.push_back(item);
    }
    return info;
}

struct Extent {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Location {
    std::uint32_t id = 0;
    std::uint16_t methodField = 0;  // reserved bits and construction method, as read
    std::uint16_t dataReference = 0;
    std::uint64_t baseOffset = 0;
    std::vector<Extent> extents;

    int constructionMethod() const { return methodField & 0x0F; }
    // Data in this file at file offsets (rather than in idat, another item or another file).
    bool inFile() const { return constructionMethod() == 0 && dataReference == 0; }
};

struct Locations {
    int version = 0;
    std::uint32_t flags = 0;
    int offsetSize = 0;
    int lengthSize = 0;
    int baseOffsetSize = 0;
    int indexSize = 0;  // versions 1 and 2 only
    std::vector<Location> items;

    bool hasMethod() const { return version == 1 || version == 2; }
    int idSize() const { return version < 2 ? 2 : 4; }
};

bool validFieldSize(int bytes) {
    return bytes == 0 || bytes == 4 || bytes == 8;
}

Result<Locations> readLocations(std::string_view file, const Box& iloc) {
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
    // Lengths of 0 would mean "to the end of the file", which the appended item would change; they
    // also bound the entries read below by the box's size.
    if (locations.version > 2 || locations.lengthSize == 0 || !validFieldSize(locations.offsetSize) ||
        !validFieldSize(locations.lengthSize) || !validFieldSize(locations.baseOffsetSize) ||
        !validFieldSize(locations.indexSize)) {
        return cannotEdit("the item locations use a layout this edit does not handle");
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
        return cannotEdit("the item locations are damaged");
    }
    return locations;
}

// Where the meta box was, how much it grows, and so where the data after it now lies.
struct Move {
    std::size_t metaStart = 0;
    std::size_t metaEnd = 0;
    std::uint64_t delta = 0;
};

// Moves the in-file extents that lie after the meta box by `move.delta`.
Status moveExtents(Location& item, const Locations& locations, const Move& move) {
    if (!item.inFile()) {
        return {};
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const Extent& extent : item.extents) {
        if (extent.length == 0) {
            return cannotEdit("an item's data runs to the end of the file");
        }
        if (extent.offset > kMax - item.baseOffset ||
            extent.length > kMax - item.baseOffset - extent.offset) {
            return cannotEdit("an item's data lies beyond any file");
        }
        const std::uint64_t at = item.baseOffset + extent.offset;
        if (at + extent.length > move.metaStart && at < move.metaEnd) {
            return cannotEdit("an item's data lies inside the meta box");
        }
    }
    if (locations.baseOffsetSize > 0 && item.baseOffset >= move.metaEnd) {
        item.baseOffset += move.delta;
        return fits(item.baseOffset, locations.baseOffsetSize) ? Status{}
                                                               : cannotEdit("a base offset would overflow");
    }
    for (Extent& extent : item.extents) {
        if (item.baseOffset + extent.offset >= move.metaEnd) {
            extent.offset += move.delta;
            if (locations.offsetSize == 0 || !fits(extent.offset, locations.offsetSize)) {
                return cannotEdit("an extent offset would overflow");
            }
        }
    }
    return {};
}

Result<std::string> writeLocations(Locations locations, const Move& move, std::uint32_t exifId,
                                   std::uint64_t exifOffset, std::uint64_t exifLength) {
    if (!fits(exifId, locations.idSize()) ||
        !fits(locations.items.size() + 1, locations.version < 2 ? 2 : 4)) {
        return cannotEdit("no item number is left for the EXIF");
    }
    Location exif;
    exif.id = exifId;
    exif.extents.push_back({0, exifOffset, exifLength});
    if (locations.offsetSize == 0) {
        // Without offset fields an item's place is its base offset.
        std::swap(exif.baseOffset, exif.extents.front().offset);
    }
    const int placeSize = locations.offsetSize == 0 ? locations.baseOffsetSize : locations.offsetSize;
    if (placeSize == 0 || !fits(exifOffset, placeSize) || !fits(exifLength, locations.lengthSize)) {
        return cannotEdit("the EXIF's place would not fit the item locations");
    }
    for (Location& item : locations.items) {
        Status moved = moveExtents(item, locations, move);
        if (!moved) {
            return moved.error();
        }
    }
    locations.items.push_back(exif);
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

// The item list with a hidden Exif entry appended (flag 1, as libheif marks metadata items).
Result<std::string> writeItemInfo(std::string_view file, const Box& iinf, const ItemInfo& info,
                                  std::uint32_t exifId) {
    const std::uint64_t count = info.entries.size() + 1;
    if (!fits(count, info.version == 0 ? 2 : 4)) {
        return cannotEdit("the item list is full");
    }
    std::string entry;
    const bool wideId = exifId > 0xFFFF;
    put(entry, wideId ? 3 : 2, 1);
    put(entry, 1, 3);
    put(entry, exifId, wideId ? 4 : 2);
    put(entry, 0, 2);
    put(entry, fourCC("Exif"), 4);
    entry.push_back('\0');  // an empty item name
    std::string payload;
    put(payload, static_cast<std::uint64_t>(info.version), 1);
    put(payload, info.flags, 3);
    put(payload, count, info.version == 0 ? 2 : 4);
    const std::size_t first = info.entries.empty() ? iinf.end : info.entries.front().start;
    payload.append(file.substr(first, iinf.end - first));
    payload.append(boxWithPayload(fourCC("infe"), entry));
    return boxWithPayload(fourCC("iinf"), payload);
}

// The reference list (or a new one) with "the EXIF describes the primary item" appended.
Result<std::string> writeReferences(std::string_view file, const std::optional<Box>& iref,
                                    std::uint32_t exifId, std::uint32_t primaryId) {
    int version = exifId > 0xFFFF || primaryId > 0xFFFF ? 1 : 0;
    std::string payload;
    if (iref) {
        ByteReader reader = readerOver(file, iref->body, iref->end);
        version = static_cast<int>(reader.uint(1));
        if (!reader.ok() || version > 1 || (version == 0 && (exifId > 0xFFFF || primaryId > 0xFFFF))) {
            return cannotEdit("the item references use a layout this edit does not handle");
        }
        payload.append(file.substr(iref->body, iref->end - iref->body));
    } else {
        put(payload, static_cast<std::uint64_t>(version), 1);
        put(payload, 0, 3);
    }
    const int idSize = version == 0 ? 2 : 4;
    std::string reference;
    put(reference, exifId, idSize);
    put(reference, 1, 2);
    put(reference, primaryId, idSize);
    payload.append(boxWithPayload(fourCC("cdsc"), reference));
    return boxWithPayload(fourCC("iref"), payload);
}

// The meta box's children that the edit reads or replaces.
struct MetaParts {
    std::vector<Box> children;
    Box iloc;
    Box iinf;
    std::optional<Box> iref;
    std::uint32_t primaryId = 0;
};

Result<MetaParts> readMetaParts(std::string_view file, const Box& meta) {
    auto children = listBoxes(file, std::min(meta.body + 4, meta.end), meta.end);
    if (!children) {
        return children.error();
    }
    MetaParts parts;
    parts.children = std::move(*children);
    int ilocCount = 0, iinfCount = 0, pitmCount = 0, irefCount = 0;
    for (const Box& child : parts.children) {
        if (child.type == fourCC("iloc")) {
            parts.iloc = child;
            ++ilocCount;
        } else if (child.type == fourCC("iinf")) {
            parts.iinf = child;
            ++iinfCount;
        } else if (child.type == fourCC("iref")) {
            parts.iref = child;
            ++irefCount;
        } else if (child.type == fourCC("pitm")) {
            ByteReader reader = readerOver(file, child.body, child.end);
            const std::uint64_t version = reader.uint(1);
            reader.skip(3);
            parts.primaryId = static_cast<std::uint32_t>(reader.uint(version == 0 ? 2 : 4));
            if (!reader.ok()) {
                return cannotEdit("the primary item box is damaged");
            }
            ++pitmCount;
        }
    }
    if (ilocCount != 1 || iinfCount != 1 || pitmCount != 1 || irefCount > 1) {
        return cannotEdit("the meta box lacks a single item list, location list or primary item");
    }
    return parts;
}

struct Edit {
    std::string_view file;
    std::vector<Box> topLevel;
    Box meta;
    MetaParts parts;
    ItemInfo info;
    Locations locations;
    std::uint32_t exifId = 0;
};

// The new meta box, its item data after it moved by `move.delta` and the EXIF at `exifOffset`.
Result<std::string> writeMeta(const Edit& edit, const Move& move, std::uint64_t exifOffset,
                              std::uint64_t exifLength) {
    auto iloc = writeLocations(edit.locations, move, edit.exifId, exifOffset, exifLength);
    if (!iloc) {
        return iloc.error();
    }
    auto iinf = writeItemInfo(edit.file, edit.parts.iinf, edit.info, edit.exifId);
    if (!iinf) {
        return iinf.error();
    }
    auto iref = writeReferences(edit.file, edit.parts.iref, edit.exifId, edit.parts.primaryId);
    if (!iref) {
        return iref.error();
    }
    std::string payload(edit.file.substr(edit.meta.body, 4));
    for (const Box& child : edit.parts.children) {
        if (child.type == fourCC("iloc")) {
            payload.append(*iloc);
        } else if (child.type == fourCC("iinf")) {
            payload.append(*iinf);
        } else if (child.type != fourCC("iref")) {
            payload.append(edit.file.substr(child.start, child.end - child.start));
        }
    }
    payload.append(*iref);
    if (!edit.meta.largeSize && !fits(payload.size() + 8, 4)) {
        return cannotEdit("the meta box would outgrow its size field");
    }
    return boxWithPayload(fourCC("meta"), payload, edit.meta.largeSize);
}

Result<Edit> readEdit(std::string_view file) {
    Edit edit;
    edit.file = file;
    auto topLevel = listBoxes(file, 0, file.size(), true);
    if (!topLevel) {
        return topLevel.error();
    }
    edit.topLevel = std::move(*topLevel);
    const auto metaCount = std::count_if(edit.topLevel.begin(), edit.topLevel.end(),
                                         [](const Box& box) { return box.type == fourCC("meta"); });
    const auto meta = std::find_if(edit.topLevel.begin(), edit.topLevel.end(),
                                   [](const Box& box) { return box.type == fourCC("meta"); });
    if (metaCount != 1 || meta->toEnd) {
        return cannotEdit("the file has no single, sized meta box");
    }
    edit.meta = *meta;
    auto parts = readMetaParts(file, edit.meta);
    if (!parts) {
        return parts.error();
    }
    edit.parts = std::move(*parts);
    auto info = readItemInfo(file, edit.parts.iinf);
    if (!info) {
        return info.error();
    }
    edit.info = std::move(*info);
    auto locations = readLocations(file, edit.parts.iloc);
    if (!locations) {
        return locations.error();
    }
    edit.locations = std::move(*locations);
    std::uint32_t highest = edit.parts.primaryId;
    for (const ItemEntry& item : edit.info.items) {
        if (item.type == fourCC("Exif") || item.type == fourCC("mime")) {
            return cannotEdit("it already has EXIF or XMP");
        }
        highest = std::max(highest, item.id);
    }
    for (const Location& item : edit.locations.items) {
        highest = std::max(highest, item.id);
    }
    if (highest == std::numeric_limits<std::uint32_t>::max()) {
        return cannotEdit("no item number is left for the EXIF");
    }
    edit.exifId = highest + 1;
    return edit;
}

}  // namespace

Result<std::string> addExifItem(std::string_view file, std::string_view tiff) {
    auto edit = readEdit(file);
    if (!edit) {
        return edit.error();
    }
    // The item starts with the count of bytes before the TIFF header: none.
    std::string exifBox;
    put(exifBox, 8 + 4 + tiff.size(), 4);
    put(exifBox, fourCC("mdat"), 4);
    put(exifBox, 0, 4);
    exifBox.append(tiff);
    if (!fits(exifBox.size(), 4)) {
        return cannotEdit("the EXIF block is too large");
    }
    const std::uint64_t exifLength = 4 + tiff.size();
    Move move{edit->meta.start, edit->meta.end, 0};
    // Field sizes stay as they are, so the meta box's new size does not depend on the offsets.
    auto sized = writeMeta(*edit, move, 0, exifLength);
    if (!sized) {
        return sized.error();
    }
    move.delta = sized->size() - (edit->meta.end - edit->meta.start);
    auto meta = writeMeta(*edit, move, file.size() + move.delta + 8, exifLength);
    if (!meta) {
        return meta.error();
    }
    std::string out(file.substr(0, edit->meta.start));
    out.append(*meta);
    const std::size_t tailStart = out.size();
    out.append(file.substr(edit->meta.end));
    // A last box sized "to the end of the file" would swallow the appended one: give it its size.
    const Box& last = edit->topLevel.back();
    if (last.toEnd) {
        const std::uint64_t size = last.end - last.start;
        if (!fits(size, 4)) {
            return cannotEdit("the last box is too large to be given a size");
        }
        std::string field;
        put(field, size, 4);
        out.replace(tailStart + (last.start - edit->meta.end), 4, field);
    }
    out.append(exifBox);
    return out;
}

}  // namespace korvane::heic
