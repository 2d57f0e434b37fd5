// The box reading and writing that the HEIF editors share (the Exif item editor and the primary-image
// view): bounded box lists, the item list and the item locations. platform/image/heic, internal to
// the HEIC codec. Pure over its arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ByteReader.h"
#include "platform/base/Error.h"

namespace korvane::heic {

// Makes the Error an editor returns for a file it cannot take, from the reason why.
using Refusal = Error (*)(const std::string& why);

// A reader over [from, to) of `file` whose position() is a file offset: it spans the file up to
// `to` and starts at `from`.
ByteReader readerOver(std::string_view file, std::size_t from, std::size_t to);

// Appends `value` as a big-endian field of `bytes` bytes.
void put(std::string& out, std::uint64_t value, int bytes);
// Whether `value` fits a field of `bytes` bytes.
bool fits(std::uint64_t value, int bytes);

struct Box {
    std::uint32_t type = 0;
    std::size_t start = 0;  // the size field
    std::size_t body = 0;   // after size, type and any 64-bit size (a uuid's user type is body)
    std::size_t end = 0;
    bool largeSize = false;
    bool toEnd = false;  // declared size 0: runs to the end of its parent
};

// The boxes directly inside [from, to) of `data`; an Error when one is damaged or runs past `to`.
// Only top-level boxes may be sized "to the end": inside the meta box, such a box would take in
// entries an editor appends after it.
Result<std::vector<Box>> listBoxes(std::string_view data, std::size_t from, std::size_t to, Refusal refuse,
                                   bool topLevel = false);

std::string boxWithPayload(std::uint32_t type, std::string_view payload, bool largeSize = false);

struct ItemEntry {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
};

// The item list (iinf): its entries as boxes, in order, and what each says.
struct ItemInfo {
    int version = 0;
    std::uint32_t flags = 0;
    std::vector<Box> entries;
    std::vector<ItemEntry> items;  // one per entry
};

Result<ItemInfo> readItemInfo(std::string_view file, const Box& iinf, Refusal refuse);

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

// The item locations (iloc). Lengths of 0 ("to the end of the file") are refused when read, since
// every edit changes where the file ends.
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

// One reference box of the item references (iref): `from` refers to each of `to` as `type`.
struct Reference {
    std::uint32_t type = 0;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct References {
    int version = 0;  // 0: 16-bit item IDs; 1: 32-bit
    std::uint32_t flags = 0;
    std::vector<Reference> references;

    int idSize() const { return version == 0 ? 2 : 4; }
};

Result<References> readReferences(std::string_view file, const Box& iref, Refusal refuse);
// The iref box for `references`; the caller has checked that every ID fits its field.
std::string writeReferences(const References& references);

Result<Locations> readLocations(std::string_view file, const Box& iloc, Refusal refuse);
// The iloc box for `locations`; the caller has checked that every value fits its field.
std::string writeLocations(const Locations& locations);

}  // namespace korvane::heic
