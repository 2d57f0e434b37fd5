// The media's own boxes: its header (mdhd), the handler that says what kind of media it is (hdlr,
// also the handler of a metadata box), the media information headers (vmhd, smhd, gmin, nmhd) and
// the data references (dref with its url entries). platform/quicktime, box units.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

class MediaHeaderBody final : public BoxBody {
public:
    FullBoxHeader header;  // version 1: 64-bit times and duration
    HeaderTimes times;
    std::uint16_t language = 0;  // packed ISO 639-2 code, or a Macintosh language code
    std::uint16_t quality = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

class HandlerBody final : public BoxBody {
public:
    FullBoxHeader header;
    FourCC componentType = 0;  // QuickTime: 'mhlr' or 'dhlr'; 0 in MPEG-4 files
    FourCC handlerType = 0;    // 'vide', 'soun', 'meta', 'mdta', 'pict', ...
    std::array<std::uint8_t, 12> reserved{};
    std::vector<std::uint8_t> nameBytes;  // a counted (QuickTime) or NUL-terminated (ISO) string

    // The name, read from a counted string when the first byte is the length of what follows,
    // from NUL-terminated text otherwise.
    std::string name() const;
    // Sets the name in the form the file uses: counted (QuickTime, at most 255 bytes) or
    // NUL-terminated.
    void setName(const std::string& name, bool counted);

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// vmhd, smhd, nmhd, sthd, hmhd and the base media information of gmhd (gmin): a full box header
// and the header's fields as stored, named for the describing.
class MediaInformationHeaderBody final : public BoxBody {
public:
    FourCC type = 0;
    FullBoxHeader header;
    std::vector<std::uint16_t> values;  // vmhd: graphics mode, opcolor ×3; smhd: balance, reserved; ...

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

// dref: a full box header and the count of the entries (url, alis, ...) that follow as boxes.
class DataReferenceBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::uint32_t entryCount = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
    bool holdsBoxes() const override { return true; }
};

// A data reference entry (url, urn, alis): flag 1 says the data is in this file; the location
// that may follow stays bytes.
class DataEntryBody final : public BoxBody {
public:
    FullBoxHeader header;
    std::vector<std::uint8_t> location;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
