// Movie metadata boxes: the metadata box (meta, in its QuickTime form without a version word or
// its ISO full-box form), the key table of "mdta" metadata (keys), and a value (data) inside an
// item of the item list (ilst, whose items are containers named by key index).
// platform/quicktime, box units.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

class MetaBody final : public BoxBody {
public:
    std::optional<FullBoxHeader> header;  // absent in the QuickTime form

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

struct MetadataKeyEntry {
    FourCC keySpace = 0;  // 'mdta'
    std::string key;
};

class MetadataKeysBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::vector<MetadataKeyEntry> entries;  // 1-based by position: ilst items name them by index

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

class MetadataDataBody final : public BoxBody {
public:
    std::uint32_t typeIndicator = 0;  // a well-known type code when the top byte is 0
    std::uint16_t country = 0;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> value;

    // The data type name the indicator gives; raw data for an indicator that is no well-known code.
    std::string dataType() const;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
