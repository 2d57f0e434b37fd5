// libFuzzer target: any bytes into the box tree, read as a movie and as a HEIF file (with HEIF's
// item units), then back out. Whatever reads must write back to the very same bytes, and every box
// must describe itself. The limits are the production ones: a count the file's bytes do not bound
// shows up here as the slow run or the memory it would cost a user.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/heic/HeifBoxUnits.h"
#include "platform/quicktime/BoxParser.h"

namespace {

void describeAll(const korvane::quicktime::Box& box) {
    korvane::quicktime::BoxFields fields;
    if (box.body) {
        box.body->describe(fields);
    }
    for (const auto& child : box.children) {
        describeAll(child);
    }
}

void roundTrip(const std::vector<std::uint8_t>& bytes, std::span<const korvane::quicktime::BoxUnit> units) {
    using namespace korvane;
    auto file = quicktime::readBoxFile(quicktime::memorySource(bytes), ReaderLimits{}, units);
    if (!file) {
        return;
    }
    for (const auto& box : file->boxes) {
        describeAll(box);
    }
    auto written = quicktime::writeBoxFile(*file);
    if (!written || *written != bytes) {
        __builtin_trap();  // a tree that read must write back what it read
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    roundTrip(bytes, {});
    roundTrip(bytes, korvane::heic::heifBoxUnits());
    return 0;
}
