// The file type box (ftyp): major brand, minor version, compatible brands.
// platform/quicktime, box units.
#pragma once

#include <memory>
#include <vector>

#include "platform/quicktime/BoxParser.h"

namespace korvane::quicktime {

class FileTypeBody final : public BoxBody {
public:
    FourCC majorBrand = 0;
    std::uint32_t minorVersion = 0;
    std::vector<FourCC> compatibleBrands;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
