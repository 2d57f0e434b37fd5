// libFuzzer target: any bytes as Annex B parameter sets, as an avcC / hvcC record and as an access
// unit. A record we build must read back to exactly the parameter sets it was built from, and a
// converted access unit must hold exactly the units it was given: a length written modulo its
// field's width shows up here as a mismatch, not as a file some other reader chokes on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/quicktime/ParameterSets.h"

namespace {

using korvane::quicktime::NalUnit;

bool sameUnits(const std::vector<NalUnit>& a, const std::vector<NalUnit>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size != b[i].size || (a[i].size > 0 && std::memcmp(a[i].data, b[i].data, a[i].size) != 0)) {
            return false;
        }
    }
    return true;
}

bool insideOf(const std::vector<NalUnit>& units, const std::uint8_t* data, std::size_t size) {
    for (const auto& unit : units) {
        if (unit.size > size || unit.data < data || unit.data > data + (size - unit.size)) {
            return false;
        }
    }
    return true;
}

// The units of `all` whose type is in `types`, grouped by type in the order of `types`.
std::vector<NalUnit> byType(const std::vector<NalUnit>& all, const std::vector<int>& types, bool hevc) {
    std::vector<NalUnit> out;
    for (int type : types) {
        for (const auto& unit : all) {
            const int unitType = hevc ? (unit.data[0] >> 1) & 0x3F : unit.data[0] & 0x1F;
            if (unitType == type && (!hevc || unit.size >= 3)) {
                out.push_back(unit);
            }
        }
    }
    return out;
}

void checkAvcRecord(const std::vector<NalUnit>& units, const std::uint8_t* data, std::size_t size) {
    auto record = korvane::quicktime::makeAvcConfiguration(data, size);
    if (!record) {
        return;
    }
    const std::uint8_t profile = (*record)[1];
    const bool high = profile == 100 || profile == 110 || profile == 122 || profile == 144;
    const auto expected = byType(units, high ? std::vector<int>{7, 8, 13} : std::vector<int>{7, 8}, false);
    auto carried = korvane::quicktime::avcConfigurationNalUnits(record->data(), record->size());
    if (!carried || !sameUnits(*carried, expected)) {
        std::abort();
    }
}

void checkHevcRecord(const std::vector<NalUnit>& units, const std::uint8_t* data, std::size_t size) {
    auto record = korvane::quicktime::makeHevcConfiguration(data, size);
    if (!record) {
        return;
    }
    const auto expected = byType(units, {32, 33, 34, 39}, true);
    auto carried = korvane::quicktime::hevcConfigurationNalUnits(record->data(), record->size());
    if (!carried || !sameUnits(*carried, expected)) {
        std::abort();
    }
}

void checkAccessUnit(const std::vector<NalUnit>& units, const std::uint8_t* data, std::size_t size,
                     bool hevc) {
    auto converted = korvane::quicktime::annexBToLengthPrefixed(data, size, hevc);
    if (!converted) {
        return;
    }
    std::vector<NalUnit> kept;
    for (const auto& unit : units) {
        const int type = hevc ? (unit.data[0] >> 1) & 0x3F : unit.data[0] & 0x1F;
        const bool parameterSet = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
        if (!parameterSet) {
            kept.push_back(unit);
        }
    }
    std::vector<NalUnit> found;
    const std::vector<std::uint8_t>& out = *converted;
    for (std::size_t at = 0; at < out.size();) {
        if (out.size() - at < 4) {
            std::abort();
        }
        const std::size_t length = (std::size_t{out[at]} << 24) | (std::size_t{out[at + 1]} << 16) |
                                   (std::size_t{out[at + 2]} << 8) | out[at + 3];
        at += 4;
        if (length > out.size() - at) {
            std::abort();
        }
        found.push_back(NalUnit{out.data() + at, length});
        at += length;
    }
    if (!sameUnits(found, kept)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane::quicktime;
    const auto units = splitAnnexB(data, size);
    for (const auto& unit : units) {
        if (unit.size == 0 || !insideOf({unit}, data, size)) {
            std::abort();
        }
    }
    checkAvcRecord(units, data, size);
    checkHevcRecord(units, data, size);
    checkAccessUnit(units, data, size, false);
    checkAccessUnit(units, data, size, true);
    for (auto read : {avcConfigurationNalUnits, hevcConfigurationNalUnits}) {
        auto carried = read(data, size);
        if (carried && !insideOf(*carried, data, size)) {
            std::abort();
        }
    }
    return 0;
}
