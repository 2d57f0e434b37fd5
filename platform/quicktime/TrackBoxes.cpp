/*
 * Reads, writes and describes the track header and the edit list. In both, header.version sets the
 * width of the time fields: 8 bytes for version 1, otherwise 4. parse and write each derive that
 * width from the stored version, so changing the version of a body changes its layout on writing.
 * Fixed-point values stay as raw integers and become fractions only in describe.
 */
#include "platform/quicktime/TrackBoxes.h"

#include <cstdio>

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> TrackHeaderBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<TrackHeaderBody>();
    body->header = FullBoxHeader::read(r);
    const int timeBytes = body->header.version == 1 ? 8 : 4;
    body->creationTime = r.uint(timeBytes);
    body->modificationTime = r.uint(timeBytes);
    body->trackId = r.u32();
    // Reserved fields are kept as read so that write can reproduce them; describe leaves them out.
    body->reserved1 = r.u32();
    body->duration = r.uint(timeBytes);
    body->reserved2 = readArray<8>(r);
    body->layer = r.s16();
    body->alternateGroup = r.s16();
    body->volume = r.s16();
    body->reserved3 = r.u16();
    body->matrix = StoredMatrix::read(r);
    body->width = r.u32();
    body->height = r.u32();
    return std::unique_ptr<BoxBody>(std::move(body));
}

void TrackHeaderBody::write(ByteWriter& w) const {
    header.write(w);
    const int timeBytes = header.version == 1 ? 8 : 4;
    w.uint(creationTime, timeBytes);
    w.uint(modificationTime, timeBytes);
    w.u32(trackId);
    w.u32(reserved1);
    w.uint(duration, timeBytes);
    w.bytes(reserved2.data(), reserved2.size());
    w.u16(static_cast<std::uint16_t>(layer));
    w.u16(static_cast<std::uint16_t>(alternateGroup));
    w.u16(static_cast<std::uint16_t>(volume));
    w.u16(reserved3);
    matrix.write(w);
    w.u32(width);
    w.u32(height);
}

void TrackHeaderBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addTextField(fields, "creation_time", movieTimeText(creationTime));
    addTextField(fields, "modification_time", movieTimeText(modificationTime));
    addField(fields, "track_id", trackId);
    addField(fields, "duration", duration);
    addSignedField(fields, "layer", layer);
    addSignedField(fields, "alternate_group", alternateGroup);
    // 8.8 fixed point: a stored 256 is volume 1.
    addNumberField(fields, "volume", volume / 256.0);
    addTextField(fields, "matrix", matrix.text());
    // 16.16 fixed point: a stored 0x07800000 is 1920.
    addNumberField(fields, "width", width / 65536.0);
    addNumberField(fields, "height", height / 65536.0);
}

Result<std::unique_ptr<BoxBody>> EditListBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<EditListBody>();
    body->header = FullBoxHeader::read(r);
    const bool wide = body->header.version == 1;
    const std::uint32_t count = r.u32();
    // An entry takes 8 + 8 + 4 = 20 bytes with wide times and 4 + 4 + 4 = 12 without.
    if (Status s = context.budget.reserveTable("elst", count, wide ? 20 : 12, sizeof(StoredEdit), r); !s) {
        return s.error();
    }
    body->entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        StoredEdit edit;
        edit.segmentDuration = wide ? r.u64() : r.u32();
        // Read as signed in both widths, so a 32-bit -1 is still -1 in the 64-bit field and the
        // empty edit is recognised.
        edit.mediaTime = wide ? r.s64() : r.s32();
        edit.mediaRate = r.s32();
        body->entries.push_back(edit);
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void EditListBody::write(ByteWriter& w) const {
    header.write(w);
    const int width = header.version == 1 ? 8 : 4;
    w.u32(entries.size());
    for (const auto& edit : entries) {
        w.uint(edit.segmentDuration, width);
        // The cast turns -1 into all one bits, whose low four bytes read back as -1 in the narrow
        // form.
        w.uint(static_cast<std::uint64_t>(edit.mediaTime), width);
        w.s32(edit.mediaRate);
    }
}

void EditListBody::describe(BoxFields& fields) const {
    header.describe(fields);
    addTable(fields, entries, [](const StoredEdit& edit) {
        char rate[32];
        // %g drops trailing zeros: 0x10000 prints as 1 and 0x8000 as 0.5.
        std::snprintf(rate, sizeof rate, "%g", edit.mediaRate / 65536.0);
        return "duration " + std::to_string(edit.segmentDuration) + ", media time " +
               std::to_string(edit.mediaTime) + ", rate " + rate;
    });
}

}  // namespace korvane::quicktime
