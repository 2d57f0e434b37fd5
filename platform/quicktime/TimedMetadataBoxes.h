// The key table of a boxed-metadata sample entry: inside the entry's `keys` box each key is a box
// named by its local id, holding the key (keyd) and its data type (dtyp).
// platform/quicktime, box units.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

class KeyDescriptionBody final : public BoxBody {
public:
    FourCC keySpace = 0;  // 'mdta'
    std::string key;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

class DataTypeBody final : public BoxBody {
public:
    std::uint32_t typeNamespace = 0;  // 0: a well-known code follows; otherwise a reverse-DNS name
    std::uint32_t code = 0;
    std::string name;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
