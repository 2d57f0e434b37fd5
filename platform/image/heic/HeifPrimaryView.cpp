/*
 * Wraps the whole input file in a new HEIF file whose meta box lists a reduced set of items. The
 * boxes are located first, then the item tables are parsed and the set of kept item IDs is
 * settled. That one set filters the item list, references, locations and property associations, so
 * the four tables agree with each other. The meta box is built twice, once to learn its size and
 * once with the distance the item data moves. An error at a step is returned at once, before the
 * output string is begun.
 */
#include "platform/image/heic/HeifPrimaryView.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/base/FourCC.h"
#include "platform/image/ImageError.h"
#include "platform/image/heic/HeifBoxes.h"

namespace korvane::heic {
namespace {

// Also handed to the box readers as their error maker, so a failure inside them gets the same code
// and prefix as one found here.
Error damaged(const std::string& why) {
    return imageError(ImageErrorCode::corruptData, "HEIC: " + why);
}

// Has a code of its own, so a caller can tell a well-formed file in a coding this build lacks from
// a damaged one.
Error unsupported(const std::string& why) {
    return imageError(ImageErrorCode::unsupported, "HEIC: " + why);
}

// Takes the bytes from the highest down, so 0x68766331 reads 'hvc1'. A byte outside printable
// ASCII becomes '?', which keeps control characters from a damaged file out of the error text.
std::string typeName(std::uint32_t type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((type >> shift) & 0xFF);
        name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return "'" + name + "'";
}

// The children of the meta box the view is made from, each at most once.
struct MetaBoxes {
    BoxSpan ftyp;
    BoxSpan meta;
    // The spans are positions in the file they were read from, so they mean something only
    // together with that same file.
    std::map<std::uint32_t, BoxSpan> children;

    // Null for a box the file lacks. The callers dereference the result unchecked for hdlr, pitm,
    // iinf, iloc and iprp, which readMetaBoxes has made sure of; dinf, iref and idat may be absent
    // and have to be tested.
    const BoxSpan* find(std::uint32_t type) const {
        auto found = children.find(type);
        return found == children.end() ? nullptr : &found->second;
    }
};

Result<MetaBoxes> readMetaBoxes(std::string_view file) {
    auto top = listBoxes(file, 0, file.size(), damaged, true);
    if (!top) {
        return top.error();
    }
    // The emptiness test has to come first, because front() on an empty list is undefined.
    if (top->empty() || top->front().type != fourCC("ftyp")) {
        return damaged("the file does not start with a file type box");
    }
    MetaBoxes boxes;
    boxes.ftyp = top->front();
    const auto metaCount = std::count_if(top->begin(), top->end(),
                                         [](const BoxSpan& box) { return box.type == fourCC("meta"); });
    const auto meta =
        std::find_if(top->begin(), top->end(), [](const BoxSpan& box) { return box.type == fourCC("meta"); });
    // The count is tested before `meta` is dereferenced, since with no meta box it is the end
    // iterator. The 4 bytes are the version and flags that a meta box carries ahead of its
    // children.
    if (metaCount != 1 || meta->body + 4 > meta->end) {
        return damaged("the file has no single meta box");
    }
    boxes.meta = *meta;
    auto children = listBoxes(file, meta->body + 4, meta->end, damaged);
    if (!children) {
        return children.error();
    }
    // Only the boxes the view is made of must be single; the rest is left out of it.
    const std::set<std::uint32_t> used{fourCC("hdlr"), fourCC("dinf"), fourCC("pitm"), fourCC("iinf"),
                                       fourCC("iloc"), fourCC("iref"), fourCC("iprp"), fourCC("idat")};
    for (const BoxSpan& child : *children) {
        // For a type outside `used` the test stops before emplace, so repeated boxes of other
        // kinds pass. For the rest, emplace reports false on the second box of a type.
        if (used.count(child.type) > 0 && !boxes.children.emplace(child.type, child).second) {
            return damaged("the meta box holds more than one " + typeName(child.type) + " box");
        }
    }
    // dinf, iref and idat are not demanded: a file with a single plain image can do without them.
    for (std::uint32_t needed :
         {fourCC("hdlr"), fourCC("pitm"), fourCC("iinf"), fourCC("iloc"), fourCC("iprp")}) {
        if (boxes.find(needed) == nullptr) {
            return damaged("the meta box has no " + typeName(needed) + " box");
        }
    }
    return boxes;
}

// Version 0 stores a 16-bit item ID and later versions a 32-bit one. The reads are checked
// together at the end, so a box that is too short ends up in the one error.
Result<std::uint32_t> readPrimary(std::string_view file, const BoxSpan& pitm) {
    ByteReader reader = readerOver(file, pitm.body, pitm.end);
    const std::uint64_t version = reader.uint(1);
    reader.skip(3);
    const auto primary = static_cast<std::uint32_t>(reader.uint(version == 0 ? 2 : 4));
    if (!reader.ok()) {
        return damaged("the primary item box is damaged");
    }
    return primary;
}

// These types have no coded picture of their own, so `decodable` is not asked about them and their
// dimg inputs are followed instead. A tmap is not among them: met as an input, it is put to
// `decodable` like a coded image.
bool isDerived(std::uint32_t type) {
    return type == fourCC("grid") || type == fourCC("iden") || type == fourCC("iovl");
}

// Joins the targets of all matching references in file order and keeps duplicates. The order
// matters to shownImage, which takes the first one.
std::vector<std::uint32_t> targets(const References& references, std::uint32_t type, std::uint32_t from) {
    std::vector<std::uint32_t> to;
    for (const Reference& reference : references.references) {
        if (reference.type == type && reference.from == from) {
            to.insert(to.end(), reference.to.begin(), reference.to.end());
        }
    }
    return to;
}

struct Items {
    std::map<std::uint32_t, std::uint32_t> types;  // item ID -> item type
    References references;
    std::uint32_t primary = 0;
};

// The image the view shows: the primary item, or the base image of a primary tone map.
Result<std::uint32_t> shownImage(const Items& items) {
    // The item list is consulted before the type is read, because the primary ID comes from
    // another box and may name an item that does not exist.
    auto type = items.types.find(items.primary);
    if (type == items.types.end()) {
        return damaged("the primary item " + std::to_string(items.primary) + " is not in the item list");
    }
    if (type->second != fourCC("tmap")) {
        return items.primary;
    }
    // The first dimg input of a tone map is its base image. The inputs after it, such as the gain
    // map, are not followed from here.
    const std::vector<std::uint32_t> inputs = targets(items.references, fourCC("dimg"), items.primary);
    if (inputs.empty()) {
        return damaged("the primary tone-mapped image names no base image");
    }
    return inputs.front();
}

// The shown image and every image it is derived from; an Error for one that cannot be decoded.
Result<std::set<std::uint32_t>> imagesToKeep(const Items& items, std::uint32_t shown,
                                             DecodableType decodable) {
    // A worklist takes the place of recursion, so deep nesting costs no stack. For grid 5 made of
    // tiles 1 to 4, item 5 is taken first and pushes its four tiles, which are then popped from
    // the last to the first.
    std::set<std::uint32_t> kept;
    std::vector<std::uint32_t> pending{shown};
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        // An item already in the set is skipped. Without this a tile used twice would be walked
        // twice, and images that refer to each other in a circle would keep the loop running for
        // ever.
        if (!kept.insert(id).second) {
            continue;
        }
        auto type = items.types.find(id);
        const std::string what =
            id == shown ? "the primary image" : "an image the primary image is made from";
        // This can happen for the shown image too, when its ID came from the dimg reference of a
        // tone map and not from the item list.
        if (type == items.types.end()) {
            return damaged(what + " refers to item " + std::to_string(id) + ", which the file does not have");
        }
        if (!isDerived(type->second) && !decodable(type->second)) {
            return unsupported(what + " is " + typeName(type->second) + ", which this build cannot decode");
        }
        if (isDerived(type->second)) {
            const std::vector<std::uint32_t> inputs = targets(items.references, fourCC("dimg"), id);
            pending.insert(pending.end(), inputs.begin(), inputs.end());
        }
    }
    return kept;
}

// The images kept, and the Exif and XMP items that describe one of them.
std::set<std::uint32_t> withTheirMetadata(const Items& items, std::set<std::uint32_t> kept) {
    // Matching against a copy of the image set keeps the result independent of reference order: a
    // metadata item added in the loop does not count as an image that others may describe.
    const std::set<std::uint32_t> images = kept;
    for (const Reference& reference : items.references.references) {
        auto type = items.types.find(reference.from);
        const bool metadata =
            type != items.types.end() && (type->second == fourCC("Exif") || type->second == fourCC("mime"));
        const bool describesKept = std::any_of(reference.to.begin(), reference.to.end(),
                                               [&](std::uint32_t to) { return images.count(to) > 0; });
        // A cdsc reference runs from the metadata to the image. One kept target is enough, so an
        // Exif item shared with a dropped image stays, and keptReferences later strips the dropped
        // target.
        if (reference.type == fourCC("cdsc") && metadata && describesKept) {
            kept.insert(reference.from);
        }
    }
    return kept;
}

std::string keptItemInfo(std::string_view file, const ItemInfo& info, const std::set<std::uint32_t>& kept) {
    std::string payload;
    put(payload, static_cast<std::uint64_t>(info.version), 1);
    put(payload, info.flags, 3);
    std::string entries;
    std::uint64_t count = 0;
    // `entries` and `items` run in parallel: the same index gives an entry's byte range and its
    // parsed ID. The entry is copied as raw bytes, so names and content types need no rewriting.
    for (std::size_t i = 0; i < info.entries.size(); ++i) {
        if (kept.count(info.items[i].id) > 0) {
            entries.append(file.substr(info.entries[i].start, info.entries[i].end - info.entries[i].start));
            ++count;
        }
    }
    // The count is known only after the loop, which is why the entries are gathered in a string of
    // their own. Its width follows the version, and the version is carried over unchanged.
    put(payload, count, info.version == 0 ? 2 : 4);
    return boxWithPayload(fourCC("iinf"), payload + entries);
}

// The references between kept items; an empty string when none is left.
std::string keptReferences(References references, const std::set<std::uint32_t>& kept) {
    std::vector<Reference> left;
    for (Reference& reference : references.references) {
        // With items 1 and 10 kept, a reference from 10 to {1, 7} shrinks to {1}, and one from 10
        // to {7} disappears. The dimg list of a kept grid loses nothing, because imagesToKeep has
        // added all its inputs, so the tile order holds.
        std::erase_if(reference.to, [&](std::uint32_t to) { return kept.count(to) == 0; });
        if (kept.count(reference.from) > 0 && !reference.to.empty()) {
            left.push_back(std::move(reference));
        }
    }
    // Returning no bytes at all means that viewMeta writes no iref box, instead of one without
    // references.
    if (left.empty()) {
        return {};
    }
    references.references = std::move(left);
    return writeReferences(references);
}

// Compares with the room left instead of adding offsets, since a sum of 64-bit values from the
// file could wrap round and pass. For a file of 1000 bytes and a base of 200 the room is 800: an
// extent at 700 may be 100 bytes long, but not 101.
bool insideFile(const Location& item, std::uint64_t fileSize) {
    if (item.baseOffset > fileSize) {
        return false;
    }
    return std::all_of(item.extents.begin(), item.extents.end(), [&](const Extent& extent) {
        const std::uint64_t room = fileSize - item.baseOffset;
        return extent.offset <= room && extent.length <= room - extent.offset;
    });
}

// The kept items' locations, with 64-bit fields, the in-file ones moved by `shift`.
Result<std::string> keptLocations(Locations locations, const std::set<std::uint32_t>& kept,
                                  std::uint64_t fileSize, std::uint64_t shift) {
    // The locations arrive by value, so this filtering and the shift below act on a private copy
    // and the second call from primaryImageView starts from the original offsets.
    std::erase_if(locations.items, [&](const Location& item) { return kept.count(item.id) == 0; });
    for (Location& item : locations.items) {
        // Data held in the idat box is addressed from the start of that box, which is copied
        // whole, so its offsets stay right as they are.
        if (!item.inFile()) {
            continue;
        }
        if (!insideFile(item, fileSize)) {
            return damaged("the data of item " + std::to_string(item.id) + " lies outside the file");
        }
        // Extent offsets count from the base, so moving the base moves them too: base 200 with a
        // shift of 640 becomes 840. The bounds check has to come first, because it compares with
        // the old file's size.
        item.baseOffset += shift;
    }
    // The original fields may be 4 bytes wide, or 0 for the base offset, and then could not hold
    // the moved value.
    locations.offsetSize = 8;
    locations.lengthSize = 8;
    locations.baseOffsetSize = 8;
    return writeLocations(locations);
}

// The property associations (ipma) of kept items, each checked against the properties there are.
Result<std::string> keptAssociations(std::string_view file, const BoxSpan& ipma, std::size_t propertyCount,
                                     const std::set<std::uint32_t>& kept) {
    ByteReader reader = readerOver(file, ipma.body, ipma.end);
    const std::uint64_t version = reader.uint(1);
    const std::uint64_t flags = reader.uint(3);
    const std::uint64_t count = reader.uint(4);
    // Bit 0 of the flags selects two-byte associations. The top bit of an association marks the
    // property as essential and is masked off: the single byte 0x83 is property 3, essential.
    const int indexSize = (flags & 1) != 0 ? 2 : 1;
    const std::uint64_t indexMask = (flags & 1) != 0 ? 0x7FFF : 0x7F;
    std::string entries;
    std::uint64_t keptCount = 0;
    // The ok() test ends the loop soon after the box runs out, whatever entry count it claims.
    for (std::uint64_t i = 0; i < count && reader.ok(); ++i) {
        const std::size_t start = reader.position();
        const auto id = static_cast<std::uint32_t>(reader.uint(version < 1 ? 2 : 4));
        const std::uint64_t associations = reader.uint(1);
        for (std::uint64_t a = 0; a < associations && reader.ok(); ++a) {
            const std::uint64_t index = reader.uint(indexSize) & indexMask;
            // Indices count from 1, so an index equal to the property count is valid, and 0 stands
            // for no property. Entries of dropped items are still read, to get past them, but a
            // bad index there does no harm.
            if (reader.ok() && kept.count(id) > 0 && index > propertyCount) {
                return damaged("item " + std::to_string(id) + " refers to property " + std::to_string(index) +
                               ", which the file does not have");
            }
        }
        if (reader.ok() && kept.count(id) > 0) {
            entries.append(file.substr(start, reader.position() - start));
            ++keptCount;
        }
    }
    if (!reader.ok()) {
        return damaged("the property associations are damaged");
    }
    // Version and flags are copied because the entries are raw bytes whose ID and index widths
    // depend on them.
    std::string payload(file.substr(ipma.body, 4));
    put(payload, keptCount, 4);
    return boxWithPayload(fourCC("ipma"), payload + entries);
}

Result<std::string> keptProperties(std::string_view file, const BoxSpan& iprp,
                                   const std::set<std::uint32_t>& kept) {
    auto children = listBoxes(file, iprp.body, iprp.end, damaged);
    if (!children) {
        return children.error();
    }
    const auto ipco = std::find_if(children->begin(), children->end(),
                                   [](const BoxSpan& box) { return box.type == fourCC("ipco"); });
    if (ipco == children->end()) {
        return damaged("the item properties hold no property container");
    }
    auto properties = listBoxes(file, ipco->body, ipco->end, damaged);
    if (!properties) {
        return properties.error();
    }
    // The container is copied whole, with properties that no kept item uses. Associations name
    // properties by position, so taking one out would renumber those after it.
    std::string payload(file.substr(ipco->start, ipco->end - ipco->start));
    // A file may split its associations over several ipma boxes. Each is filtered in turn, and one
    // with no entries left is still written, with a count of zero.
    for (const BoxSpan& child : *children) {
        if (child.type != fourCC("ipma")) {
            continue;
        }
        auto associations = keptAssociations(file, child, properties->size(), kept);
        if (!associations) {
            return associations.error();
        }
        payload.append(*associations);
    }
    return boxWithPayload(fourCC("iprp"), payload);
}

std::string primaryItem(std::uint32_t id) {
    std::string payload;
    const bool wide = id > 0xFFFF;
    put(payload, wide ? 1 : 0, 4);
    put(payload, id, wide ? 4 : 2);
    return boxWithPayload(fourCC("pitm"), payload);
}

std::string_view bytesOf(std::string_view file, const BoxSpan& box) {
    return file.substr(box.start, box.end - box.start);
}

// The boxes of the view's meta box that are rewritten, and the items kept.
struct ViewContents {
    std::string pitm, iinf, iref, iprp;
    // Kept in parsed form while the other tables are finished bytes, because the offsets depend on
    // a shift that is known only once the meta box has been sized.
    Locations locations;
    std::set<std::uint32_t> kept;
};

// The meta box of the view, whose in-file item data lies `shift` bytes further than in `file`.
Result<std::string> viewMeta(std::string_view file, const MetaBoxes& boxes, const ViewContents& contents,
                             std::uint64_t shift) {
    auto iloc = keptLocations(contents.locations, contents.kept, file.size(), shift);
    if (!iloc) {
        return iloc.error();
    }
    std::string payload(file.substr(boxes.meta.body, 4));
    payload.append(bytesOf(file, *boxes.find(fourCC("hdlr"))));
    if (const BoxSpan* dinf = boxes.find(fourCC("dinf"))) {
        payload.append(bytesOf(file, *dinf));
    }
    // The iref part may be empty, which adds no bytes.
    payload += contents.pitm + contents.iinf + *iloc + contents.iref + contents.iprp;
    if (const BoxSpan* idat = boxes.find(fourCC("idat"))) {
        payload.append(bytesOf(file, *idat));
    }
    return boxWithPayload(fourCC("meta"), payload, !fits(payload.size() + 8, 4));
}

Result<ViewContents> viewContents(std::string_view file, const MetaBoxes& boxes, DecodableType decodable,
                                  const ReaderLimits& limits) {
    quicktime::ReadBudget budget(limits, file.size());
    auto primary = readPrimary(file, *boxes.find(fourCC("pitm")));
    if (!primary) {
        return primary.error();
    }
    auto info = readItemInfo(file, *boxes.find(fourCC("iinf")), damaged, budget);
    if (!info) {
        return info.error();
    }
    auto locations = readLocations(file, *boxes.find(fourCC("iloc")), damaged, budget);
    if (!locations) {
        return locations.error();
    }
    Items items;
    items.primary = *primary;
    for (const ItemEntry& item : info->items) {
        // IDs have to be unique because the later filters go by ID alone: two items with one ID
        // would both be kept or both dropped, and their type would be ambiguous.
        if (!items.types.emplace(item.id, item.type).second) {
            return damaged("item " + std::to_string(item.id) + " is listed twice");
        }
    }
    // Without an iref box the reference list stays empty. A plain primary image is still shown,
    // but a primary tone map then fails for want of a base image.
    if (const BoxSpan* iref = boxes.find(fourCC("iref"))) {
        auto references = readReferences(file, *iref, damaged, budget);
        if (!references) {
            return references.error();
        }
        items.references = std::move(*references);
    }
    auto shown = shownImage(items);
    if (!shown) {
        return shown.error();
    }
    auto images = imagesToKeep(items, *shown, decodable);
    if (!images) {
        return images.error();
    }
    ViewContents contents;
    contents.kept = withTheirMetadata(items, std::move(*images));
    // The original pitm box is reused as it stands when the primary item is itself the shown one.
    // Only a tone map that gave way to its base image needs a new box.
    contents.pitm =
        *shown == *primary ? std::string(bytesOf(file, *boxes.find(fourCC("pitm")))) : primaryItem(*shown);
    contents.iinf = keptItemInfo(file, *info, contents.kept);
    // The references are moved away here, so the steps that read them (shownImage, imagesToKeep,
    // withTheirMetadata) have to come earlier.
    contents.iref = keptReferences(std::move(items.references), contents.kept);
    auto iprp = keptProperties(file, *boxes.find(fourCC("iprp")), contents.kept);
    if (!iprp) {
        return iprp.error();
    }
    contents.iprp = std::move(*iprp);
    contents.locations = std::move(*locations);
    return contents;
}

}  // namespace

Result<std::string> primaryImageView(std::string_view file, DecodableType decodable,
                                     const ReaderLimits& limits) {
    auto boxes = readMetaBoxes(file);
    if (!boxes) {
        return boxes.error();
    }
    auto contents = viewContents(file, *boxes, decodable, limits);
    if (!contents) {
        return contents.error();
    }
    // The view's item locations have fixed field sizes, so its meta box has the same size whatever
    // the shift.
    auto sized = viewMeta(file, *boxes, *contents, 0);
    if (!sized) {
        return sized.error();
    }
    // The 64-bit size form is used for small files as well, so the header length, and with it the
    // shift, does not depend on the size of the input.
    constexpr std::uint64_t kMediaHeader = 16;  // size 1, type, 64-bit size
    const std::string_view ftyp = bytesOf(file, boxes->ftyp);
    // The shift is where byte 0 of `file` lands in the view. With a 24-byte ftyp and a 600-byte
    // meta box it is 24 + 600 + 16 = 640, so item data at 1000 is found at 1640.
    auto meta = viewMeta(file, *boxes, *contents, ftyp.size() + sized->size() + kMediaHeader);
    if (!meta) {
        return meta.error();
    }
    std::string view(ftyp);
    view.append(*meta);
    put(view, 1, 4);
    put(view, fourCC("mdat"), 4);
    put(view, kMediaHeader + file.size(), 8);
    // The old ftyp and meta boxes come along as plain media bytes that no kept location needs to
    // skip. Copying the whole file lets one shift serve all in-file items.
    view.append(file);
    return view;
}

}  // namespace korvane::heic
