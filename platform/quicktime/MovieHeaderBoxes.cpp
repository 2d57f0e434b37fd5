/*
 * Reads, writes and describes the `mvhd` body. parse() and write() handle the fields in the same
 * order, and the reserved and predefined bytes are carried along, so they survive a read and
 * write.
 */
#include "platform/quicktime/MovieHeaderBoxes.h"

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> MovieHeaderBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<MovieHeaderBody>();
    body->header = FullBoxHeader::read(r);
    // The version must be read first, because it decides whether the times take 32 or 64 bits.
    body->times = HeaderTimes::read(r, body->header.version);
    body->rate = r.s32();
    body->volume = r.s16();
    body->reserved = readArray<10>(r);
    body->matrix = StoredMatrix::read(r);
    body->predefined = readArray<24>(r);
    body->nextTrackId = r.u32();
    return std::unique_ptr<BoxBody>(std::move(body));
}

void MovieHeaderBody::write(ByteWriter& w) const {
    header.write(w);
    times.write(w, header.version);
    w.s32(rate);
    w.u16(static_cast<std::uint16_t>(volume));
    w.bytes(reserved.data(), reserved.size());
    matrix.write(w);
    w.bytes(predefined.data(), predefined.size());
    w.u32(nextTrackId);
}

void MovieHeaderBody::describe(BoxFields& fields) const {
    header.describe(fields);
    times.describe(fields);
    // Fixed-point values are shown as plain numbers: a rate of 0x10000 and a volume of 0x0100 both
    // read 1.0.
    addNumberField(fields, "rate", rate / 65536.0);
    addNumberField(fields, "volume", volume / 256.0);
    addTextField(fields, "matrix", matrix.text());
    addField(fields, "next_track_id", nextTrackId);
}

}  // namespace korvane::quicktime
