/*
 * Looks up boxes in a tree and turns a tree back into bytes. Lookups compare types among direct
 * children and return pointers into the child vectors, so changing those vectors can invalidate
 * them. Writing recurses in reading order: header, fields, children, trailing bytes.
 */
#include "platform/quicktime/Box.h"

namespace korvane::quicktime {

bool Box::modelled() const {
    return body && !as<RawBody>() && !as<UnloadedBody>();
}

const Box* Box::child(FourCC childType) const {
    for (const auto& box : children) {
        if (box.type == childType) {
            return &box;
        }
    }
    return nullptr;
}

Box* Box::child(FourCC childType) {
    return const_cast<Box*>(static_cast<const Box*>(this)->child(childType));
}

std::vector<const Box*> Box::childrenOfType(FourCC childType) const {
    std::vector<const Box*> found;
    for (const auto& box : children) {
        if (box.type == childType) {
            found.push_back(&box);
        }
    }
    return found;
}

const Box* Box::find(std::initializer_list<const char*> path) const {
    const Box* at = this;
    for (const char* step : path) {
        // Only the first child of each type is followed: if the first trak has no mdia, later ones
        // are not tried.
        at = at->child(fourCCFromString(step));
        if (!at) {
            return nullptr;
        }
    }
    return at;
}

Box makeBox(FourCC boxType, std::unique_ptr<BoxBody> boxBody, std::vector<Box> boxChildren) {
    Box box;
    box.type = boxType;
    box.body = std::move(boxBody);
    box.children = std::move(boxChildren);
    return box;
}

void writeBox(const Box& box, ByteWriter& w) {
    const std::size_t start = w.size();
    if (box.sizeField == SizeField::Large) {
        w.u32(1);
        w.fourcc(box.type);
        w.u64(0);
    } else {
        w.u32(0);
        w.fourcc(box.type);
    }
    if (box.body) {
        box.body->write(w);
    }
    for (const auto& child : box.children) {
        writeBox(child, w);
    }
    w.bytes(box.trailing);
    // The size is known only now, so it replaces a placeholder: a compact box with a 4-byte body
    // and nothing else gets 12. A ToEnd box matches neither branch and keeps its 0.
    const std::uint64_t size = w.size() - start;
    if (box.sizeField == SizeField::Large) {
        w.patch(start + 8, size, 8);
    } else if (box.sizeField == SizeField::Compact) {
        w.patch(start, size, 4);
    }
}

std::vector<std::uint8_t> boxBytes(const Box& box) {
    std::vector<std::uint8_t> bytes;
    ByteWriter w(bytes);
    writeBox(box, w);
    return bytes;
}

}  // namespace korvane::quicktime
