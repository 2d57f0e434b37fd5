// The box tree: every box of a file as read, each body either one of the units that model a box
// family (see BoxUnits.h for where each lives) or the raw bytes of a box no unit models, so that
// writing a tree back gives the bytes it was read from. platform/quicktime, box layer.
//
//   auto file = quicktime::readBoxFile("clip.mov");
//   for (const auto& box : file->boxes) { ... box.type, box.offset, box.size, box.children ... }
//   if (const auto* mvhd = file->find({"moov", "mvhd"})) { mvhd->as<MovieHeaderBody>()->times.timescale; }
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/quicktime/BoxReader.h"
#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/FourCC.h"

namespace korvane::quicktime {

// One named value of a box, as `inspect --boxes` shows it. Lists are tables, cut to their first
// entries by the unit that describes them.
using FieldValue = std::variant<std::int64_t, std::uint64_t, double, std::string, std::vector<std::string>>;
struct BoxField {
    std::string name;
    FieldValue value;
};
using BoxFields = std::vector<BoxField>;

// What a unit holds of its box: the fields it reads, writes back and describes. Child boxes, when
// the box holds any, follow the fields and belong to the Box, not to the body.
class BoxBody {
public:
    virtual ~BoxBody() = default;
    virtual void write(ByteWriter& w) const = 0;
    virtual void describe(BoxFields& fields) const = 0;
    // Whether child boxes follow the fields.
    virtual bool holdsBoxes() const { return false; }
};

// A box that only holds boxes (moov, trak, mdia, ...).
class ContainerBody final : public BoxBody {
public:
    void write(ByteWriter&) const override {}
    void describe(BoxFields&) const override {}
    bool holdsBoxes() const override { return true; }
};

// The body of a box no unit models, byte for byte.
class RawBody final : public BoxBody {
public:
    explicit RawBody(std::vector<std::uint8_t> body) : bytes(std::move(body)) {}
    void write(ByteWriter& w) const override { w.bytes(bytes); }
    void describe(BoxFields&) const override {}
    std::vector<std::uint8_t> bytes;
};

// The body of a box left in the file (the media data, or a box too large to load); a file is
// written back by copying it from its source.
class UnloadedBody final : public BoxBody {
public:
    UnloadedBody(std::uint64_t bodyOffset, std::uint64_t bodySize) : offset(bodyOffset), size(bodySize) {}
    void write(ByteWriter&) const override {}
    void describe(BoxFields&) const override {}
    std::uint64_t offset = 0;  // of the body in the source
    std::uint64_t size = 0;
};

struct Box {
    FourCC type = 0;
    SizeField sizeField = SizeField::Compact;
    std::uint64_t offset = 0;  // where it was read (0 for a box that was built)
    std::uint64_t size = 0;    // as read, header included
    std::unique_ptr<BoxBody> body;
    std::vector<Box> children;
    std::vector<std::uint8_t> trailing;  // bytes after the fields or children that are no box

    template <typename Body>
    const Body* as() const {
        return dynamic_cast<const Body*>(body.get());
    }
    template <typename Body>
    Body* as() {
        return dynamic_cast<Body*>(body.get());
    }
    // Whether a unit models the box (its body is neither raw nor left in the file).
    bool modelled() const;

    const Box* child(FourCC childType) const;
    Box* child(FourCC childType);
    std::vector<const Box*> childrenOfType(FourCC childType) const;
    // The first box down a path of types from this one, e.g. {"mdia", "minf", "stbl"}.
    const Box* find(std::initializer_list<const char*> path) const;
};

// Builds a box of `type` around a body; its size comes out when it is written.
Box makeBox(FourCC type, std::unique_ptr<BoxBody> body, std::vector<Box> children = {});

// Appends the box, header and all, its size worked out from what it holds (the form of its size
// field kept). A box whose body is left in the file cannot be written this way; writeBoxFile can.
void writeBox(const Box& box, ByteWriter& w);
std::vector<std::uint8_t> boxBytes(const Box& box);

}  // namespace korvane::quicktime
