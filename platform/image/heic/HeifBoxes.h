// The box reading and writing that the HEIF editors share (the Exif item editor and the primary-image
// view): where each box lies in the file, and the item list, item references and item locations
// read and written through their box units (HeifBoxUnits.h) with the container layer's bounded
// header reader, each edit's reading spending one budget (quicktime::ReadBudget) for the file.
// platform/image/heic, internal to the HEIC codec. Pure over its arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ByteReader.h"
#include "platform/base/Error.h"
#include "platform/image/heic/HeifBoxUnits.h"
#include "platform/quicktime/BoxReader.h"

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

// Where a box lies in the file: the editors splice files by these byte positions.
struct BoxSpan {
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
Result<std::vector<BoxSpan>> listBoxes(std::string_view data, std::size_t from, std::size_t to,
                                       Refusal refuse, bool topLevel = false);

std::string boxWithPayload(std::uint32_t type, std::string_view payload, bool largeSize = false);

struct ItemEntry {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
};

// The item list (iinf): its entries as boxes, in order, and what each says.
struct ItemInfo {
    int version = 0;
    std::uint32_t flags = 0;
    std::vector<BoxSpan> entries;
    std::vector<ItemEntry> items;  // one per entry
};

// The readers below spend `budget`, the one the edit made for `file`: a count they read is bounded
// by the bytes that hold it and the limits, and what it allocates is charged.
Result<ItemInfo> readItemInfo(std::string_view file, const BoxSpan& iinf, Refusal refuse,
                              quicktime::ReadBudget& budget);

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

Result<References> readReferences(std::string_view file, const BoxSpan& iref, Refusal refuse,
                                  quicktime::ReadBudget& budget);
// The iref box for `references`; the caller has checked that every ID fits its field.
std::string writeReferences(const References& references);

// The locations, refused when their layout is one an edit cannot keep: lengths of 0 ("to the end
// of the file"), which every edit changes.
Result<Locations> readLocations(std::string_view file, const BoxSpan& iloc, Refusal refuse,
                                quicktime::ReadBudget& budget);
// The iloc box for `locations`; the caller has checked that every value fits its field.
std::string writeLocations(const Locations& locations);

}  // namespace korvane::heic
