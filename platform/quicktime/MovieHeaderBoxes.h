// The movie header box (mvhd): the movie's times, timescale, duration, rate, volume, matrix and the
// next track identifier. platform/quicktime, box units.
#pragma once

#include <array>
#include <memory>

#include "platform/quicktime/BoxParser.h"
#include "platform/quicktime/BoxValues.h"

namespace korvane::quicktime {

class MovieHeaderBody final : public BoxBody {
public:
    FullBoxHeader header;  // version 1: 64-bit times and duration
    HeaderTimes times;
    std::int32_t rate = 0x10000;  // 16.16
    std::int16_t volume = 0x100;  // 8.8
    std::array<std::uint8_t, 10> reserved{};
    StoredMatrix matrix;
    std::array<std::uint8_t, 24> predefined{};  // QuickTime: preview, poster and selection times
    std::uint32_t nextTrackId = 0;

    static Result<std::unique_ptr<BoxBody>> parse(ByteReader& r, BoxParseContext& context);
    void write(ByteWriter& w) const override;
    void describe(BoxFields& fields) const override;
};

}  // namespace korvane::quicktime
