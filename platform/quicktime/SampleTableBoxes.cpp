/*
 * Reads, writes and describes the boxes that make up a sample table, keeping values as stored.
 * Each parse reads the header and count, clears the table's size with context.budget, and only
 * then reserves memory and reads the entries. The write methods mirror the parse order field by
 * field, so a change to one needs the same change in the other. Where one class serves two box
 * types, the type or a flag taken from context.boxType selects the layout. Relations between
 * tables are not checked here; expandSampleTable does that.
 */
#include "platform/quicktime/SampleTableBoxes.h"

#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> TimeToSampleBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<TimeToSampleBody>();
    body->type = context.boxType;
    body->header = FullBoxHeader::read(r);
    const std::uint32_t count = r.u32();
    // The count comes from the file, so it goes to the budget before reserve acts on it. An stts
    // or ctts entry takes 8 bytes in the box; sizeof only inspects the type, so the empty vector
    // is not accessed.
    if (Status s =
            context.budget.reserveTable(fourCCString(body->type), count, 8, sizeof(body->entries[0]), r);
        !s) {
        return s.error();
    }
    body->entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Read into a local first because C++ doesn't fix the order in which function arguments
        // are evaluated; two reads in one call could swap count and value.
        const std::uint32_t runCount = r.u32();
        body->entries.emplace_back(runCount, r.u32());
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void TimeToSampleBody::write(ByteWriter& w) const {
    header.write(w);
    w.u32(entries.size());
    for (const auto& [count, value] : entries) {
        w.u32(count);
        w.u32(value);
    }
}

void TimeToSampleBody::describe(BoxFields& fields) const {
    header.describe(fields);
    // Both box types store raw 32-bit values, and only the text differs: 0xFFFFFFFE is shown as -2
    // for ctts and as 4294967294 for stts.
    const bool offsets = type == fourCC("ctts");
    addTable(fields, entries, [offsets](const std::pair<std::uint32_t, std::uint32_t>& entry) {
        const std::string value =
            offsets ? std::to_string(static_cast<std::int32_t>(entry.second)) : std::to_string(entry.second);
        return std::to_string(entry.first) + (offsets ? " × offset " : " × delta ") + value;
    });
}

namespace {

// Reads a 32-bit count followed by that many 32-bit values. The name labels the budget request.
Result<std::vector<std::uint32_t>> readU32Table(const char* name, ByteReader& r, BoxParseContext& context) {
    const std::uint32_t count = r.u32();
    if (Status s = context.budget.reserveTable(name, count, 4, 4, r); !s) {
        return s.error();
    }
    std::vector<std::uint32_t> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        out.push_back(r.u32());
    }
    return out;
}

}  // namespace

Result<std::unique_ptr<BoxBody>> SyncSampleBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<SyncSampleBody>();
    body->header = FullBoxHeader::read(r);
    auto entries = readU32Table("stss", r, context);
    if (!entries) {
        return entries.error();
    }
    body->entries = std::move(*entries);
    return std::unique_ptr<BoxBody>(std::move(body));
}

void SyncSampleBody::write(ByteWriter& w) const {
    header.write(w);
    w.u32(entries.size());
    for (std::uint32_t number : entries) {
        w.u32(number);
    }
}

void SyncSampleBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addTable(fields, entries, [](std::uint32_t number) { return "sample " + std::to_string(number); });
}

Result<std::unique_ptr<BoxBody>> SampleToChunkBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<SampleToChunkBody>();
    body->header = FullBoxHeader::read(r);
    const std::uint32_t count = r.u32();
    // An entry is stored as three 32-bit fields, hence 12 bytes.
    if (Status s = context.budget.reserveTable("stsc", count, 12, sizeof(SampleToChunkEntry), r); !s) {
        return s.error();
    }
    body->entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SampleToChunkEntry entry;
        entry.firstChunk = r.u32();
        entry.samplesPerChunk = r.u32();
        entry.sampleDescriptionIndex = r.u32();
        // Entries are taken in file order without checking that firstChunk rises; placeSamples
        // rejects bad runs when the table is expanded.
        body->entries.push_back(entry);
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void SampleToChunkBody::write(ByteWriter& w) const {
    header.write(w);
    w.u32(entries.size());
    for (const auto& entry : entries) {
        w.u32(entry.firstChunk);
        w.u32(entry.samplesPerChunk);
        w.u32(entry.sampleDescriptionIndex);
    }
}

void SampleToChunkBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addTable(fields, entries, [](const SampleToChunkEntry& entry) {
        return "from chunk " + std::to_string(entry.firstChunk) + ": " +
               std::to_string(entry.samplesPerChunk) + " samples, description " +
               std::to_string(entry.sampleDescriptionIndex);
    });
}

namespace {

// Fills the stz2 part of body after the shared header has been read. Sizes are widened to 32 bits,
// so users of sizes need not know the stored field width.
Status readCompactSizes(ByteReader& r, BoxParseContext& context, SampleSizeBody& body) {
    body.stz2Reserved = r.u24();
    body.fieldSize = r.u8();
    body.sampleCount = r.u32();
    // The field size and count are used for arithmetic below, so a short read has to be caught
    // first.
    if (!r.ok()) {
        return malformed("stz2 is cut short");
    }
    if (body.fieldSize != 4 && body.fieldSize != 8 && body.fieldSize != 16) {
        return malformed("stz2 field size " + std::to_string(body.fieldSize));
    }
    const std::uint32_t count = body.sampleCount;
    // The stored entry size is given as 0 because a 4-bit field is no whole number of bytes; the
    // exact length check follows below.
    if (Status s = context.budget.reserveTable("stz2", count, 0, 4, r); !s) {
        return s;
    }
    // Rounds up to whole bytes: 5 samples of 4 bits are 20 bits, and (20 + 7) / 8 = 3 bytes. The
    // cast keeps a large count from overflowing 32 bits.
    const std::uint64_t bytesNeeded = (static_cast<std::uint64_t>(count) * body.fieldSize + 7) / 8;
    if (bytesNeeded > r.remaining()) {
        return malformed("stz2 claims more samples than it holds");
    }
    body.sizes.reserve(count);
    // With 4-bit fields one byte yields two samples, so the index moves by two.
    for (std::uint32_t i = 0; i < count; i += body.fieldSize == 4 ? 2 : 1) {
        if (body.fieldSize != 4) {
            body.sizes.push_back(static_cast<std::uint32_t>(r.uint(body.fieldSize / 8)));
            continue;
        }
        // The high nibble comes first: 0xA7 holds the sizes 10 and 7.
        const std::uint8_t byte = r.u8();
        body.sizes.push_back(byte >> 4);
        if (i + 1 < count) {
            body.sizes.push_back(byte & 0x0F);
        } else {
            // With an odd count the last low nibble belongs to no sample. It is kept so that write
            // can put it back.
            body.padding = byte & 0x0F;
        }
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<BoxBody>> SampleSizeBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<SampleSizeBody>();
    body->type = context.boxType;
    body->header = FullBoxHeader::read(r);
    if (body->type == fourCC("stz2")) {
        if (Status s = readCompactSizes(r, context, *body); !s) {
            return s.error();
        }
        return std::unique_ptr<BoxBody>(std::move(body));
    }
    body->constantSize = r.u32();
    body->sampleCount = r.u32();
    if (!r.ok()) {
        return malformed("stsz is cut short");
    }
    // Checked here for both forms, since a constant size returns below without going through
    // reserveTable.
    if (body->sampleCount > context.budget.limits().maxEntriesPerTable) {
        return limit("stsz claims " + std::to_string(body->sampleCount) + " samples");
    }
    if (body->constantSize != 0) {
        // No table holds these samples, so only the file's bytes bound how many there can be.
        const std::uint64_t fileSize = context.budget.fileSize();
        // The quotient is how many samples of this size fit: with a 1000-byte file and size 300 it
        // is 3, so a count of 4 is refused as claiming 1200 bytes. The branch condition rules out
        // division by zero.
        if (body->sampleCount > fileSize / body->constantSize) {
            // Widened before multiplying, as the product of two 32-bit values can need 64 bits.
            const std::uint64_t claimed = std::uint64_t{body->sampleCount} * body->constantSize;
            return limit("stsz claims " + std::to_string(body->sampleCount) + " samples taking " +
                         std::to_string(claimed) + " bytes, more than the file's " +
                         std::to_string(fileSize));
        }
        return std::unique_ptr<BoxBody>(std::move(body));
    }
    const std::uint32_t count = body->sampleCount;
    if (Status s = context.budget.reserveTable("stsz", count, 4, 4, r); !s) {
        return s.error();
    }
    body->sizes.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        body->sizes.push_back(r.u32());
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void SampleSizeBody::write(ByteWriter& w) const {
    header.write(w);
    if (type != fourCC("stz2")) {
        w.u32(constantSize);
        // sampleCount is written, not sizes.size() as in the other tables, because a constant size
        // leaves sizes empty. Code that edits sizes must keep sampleCount in step.
        w.u32(sampleCount);
        if (constantSize == 0) {
            for (std::uint32_t size : sizes) {
                w.u32(size);
            }
        }
        return;
    }
    w.u24(stz2Reserved);
    w.u8(fieldSize);
    w.u32(sampleCount);
    if (fieldSize != 4) {
        for (std::uint32_t size : sizes) {
            // Only 8 and 16 get here in a parsed stz2, giving 1 or 2 bytes per size.
            w.uint(size, fieldSize / 8);
        }
        return;
    }
    for (std::size_t i = 0; i < sizes.size(); i += 2) {
        // Packs two sizes per byte, the first in the high nibble; sizes 10 and 7 become 0xA7. An
        // odd count ends with the stored padding. Only four bits of each size are kept, so sizes
        // must stay within 0 to 15.
        const std::uint32_t low = i + 1 < sizes.size() ? sizes[i + 1] : padding;
        w.u8(((sizes[i] & 0x0F) << 4) | (low & 0x0F));
    }
}

void SampleSizeBody::describe(BoxFields& fields) const {
    header.describe(fields);
    if (type == fourCC("stz2")) {
        addField(fields, "field_size", fieldSize);
    } else {
        addField(fields, "sample_size", constantSize);
    }
    addField(fields, "sample_count", sampleCount);
    // A constant size has no list, so no table is added for it.
    if (!sizes.empty()) {
        addTable(fields, sizes, [](std::uint32_t size) { return std::to_string(size); });
    }
}

Result<std::unique_ptr<BoxBody>> ChunkOffsetBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<ChunkOffsetBody>();
    // Offsets are held as 64 bits in either case; wide records the stored width for write.
    body->wide = context.boxType == fourCC("co64");
    body->header = FullBoxHeader::read(r);
    const std::uint32_t count = r.u32();
    // The stored entry size follows the box type, while the size in memory is 8 bytes for both.
    if (Status s = context.budget.reserveTable(body->wide ? "co64" : "stco", count, body->wide ? 8 : 4, 8, r);
        !s) {
        return s.error();
    }
    body->offsets.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        body->offsets.push_back(body->wide ? r.u64() : r.u32());
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void ChunkOffsetBody::write(ByteWriter& w) const {
    header.write(w);
    w.u32(offsets.size());
    for (std::uint64_t offset : offsets) {
        // An offset above 4294967295 needs wide to be set, as four bytes can't hold it.
        w.uint(offset, wide ? 8 : 4);
    }
}

void ChunkOffsetBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addTable(fields, offsets, [](std::uint64_t offset) { return std::to_string(offset); });
}

}  // namespace korvane::quicktime
