/*
 * Turns a file into a tree of boxes and back into bytes. The top-level loop reads one header at a
 * time and either leaves the body in the source or loads the whole box and parses it, with parsing
 * recursing from box to body to children. One context travels through the recursion, carrying the
 * enclosing types, the parent's fields and a budget shared by the whole file. The source stays
 * with the result because writing copies unloaded bodies from it.
 */
#include "platform/quicktime/BoxParser.h"

#include <algorithm>

#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

bool BoxParseContext::inside(FourCC type) const {
    return std::find(path.begin(), path.end(), type) != path.end();
}

namespace {

// Inside a sample description, a box that will not read keeps its bytes: readers take what they
// can from a sample entry rather than refuse the movie over a box they may not need.
bool readsLeniently(const BoxParseContext& context) {
    return context.inside(fourCC("stsd"));
}

// The budget is charged before raw bytes are copied, so an oversized body is refused before memory
// is taken for it.
Status parseBody(ByteReader& body, std::uint64_t bodyBase, BoxParseContext& context, Box& box) {
    const BoxUnit* unit = findBoxUnit(box.type, context);
    if (!unit) {
        if (Status s = context.budget.reserveBytes("box '" + fourCCString(box.type) + "'", body.size()); !s) {
            return s;
        }
        box.body = std::make_unique<RawBody>(body.bytes(body.size()));
        return {};
    }
    context.boxType = box.type;
    auto fields = unit->parse(body, context);
    if (!fields) {
        return fields.error();
    }
    // A unit can return fields even though the reader ran out beneath it, so the reader's own
    // state is checked before the fields are kept.
    if (!body.ok()) {
        return malformed(fourCCString(box.type) + " is cut short");
    }
    box.body = std::move(*fields);
    if (!box.body->holdsBoxes()) {
        box.trailing = body.bytes(body.remaining());
        return {};
    }
    // The type joins the path only after its own fields are read, so unit lookup for this box sees
    // just the boxes around it. The status is held rather than returned at once, so that path and
    // parentBody are restored on failure too; a lenient caller goes on using the same context.
    context.path.push_back(box.type);
    const BoxBody* outerBody = context.parentBody;
    context.parentBody = box.body.get();
    Status status = parseChildren(body, bodyBase, context, box);
    context.parentBody = outerBody;
    context.path.pop_back();
    return status;
}

}  // namespace

Result<Box> parseBox(ByteReader& r, std::uint64_t base, BoxParseContext& context) {
    const std::size_t start = r.position();
    auto header = readBoxHeader(r);
    if (!header) {
        return header.error();
    }
    if (Status s = context.budget.reserveBytes("box tree", sizeof(Box)); !s) {
        return s.error();
    }
    Box box;
    box.type = header->type;
    box.sizeField = header->sizeField;
    box.offset = base + start;
    box.size = header->size;
    const auto bodySize = static_cast<std::size_t>(header->size - header->headerSize);
    ByteReader body = r.sub(bodySize);
    // Children get the file offset of the body's first byte as their base: for a box at 100 with
    // an 8-byte header that is 108, so a child after 4 bytes of fields is recorded at 112.
    const std::uint64_t bodyBase = box.offset + header->headerSize;
    if (Status s = parseBody(body, bodyBase, context, box); !s) {
        // By now the path again holds only the enclosing boxes, so a failing stsd itself is still
        // an error, while a box within it falls back to raw bytes. Limit errors always go up, or
        // leniency would get round the budget.
        if (!readsLeniently(context) || s.error().code() == kQuickTimeErrorLimit) {
            return s.error();
        }
        // The failed parse may have consumed part of the body, so a fresh reader starts from its
        // first byte. Children and trailing bytes already gathered are dropped, since writing them
        // after the raw body would duplicate them.
        ByteReader whole(body.data(), body.size());
        box.body = std::make_unique<RawBody>(whole.bytes(whole.size()));
        box.children.clear();
        box.trailing.clear();
    }
    return box;
}

Status parseChildren(ByteReader& r, std::uint64_t base, BoxParseContext& context, Box& parent) {
    if (Status s = context.budget.enter(); !s) {
        return s;
    }
    Status status;
    // Fewer than 8 bytes cannot hold a header: with 20 bytes left and a 16-byte box, the last 4
    // become trailing. Failure breaks out instead of returning, so that leave() still balances
    // enter().
    while (r.remaining() >= 8 && status) {
        auto child = parseBox(r, base, context);
        if (!child) {
            status = child.error();
            break;
        }
        parent.children.push_back(std::move(*child));
    }
    context.budget.leave();
    if (status) {
        parent.trailing = r.bytes(r.remaining());
    }
    return status;
}

const Box* BoxFile::find(std::initializer_list<const char*> path) const {
    // An empty path names no box here, whereas Box::find returns the box it was called on.
    if (path.size() == 0) {
        return nullptr;
    }
    for (const auto& box : boxes) {
        if (box.type != fourCCFromString(*path.begin())) {
            continue;
        }
        const Box* at = &box;
        for (auto it = path.begin() + 1; it != path.end() && at; ++it) {
            at = at->child(fourCCFromString(*it));
        }
        return at;
    }
    return nullptr;
}

Result<BoxFile> readBoxFile(std::shared_ptr<const ByteSource> source, const ReaderLimits& limits,
                            std::span<const BoxUnit> formatUnits) {
    BoxFile file;
    file.source = std::move(source);
    const ByteSource& src = *file.source;
    ReadBudget budget(limits, src.size());
    BoxParseContext context(budget);
    context.formatUnits = formatUnits;
    for (std::uint64_t offset = 0; offset < src.size();) {
        auto header = readBoxHeaderAt(src, offset);
        if (!header) {
            return header.error();
        }
        const std::uint64_t bodySize = header->size - header->headerSize;
        const std::uint64_t bodyOffset = offset + header->headerSize;
        // The limit applies to the body without its header, and a body of exactly maxBoxSize is
        // still loaded.
        if (header->type == fourCC("mdat") || bodySize > limits.maxBoxSize) {
            Box box;
            box.type = header->type;
            box.sizeField = header->sizeField;
            box.offset = offset;
            box.size = header->size;
            box.body = std::make_unique<UnloadedBody>(bodyOffset, bodySize);
            file.boxes.push_back(std::move(box));
        } else {
            // The whole box, header included, so that it reads like any box inside a parent.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header->size));
            if (Status s = src.read(offset, bytes.data(), bytes.size()); !s) {
                return s.error();
            }
            ByteReader r(bytes.data(), bytes.size());
            auto box = parseBox(r, offset, context);
            if (!box) {
                return box.error();
            }
            file.boxes.push_back(std::move(*box));
        }
        offset += header->size;
    }
    return file;
}

Result<BoxFile> readBoxFile(const std::string& path, const ReaderLimits& limits,
                            std::span<const BoxUnit> formatUnits) {
    auto source = openFileSource(path);
    if (!source) {
        return source.error();
    }
    return readBoxFile(std::move(*source), limits, formatUnits);
}

Result<std::vector<std::uint8_t>> writeBoxFile(const BoxFile& file) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    for (const auto& box : file.boxes) {
        const auto* unloaded = box.as<UnloadedBody>();
        if (!unloaded) {
            writeBox(box, w);
            continue;
        }
        if (box.sizeField == SizeField::Large) {
            w.u32(1);
            w.fourcc(box.type);
            w.u64(box.size);
        } else {
            // A size of 0 means the box runs to the end of the file, so such a box reads back
            // correctly only as the last one.
            w.u32(box.sizeField == SizeField::ToEnd ? 0 : box.size);
            w.fourcc(box.type);
        }
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(unloaded->size));
        // The body is read from its place in the source, which can differ from its place in the
        // output when earlier boxes have changed size.
        if (Status s = file.source->read(unloaded->offset, out.data() + at, unloaded->size); !s) {
            return s.error();
        }
    }
    return out;
}

}  // namespace korvane::quicktime
