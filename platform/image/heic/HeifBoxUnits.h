// The boxes of a HEIF file's meta box as units of the container layer's box tree: the primary
// item (pitm), the item list (iinf) and its entries (infe), the item locations (iloc), the item
// references (iref) and each reference in it, and the item properties the describing shows (ispe,
// ipma). Each parses, writes and describes its box; heifBoxUnits() is the list the tree reads a
// HEIF file with. platform/image/heic.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::heic {

using quicktime::BoxBody;
using quicktime::BoxFields;
using quicktime::BoxParseContext;
using quicktime::ByteWriter;
using quicktime::FullBoxHeader;

// The units of HEIF's boxes, to pass to quicktime::readBoxFile and quicktime::BoxParseContext.
std::span<const quicktime::BoxUnit> heifBoxUnits();

class PrimaryItemBody final : public BoxBody {
public:
    FullBoxHeader header;  // version 0: a 16-bit item id
    std::uint32_t itemId = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// iinf: the count of the item entries (infe boxes) that follow.
class ItemInfoBody final : public BoxBody {
public:
    FullBoxHeader header;  // version 0: a 16-bit count
    std::uint32_t entryCount = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

// infe versions 2 and 3: the item's id and type; what follows (its name, a content type) stays
// bytes. Earlier versions are kept whole in `rest`.
class ItemInfoEntryBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::uint32_t itemId = 0;  // 16 bits in version 2, 32 in version 3
    std::uint16_t protectionIndex = 0;
    std::uint32_t itemType = 0;
    std::vector<std::uint8_t> rest;

    bool typed() const { return header.version >= 2; }
    std::string name() const;  // up to the first NUL of `rest`

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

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

// The item locations (iloc), versions 0 to 2 with field sizes of 0, 4 or 8 bytes.
struct Locations {
    int version = 0;
    std::uint32_t flags = 0;
    int offsetSize = 0;
    int lengthSize = 0;
    int baseOffsetSize = 0;
    int indexSize = 0;     // versions 1 and 2 only
    int reservedBits = 0;  // version 0: the four bits where later versions keep indexSize
    std::vector<Location> items;

    bool hasMethod() const { return version == 1 || version == 2; }
    int idSize() const { return version < 2 ? 2 : 4; }
};

class ItemLocationBody final : public BoxBody {
public:
    Locations locations;

    // A version past 2 or a field size other than 0, 4 or 8 keeps the box raw; fails
    // (kQuickTimeErrorMalformed) on entries that run past the box, and (kQuickTimeErrorLimit) on
    // more items or extents per item than the limits allow or the budget pays for.
    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// iref: its version says how wide the item ids of the references inside it are.
// A version past 1 keeps the box raw.
class ItemReferenceBody final : public BoxBody {
public:
    FullBoxHeader header;  // version 0: 16-bit item ids; 1: 32-bit

    int idSize() const { return header.version == 0 ? 2 : 4; }

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

// One reference inside iref ('thmb', 'cdsc', 'dimg', 'auxl', ...): item `from` refers to `to`.
class ItemReferenceEntryBody final : public BoxBody {
public:
    int idSize = 2;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// ispe: an image's width and height.
class ImageExtentsBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

struct PropertyAssociation {
    std::uint32_t itemId = 0;
    std::vector<std::uint16_t> properties;  // as stored: the essential bit, then the 1-based index
};

// ipma: which properties (by index into ipco) each item has.
class PropertyAssociationsBody final : public BoxBody {
public:
    FullBoxHeader header;  // version 0: 16-bit item ids; flag 1: 15-bit property indexes
    std::vector<PropertyAssociation> entries;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::heic
