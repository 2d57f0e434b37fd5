/*
 * Finds the boxes of a HEIF file by byte position, reads the item list, references and locations
 * out of them, and builds replacement boxes. listBoxes turns a range of the file into BoxSpans;
 * readUnit parses the body under one such span into its typed unit, and the read functions copy
 * what an edit needs out of that unit. Failures reach the caller through its own Refusal, so the
 * messages read as that editor's. The write functions go the other way, filling a unit and
 * serialising it. put and boxWithPayload build raw bytes and check no widths, which leaves calling
 * fits first to the caller.
 */
#include "platform/image/heic/HeifBoxes.h"

#include "platform/base/FourCC.h"
#include "platform/quicktime/Box.h"
#include "platform/quicktime/QuickTimeError.h"

namespace korvane::heic {

ByteReader readerOver(std::string_view file, std::size_t from, std::size_t to) {
    ByteReader reader(reinterpret_cast<const std::uint8_t*>(file.data()), to);
    reader.skip(from);
    return reader;
}

// Emits the highest byte first and silently drops bits above the field: 0x12345 put into 2 bytes
// appends 23 45. Hence the need to ask fits beforehand.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Eight bytes are answered apart because shifting a 64-bit one by 64 is undefined. A field of 0
// bytes holds just the value 0, since the bound is then 1.
bool fits(std::uint64_t value, int bytes) {
    return bytes >= 8 || value < (std::uint64_t{1} << (bytes * 8));
}

Result<std::vector<BoxSpan>> listBoxes(std::string_view data, std::size_t from, std::size_t to,
                                       Refusal refuse, bool topLevel) {
    std::vector<BoxSpan> boxes;
    for (std::size_t at = from; at < to;) {
        ByteReader reader = readerOver(data, at, to);
        auto header = quicktime::readStatedBoxHeader(reader);
        const bool toEnd = header && header->sizeField == quicktime::SizeField::ToEnd;
        // A size smaller than the header is refused here because the loop advances by that size:
        // every accepted box moves `at` past at least its own header, so the walk ends.
        if (!header || (toEnd && !topLevel) || header->size < header->headerSize) {
            return refuse("the box at byte " + std::to_string(at) + " is damaged");
        }
        // Compared with the bytes left rather than by adding to `at`, so a huge 64-bit size cannot
        // overflow. Once this passes, the narrowing casts below lose nothing.
        if (header->size > to - at) {
            return refuse("the box at byte " + std::to_string(at) + " runs past the end of its parent");
        }
        BoxSpan box;
        box.type = header->type;
        box.start = at;
        box.body = at + static_cast<std::size_t>(header->headerSize);
        box.end = at + static_cast<std::size_t>(header->size);
        box.largeSize = header->sizeField == quicktime::SizeField::Large;
        box.toEnd = toEnd;
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

// The size written counts the header too: a 5-byte payload gives 13 in the short form and 21 in
// the large one, where the 32-bit field holds 1 and the real size follows the type.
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

namespace {

// The unit's reading of a box's fields; null when the unit keeps the box raw, a layout it does not
// read. `parentBody` is the unit of the box around it.
template <typename Body>
Result<std::unique_ptr<Body>> readUnit(std::string_view file, const BoxSpan& box,
                                       quicktime::ReadBudget& budget,
                                       const quicktime::BoxBody* parentBody = nullptr) {
    quicktime::BoxParseContext context(budget);
    context.boxType = box.type;
    context.parentBody = parentBody;
    // The reader is narrowed to the body's length, so the unit parses within this box alone.
    ByteReader reader = readerOver(file, box.body, box.end).sub(box.end - box.body);
    auto body = Body::parse(reader, context);
    if (!body) {
        return body.error();
    }
    // A parse may return a body although its reads ran out of bytes; the reader's state tells, and
    // a half-filled unit must not pass as a real one.
    if (!reader.ok()) {
        return quicktime::malformed(fourCCString(box.type) + " is cut short");
    }
    // A unit that keeps its box raw returns another body class, so the cast fails and the caller
    // gets success with a null pointer. Callers therefore test the Result first and then the
    // pointer in it.
    if (!dynamic_cast<Body*>(body->get())) {
        return std::unique_ptr<Body>();
    }
    return std::unique_ptr<Body>(static_cast<Body*>(body->release()));
}

std::string bytesOf(const quicktime::Box& box) {
    const auto bytes = quicktime::boxBytes(box);
    return std::string(bytes.begin(), bytes.end());
}

// The refusal for a unit that did not read: the limit it met, in its own words, else `damage`.
Error unreadable(Refusal refuse, const Error& error, const std::string& damage) {
    // Both domain and code are compared, as a code alone could belong to another domain's error.
    if (error.domain() == quicktime::kQuickTimeErrorDomain &&
        error.code() == quicktime::kQuickTimeErrorLimit) {
        return refuse(error.localizedDescription());
    }
    return refuse(damage);
}

}  // namespace

Result<ItemInfo> readItemInfo(std::string_view file, const BoxSpan& iinf, Refusal refuse,
                              quicktime::ReadBudget& budget) {
    auto list = readUnit<ItemInfoBody>(file, iinf, budget);
    if (!list) {
        return unreadable(refuse, list.error(), "the item list is damaged");
    }
    if (!*list) {
        return refuse("the item list is damaged");
    }
    ByteReader fields = readerOver(file, iinf.body, iinf.end);
    // Steps over what precedes the first entry: 4 bytes of version and flags, then the count, 2
    // bytes in version 0 (6 in total) and 4 in later versions (8).
    fields.skip((*list)->header.version == 0 ? 6 : 8);
    ItemInfo info;
    info.version = (*list)->header.version;
    info.flags = (*list)->header.flags;
    auto entries = listBoxes(file, fields.position(), iinf.end, refuse);
    if (!entries) {
        return entries.error();
    }
    info.entries = std::move(*entries);
    const std::uint32_t declared = (*list)->entryCount;
    // An edit writes a new count from the entries found, so a list whose count already disagrees
    // with them is refused rather than quietly altered.
    if (declared != info.entries.size()) {
        return refuse("the item list declares " + std::to_string(declared) + " items but holds " +
                      std::to_string(info.entries.size()));
    }
    if (declared > budget.limits().maxItems) {
        return refuse("the item list holds " + std::to_string(declared) + " items, more than the " +
                      std::to_string(budget.limits().maxItems) + " a file may have");
    }
    for (const BoxSpan& entry : info.entries) {
        auto item =
            entry.type == fourCC("infe")
                ? readUnit<ItemInfoEntryBody>(file, entry, budget)
                : Result<std::unique_ptr<ItemInfoEntryBody>>(quicktime::malformed("not an item entry"));
        // Untyped entries (versions below 2) carry no id or type in the unit's fields, so one of
        // them refuses the whole list. This keeps `items` parallel to `entries`.
        if (!item || !*item || !(*item)->typed()) {
            return refuse("an item entry is not a typed item entry");
        }
        info.items.push_back(ItemEntry{(*item)->itemId, (*item)->itemType});
    }
    return info;
}

Result<References> readReferences(std::string_view file, const BoxSpan& iref, Refusal refuse,
                                  quicktime::ReadBudget& budget) {
    auto list = readUnit<ItemReferenceBody>(file, iref, budget);
    if (!list || !*list) {
        return refuse("the item references use a layout this edit does not handle");
    }
    References references;
    references.version = (*list)->header.version;
    references.flags = (*list)->header.flags;
    // The references begin after the 4 bytes of version and flags, which the unit has already read
    // successfully.
    auto boxes = listBoxes(file, iref.body + 4, iref.end, refuse);
    if (!boxes) {
        return boxes.error();
    }
    for (const BoxSpan& box : *boxes) {
        // The iref unit goes along as the parent because the width of the ids is stated by its
        // version, not in the reference box itself.
        auto entry = readUnit<ItemReferenceEntryBody>(file, box, budget, list->get());
        if (!entry) {
            return unreadable(refuse, entry.error(), "an item reference is damaged");
        }
        if (!*entry) {
            return refuse("an item reference is damaged");
        }
        references.references.push_back(Reference{box.type, (*entry)->from, std::move((*entry)->to)});
    }
    return references;
}

std::string writeReferences(const References& references) {
    // Rebuilds the box from the struct alone. Each entry gets the list's idSize, so the ids are
    // written as wide as the version in the header promises.
    auto list = std::make_unique<ItemReferenceBody>();
    list->header = FullBoxHeader{static_cast<std::uint8_t>(references.version), references.flags};
    std::vector<quicktime::Box> children;
    for (const Reference& reference : references.references) {
        auto entry = std::make_unique<ItemReferenceEntryBody>();
        entry->idSize = references.idSize();
        entry->from = reference.from;
        entry->to = reference.to;
        children.push_back(quicktime::makeBox(reference.type, std::move(entry)));
    }
    return bytesOf(quicktime::makeBox(fourCC("iref"), std::move(list), std::move(children)));
}

Result<Locations> readLocations(std::string_view file, const BoxSpan& iloc, Refusal refuse,
                                quicktime::ReadBudget& budget) {
    auto read = readUnit<ItemLocationBody>(file, iloc, budget);
    if (!read) {
        return unreadable(refuse, read.error(), "the item locations are damaged");
    }
    // Lengths of 0 would mean "to the end of the file", which any edit changes.
    if (!*read || (*read)->locations.lengthSize == 0) {
        return refuse("the item locations use a layout this edit does not handle");
    }
    return std::move((*read)->locations);
}

std::string writeLocations(const Locations& locations) {
    auto body = std::make_unique<ItemLocationBody>();
    body->locations = locations;
    return bytesOf(quicktime::makeBox(fourCC("iloc"), std::move(body)));
}

}  // namespace korvane::heic
