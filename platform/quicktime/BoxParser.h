// Reading bytes into the box tree: each box's header, its body by the unit the list in BoxUnits.cpp
// names for its type and place (raw bytes when none does), then its children, all within a
// ReadBudget. platform/quicktime, box layer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/ByteReader.h"
#include "platform/base/Error.h"
#include "platform/quicktime/Box.h"
#include "platform/quicktime/BoxReader.h"
#include "platform/quicktime/ByteSource.h"

namespace korvane::quicktime {

struct BoxUnit;

struct BoxParseContext {
    explicit BoxParseContext(ReadBudget& readBudget) : budget(readBudget) {}
    ReadBudget& budget;
    std::vector<FourCC> path;             // the types of the boxes around the one being read, outermost first
    FourCC boxType = 0;                   // the box whose fields a unit is reading
    const BoxBody* parentBody = nullptr;  // the fields of the box around it (a child may read by them)
    std::span<const BoxUnit> formatUnits;  // a file format's own units, looked up before the common list
    FourCC handlerType = 0;  // the handler of the media being read: it says how sample entries read

    FourCC parent() const { return path.empty() ? 0 : path.back(); }
    FourCC grandparent() const { return path.size() < 2 ? 0 : path[path.size() - 2]; }
    bool inside(FourCC type) const;
};

// A unit's reading of its fields from the start of the box's body. What it leaves unread is the
// box's children (when the body holds boxes) or trailing bytes.
using ParseBody = Result<std::unique_ptr<BoxBody>> (*)(ByteReader& body, BoxParseContext& context);

// One entry of the list of units: the box `type` (0: any) met directly inside `parent` (0: any),
// itself inside `grandparent` (0: any), is read by `parse`.
struct BoxUnit {
    FourCC type = 0;
    FourCC parent = 0;
    FourCC grandparent = 0;
    ParseBody parse = nullptr;
};

// The first unit that matches a box of `type` read in `context`, from the context's format units,
// then from the common list; null when none does.
const BoxUnit* findBoxUnit(FourCC type, const BoxParseContext& context);

// Reads the box at the reader's position; `base` is the file offset of the reader's first byte.
Result<Box> parseBox(ByteReader& r, std::uint64_t base, BoxParseContext& context);
// Reads boxes until fewer than eight bytes are left; those stay in `parent.trailing`.
Status parseChildren(ByteReader& r, std::uint64_t base, BoxParseContext& context, Box& parent);

// The boxes of a whole file: the media data and boxes over the limits stay in the file.
struct BoxFile {
    std::shared_ptr<const ByteSource> source;
    std::vector<Box> boxes;

    // The first box down a path of types from the top, e.g. {"moov", "mvhd"}.
    const Box* find(std::initializer_list<const char*> path) const;
};

// Reads every top-level box of the source; each is parsed unless it is `mdat` or larger than
// maxBoxSize, which stay in the file. `formatUnits` are a file format's own units (HEIF's item
// boxes), found before the common list. Fails on a damaged box, as Movie::open does.
Result<BoxFile> readBoxFile(std::shared_ptr<const ByteSource> source, const ReaderLimits& limits = {},
                            std::span<const BoxUnit> formatUnits = {});
Result<BoxFile> readBoxFile(const std::string& path, const ReaderLimits& limits = {},
                            std::span<const BoxUnit> formatUnits = {});
// The file's bytes: every box written back, the boxes left in the file copied from its source.
Result<std::vector<std::uint8_t>> writeBoxFile(const BoxFile& file);

}  // namespace korvane::quicktime
