// Track references: inside `tref`, one box per reference type ('cdsc', 'chap', 'tmcd', ...)
// listing the tracks referred to. platform/quicktime, box units.
#pragma once

#include <memory>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

class TrackReferenceBody final : public BoxBody {
public:
    std::vector<std::uint32_t> trackIds;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
