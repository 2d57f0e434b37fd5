/*
 * Reads a body of two fixed 4-byte fields and then four-character codes up to its end, writes them
 * back in the same order and lists them by name for display.
 */
#include "platform/quicktime/FileTypeBoxes.h"

#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> FileTypeBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<FileTypeBody>();
    body->majorBrand = r.fourcc();
    body->minorVersion = r.u32();
    // Asked once both fixed fields are read, so what remains is brands alone: a 20-byte body
    // leaves 12 bytes, a table of 3.
    if (Status s = context.budget.reserveTable("ftyp", r.remaining() / 4, 4, sizeof(FourCC), r); !s) {
        return s.error();
    }
    while (r.remaining() >= 4) {
        body->compatibleBrands.push_back(r.fourcc());
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void FileTypeBody::write(ByteWriter& w) const {
    w.fourcc(majorBrand);
    w.u32(minorVersion);
    for (FourCC brand : compatibleBrands) {
        w.fourcc(brand);
    }
}

void FileTypeBody::describe(BoxFields& fields) const {
    addTextField(fields, "major_brand", fourCCString(majorBrand));
    addField(fields, "minor_version", minorVersion);
    std::vector<std::string> brands;
    for (FourCC brand : compatibleBrands) {
        brands.push_back(fourCCString(brand));
    }
    fields.push_back({"compatible_brands", std::move(brands)});
}

}  // namespace korvane::quicktime
