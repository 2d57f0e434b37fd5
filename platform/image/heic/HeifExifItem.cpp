/*
 * Sets the EXIF of a HEIF file by appending the TIFF block in an mdat box at the end and
 * rebuilding the meta box to point at it. readEdit gathers the box positions, items and locations
 * into an Edit, and decides between replacing the primary image's Exif item and adding one.
 * writeMeta then builds the meta box from that Edit twice, first to learn its size, then with the
 * final offsets. A resized meta box shifts the data behind it, which is why moveExtents adjusts
 * the stored offsets. Layouts the edit cannot express are refused through cannotEdit, and the
 * result is a new string, leaving the input untouched.
 */
#include "platform/image/heic/HeifExifItem.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/base/ByteReader.h"
#include "platform/base/FourCC.h"
#include "platform/image/ImageError.h"
#include "platform/image/heic/HeifBoxes.h"

namespace korvane::heic {
namespace {

Error cannotEdit(const std::string& why) {
    return imageError(ImageErrorCode::unsupported, "HEIC: cannot set the EXIF of the file as it is: " + why);
}

// Where the meta box was, how much it grows, and so where the data after it now lies.
struct Move {
    // Both positions are those in the original file, the end exclusive; offsets are compared with
    // them before being moved.
    std::size_t metaStart = 0;
    std::size_t metaEnd = 0;
    std::uint64_t delta = 0;
};

// Moves the in-file extents that lie after the meta box by `move.delta`.
Status moveExtents(Location& item, const Locations& locations, const Move& move) {
    // Data reached by another construction method or data reference is not addressed by offsets
    // into this file, so a moving meta box does not affect it.
    if (!item.inFile()) {
        return {};
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const Extent& extent : item.extents) {
        if (extent.length == 0) {
            return cannotEdit("an item's data runs to the end of the file");
        }
        // Proves that base + offset + length stays within 64 bits before the sums below are
        // formed. The second subtraction cannot wrap because the first test has already passed.
        if (extent.offset > kMax - item.baseOffset ||
            extent.length > kMax - item.baseOffset - extent.offset) {
            return cannotEdit("an item's data lies beyond any file");
        }
        const std::uint64_t at = item.baseOffset + extent.offset;
        // An overlap test on half-open ranges: with the meta box at 100 to 300, data at 80 to 100
        // or from 300 on passes, while 90 to 110 is refused, since the rebuilt box would not keep
        // those bytes in place.
        if (at + extent.length > move.metaStart && at < move.metaEnd) {
            return cannotEdit("an item's data lies inside the meta box");
        }
    }
    // A base at or past the end of the meta box puts all the item's extents past it, so moving the
    // base alone moves them all. With the box ending at 300 and a delta of 60, a base of 400
    // becomes 460 and the extent offsets stay. Returning here keeps them from being moved a second
    // time.
    if (locations.baseOffsetSize > 0 && item.baseOffset >= move.metaEnd) {
        item.baseOffset += move.delta;
        return fits(item.baseOffset, locations.baseOffsetSize) ? Status{}
                                                               : cannotEdit("a base offset would overflow");
    }
    // With the base before the end of the meta box or not stored, extents may lie on either side
    // of it, so each is judged by its absolute position and just its own offset changes.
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

// The item locations with the EXIF's at `exifOffset`: a new entry, or the one of the Exif item it
// replaces; the other in-file data moved by `move.delta`.
Result<std::string> placeExif(Locations locations, const Move& move, std::uint32_t exifId, bool replacing,
                              std::uint64_t exifOffset, std::uint64_t exifLength) {
    // The id width and the width of the item count both depend on the iloc version: 2 bytes below
    // version 2, 4 bytes in version 2.
    if (!fits(exifId, locations.idSize()) ||
        !fits(locations.items.size() + 1, locations.version < 2 ? 2 : 4)) {
        return cannotEdit("no item number is left for the EXIF");
    }
    Location exif;
    // Construction method and data reference keep their default of 0, which means file offsets in
    // this file, wherever a replaced item kept its data before.
    exif.id = exifId;
    exif.extents.push_back({0, exifOffset, exifLength});
    if (locations.offsetSize == 0) {
        // Without offset fields an item's place is its base offset.
        std::swap(exif.baseOffset, exif.extents.front().offset);
    }
    // The field that carries the place also limits it: with 4-byte offsets the EXIF must start
    // below 4 GiB. The sizing pass asks with offset 0, so the real place is tested in the second
    // pass.
    const int placeSize = locations.offsetSize == 0 ? locations.baseOffsetSize : locations.offsetSize;
    if (placeSize == 0 || !fits(exifOffset, placeSize) || !fits(exifLength, locations.lengthSize)) {
        return cannotEdit("the EXIF's place would not fit the item locations");
    }
    for (Location& item : locations.items) {
        if (replacing && item.id == exifId) {
            item = exif;  // the old payload stays in the file, no longer referred to
            continue;
        }
        Status moved = moveExtents(item, locations, move);
        if (!moved) {
            return moved.error();
        }
    }
    if (!replacing) {
        locations.items.push_back(exif);
    }
    return writeLocations(locations);
}

// The item list with a hidden Exif entry appended (flag 1, as libheif marks metadata items).
Result<std::string> writeItemInfo(std::string_view file, const BoxSpan& iinf, const ItemInfo& info,
                                  std::uint32_t exifId) {
    // The new count includes the added entry. In version 0 a list of 65535 entries is full, as
    // 65536 needs more than 16 bits.
    const std::uint64_t count = info.entries.size() + 1;
    if (!fits(count, info.version == 0 ? 2 : 4)) {
        return cannotEdit("the item list is full");
    }
    std::string entry;
    // infe version 2 stores a 16-bit id and version 3 a 32-bit one, so the version follows from
    // the id. With the narrow form the fields below come to 13 bytes, and the whole box to 21.
    const bool wideId = exifId > 0xFFFF;
    put(entry, wideId ? 3 : 2, 1);
    put(entry, 1, 3);
    put(entry, exifId, wideId ? 4 : 2);
    // The protection index; 0 marks the item as unprotected.
    put(entry, 0, 2);
    put(entry, fourCC("Exif"), 4);
    entry.push_back('\0');  // an empty item name
    std::string payload;
    put(payload, static_cast<std::uint64_t>(info.version), 1);
    put(payload, info.flags, 3);
    put(payload, count, info.version == 0 ? 2 : 4);
    // The existing entries are copied as one run of bytes, names and content types included, from
    // the first entry to the end of the box. An empty list makes the run empty.
    const std::size_t first = info.entries.empty() ? iinf.end : info.entries.front().start;
    payload.append(file.substr(first, iinf.end - first));
    payload.append(boxWithPayload(fourCC("infe"), entry));
    return boxWithPayload(fourCC("iinf"), payload);
}

// The reference list (or a new one) with "the EXIF describes the primary item" appended.
Result<std::string> addReference(std::string_view file, const std::optional<BoxSpan>& iref,
                                 std::uint32_t exifId, std::uint32_t primaryId) {
    // Applies to a new list only; an existing iref dictates its own version below.
    int version = exifId > 0xFFFF || primaryId > 0xFFFF ? 1 : 0;
    std::string payload;
    if (iref) {
        ByteReader reader = readerOver(file, iref->body, iref->end);
        version = static_cast<int>(reader.uint(1));
        // A version 0 list holds 16-bit ids throughout, so a wider id would mean rewriting every
        // reference in it; that case is refused.
        if (!reader.ok() || version > 1 || (version == 0 && (exifId > 0xFFFF || primaryId > 0xFFFF))) {
            return cannotEdit("the item references use a layout this edit does not handle");
        }
        // The copied body starts with the version and flags, so the new reference just goes at its
        // end.
        payload.append(file.substr(iref->body, iref->end - iref->body));
    } else {
        put(payload, static_cast<std::uint64_t>(version), 1);
        put(payload, 0, 3);
    }
    const int idSize = version == 0 ? 2 : 4;
    std::string reference;
    // A reference is the from id, a 16-bit count and the ids referred to. For EXIF item 5 and
    // primary item 1 in version 0 this gives 00 05 00 01 00 01, a cdsc box of 14 bytes.
    put(reference, exifId, idSize);
    put(reference, 1, 2);
    put(reference, primaryId, idSize);
    payload.append(boxWithPayload(fourCC("cdsc"), reference));
    return boxWithPayload(fourCC("iref"), payload);
}

// The meta box's children that the edit reads or replaces.
struct MetaParts {
    std::vector<BoxSpan> children;
    BoxSpan iloc;
    BoxSpan iinf;
    std::optional<BoxSpan> iref;
    std::uint32_t primaryId = 0;
};

Result<MetaParts> readMetaParts(std::string_view file, const BoxSpan& meta) {
    // The children follow 4 bytes of version and flags. For a body shorter than that, the minimum
    // yields an empty range, and the counts below then refuse the file; so a MetaParts returned
    // here implies those 4 bytes exist, as writeMeta assumes.
    auto children = listBoxes(file, std::min(meta.body + 4, meta.end), meta.end, cannotEdit);
    if (!children) {
        return children.error();
    }
    MetaParts parts;
    parts.children = std::move(*children);
    int ilocCount = 0, iinfCount = 0, pitmCount = 0, irefCount = 0;
    for (const BoxSpan& child : parts.children) {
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
            // The id is 16 bits wide in version 0 and 32 bits in later ones.
            parts.primaryId = static_cast<std::uint32_t>(reader.uint(version == 0 ? 2 : 4));
            if (!reader.ok()) {
                return cannotEdit("the primary item box is damaged");
            }
            ++pitmCount;
        }
    }
    // Duplicates are refused because the loop keeps just the last of each kind, while writeMeta
    // replaces every child of that type. An absent iref is fine: addReference makes one.
    if (ilocCount != 1 || iinfCount != 1 || pitmCount != 1 || irefCount > 1) {
        return cannotEdit("the meta box lacks a single item list, location list or primary item");
    }
    return parts;
}

// Everything writeMeta needs, filled in by readEdit. `file` is a view, so the caller's bytes must
// outlive the Edit; the spans are offsets into them.
struct Edit {
    std::string_view file;
    std::vector<BoxSpan> topLevel;
    BoxSpan meta;
    MetaParts parts;
    ItemInfo info;
    Locations locations;
    std::uint32_t exifId = 0;
    bool replacing = false;  // exifId is the Exif item already describing the primary item
};

// The new meta box, its item data after it moved by `move.delta` and the EXIF at `exifOffset`.
Result<std::string> writeMeta(const Edit& edit, const Move& move, std::uint64_t exifOffset,
                              std::uint64_t exifLength) {
    auto iloc = placeExif(edit.locations, move, edit.exifId, edit.replacing, exifOffset, exifLength);
    if (!iloc) {
        return iloc.error();
    }
    // The version and flags of the meta box, carried over unchanged.
    std::string payload(edit.file.substr(edit.meta.body, 4));
    if (edit.replacing) {
        // The item and its references stay; only where its payload lies changes.
        for (const BoxSpan& child : edit.parts.children) {
            payload.append(child.type == fourCC("iloc")
                               ? std::string_view(*iloc)
                               : edit.file.substr(child.start, child.end - child.start));
        }
    } else {
        auto iinf = writeItemInfo(edit.file, edit.parts.iinf, edit.info, edit.exifId);
        if (!iinf) {
            return iinf.error();
        }
        auto iref = addReference(edit.file, edit.parts.iref, edit.exifId, edit.parts.primaryId);
        if (!iref) {
            return iref.error();
        }
        // The children keep their order except iref, which is left out here and appended last, so
        // an existing and a new list take the same path.
        for (const BoxSpan& child : edit.parts.children) {
            if (child.type == fourCC("iloc")) {
                payload.append(*iloc);
            } else if (child.type == fourCC("iinf")) {
                payload.append(*iinf);
            } else if (child.type != fourCC("iref")) {
                payload.append(edit.file.substr(child.start, child.end - child.start));
            }
        }
        payload.append(*iref);
    }
    // The header keeps the form it had. The 32-bit form counts its own 8 bytes as well, and a
    // payload too big for it is refused rather than switched to the large form.
    if (!edit.meta.largeSize && !fits(payload.size() + 8, 4)) {
        return cannotEdit("the meta box would outgrow its size field");
    }
    return boxWithPayload(fourCC("meta"), payload, edit.meta.largeSize);
}

// The Exif item that describes the primary item, if there is one; an Error when there are several,
// or when it has no place in the item locations.
Result<std::optional<std::uint32_t>> exifOfPrimary(std::string_view file, const Edit& edit,
                                                   quicktime::ReadBudget& budget) {
    if (!edit.parts.iref) {
        return std::optional<std::uint32_t>();
    }
    auto references = readReferences(file, *edit.parts.iref, cannotEdit, budget);
    if (!references) {
        return references.error();
    }
    std::vector<std::uint32_t> found;
    for (const ItemEntry& item : edit.info.items) {
        const bool describesPrimary = std::any_of(
            references->references.begin(), references->references.end(), [&](const Reference& reference) {
                // The reference must start at this item and name the primary among its targets, as
                // one cdsc box may refer to several items.
                return reference.type == fourCC("cdsc") && reference.from == item.id &&
                       std::find(reference.to.begin(), reference.to.end(), edit.parts.primaryId) !=
                           reference.to.end();
            });
        if (item.type == fourCC("Exif") && describesPrimary) {
            found.push_back(item.id);
        }
    }
    if (found.empty()) {
        return std::optional<std::uint32_t>();
    }
    if (found.size() > 1) {
        return cannotEdit("more than one Exif item describes the primary image");
    }
    const auto located = std::count_if(edit.locations.items.begin(), edit.locations.items.end(),
                                       [&](const Location& item) { return item.id == found.front(); });
    // With no location there is nothing for placeExif to replace, and with several it would
    // overwrite each of them with the same place.
    if (located != 1) {
        return cannotEdit("the Exif item has no single place in the item locations");
    }
    return std::optional<std::uint32_t>(found.front());
}

// The order matters: the item list and locations are found through the meta parts, and
// exifOfPrimary needs all three. One budget covers every unit read, so the limits apply to the
// edit as a whole.
Result<Edit> readEdit(std::string_view file, const ReaderLimits& limits) {
    quicktime::ReadBudget budget(limits, file.size());
    Edit edit;
    edit.file = file;
    auto topLevel = listBoxes(file, 0, file.size(), cannotEdit, true);
    if (!topLevel) {
        return topLevel.error();
    }
    edit.topLevel = std::move(*topLevel);
    const auto metaCount = std::count_if(edit.topLevel.begin(), edit.topLevel.end(),
                                         [](const BoxSpan& box) { return box.type == fourCC("meta"); });
    const auto meta = std::find_if(edit.topLevel.begin(), edit.topLevel.end(),
                                   [](const BoxSpan& box) { return box.type == fourCC("meta"); });
    // The count is tested first, so the iterator is not dereferenced when no meta box was found. A
    // box without a stated size would take in the mdat box appended at the end.
    if (metaCount != 1 || meta->toEnd) {
        return cannotEdit("the file has no single, sized meta box");
    }
    edit.meta = *meta;
    auto parts = readMetaParts(file, edit.meta);
    if (!parts) {
        return parts.error();
    }
    edit.parts = std::move(*parts);
    auto info = readItemInfo(file, edit.parts.iinf, cannotEdit, budget);
    if (!info) {
        return info.error();
    }
    edit.info = std::move(*info);
    auto locations = readLocations(file, edit.parts.iloc, cannotEdit, budget);
    if (!locations) {
        return locations.error();
    }
    edit.locations = std::move(*locations);
    auto described = exifOfPrimary(file, edit, budget);
    if (!described) {
        return described.error();
    }
    if (*described) {
        edit.exifId = **described;
        edit.replacing = true;
        return edit;
    }
    // A new id is one above the highest used by the primary item, the item list or the locations:
    // with 1, 2 and 5 in use it is 6. Locations count too, since an entry there may have no item
    // in the list.
    std::uint32_t highest = edit.parts.primaryId;
    for (const ItemEntry& item : edit.info.items) {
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

Result<std::string> setExifItem(std::string_view file, std::string_view tiff, const ReaderLimits& limits) {
    auto edit = readEdit(file, limits);
    if (!edit) {
        return edit.error();
    }
    // The item starts with the count of bytes before the TIFF header: none.
    std::string exifBox;
    put(exifBox, 8 + 4 + tiff.size(), 4);
    put(exifBox, fourCC("mdat"), 4);
    put(exifBox, 0, 4);
    exifBox.append(tiff);
    // Checked after the size was written, but before the block is used, so a size cut to 32 bits
    // never reaches the output.
    if (!fits(exifBox.size(), 4)) {
        return cannotEdit("the EXIF block is too large");
    }
    // The item covers the 4-byte count and the TIFF data, not the 8-byte box header.
    const std::uint64_t exifLength = 4 + tiff.size();
    Move move{edit->meta.start, edit->meta.end, 0};
    // Field sizes stay as they are, so the meta box's new size does not depend on the offsets.
    auto sized = writeMeta(*edit, move, 0, exifLength);
    if (!sized) {
        return sized.error();
    }
    // Say a 1000-byte file has its meta box at 100 to 300 and the rebuilt one takes 260 bytes:
    // delta is 60. The new mdat box then starts at 1060 and the item at 1068, past the box header.
    // With 50 bytes of TIFF the item is 54 long and ends at 1122, the end of the new file.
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
    const BoxSpan& last = edit->topLevel.back();
    if (last.toEnd) {
        const std::uint64_t size = last.end - last.start;
        if (!fits(size, 4)) {
            return cannotEdit("the last box is too large to be given a size");
        }
        std::string field;
        put(field, size, 4);
        // The box starts as far into the copied tail as it lay past the old meta box: at 500 with
        // the meta box ending at 300, it is 200 bytes into the tail. Overwriting the 4-byte zero
        // in place moves no bytes, so the offsets already written stay right.
        out.replace(tailStart + (last.start - edit->meta.end), 4, field);
    }
    out.append(exifBox);
    return out;
}

}  // namespace korvane::heic
