/*
 * Reads a track reference as a plain run of 32-bit track IDs and writes them back in the same
 * order; no count is stored, so the box length decides how many there are.
 */
#include "platform/quicktime/ReferenceBoxes.h"

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> TrackReferenceBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<TrackReferenceBody>();
    if (Status s = context.budget.reserveTable("tref", r.remaining() / 4, 4, 4, r); !s) {
        return s.error();
    }
    // One to three leftover bytes are not taken as an ID: 10 bytes give two IDs.
    while (r.remaining() >= 4) {
        body->trackIds.push_back(r.u32());
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void TrackReferenceBody::write(ByteWriter& w) const {
    for (std::uint32_t id : trackIds) {
        w.u32(id);
    }
}

void TrackReferenceBody::describe(BoxFields& fields) const {
    std::vector<std::string> ids;
    for (std::uint32_t id : trackIds) {
        ids.push_back(std::to_string(id));
    }
    fields.push_back({"track_ids", std::move(ids)});
}

}  // namespace korvane::quicktime
