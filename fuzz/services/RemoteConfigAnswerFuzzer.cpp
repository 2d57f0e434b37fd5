// Feeds arbitrary bytes to the parser of the remote configuration endpoint's answer: it must
// answer values or an Error, never crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/services/RemoteConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto values =
        korvane::parseRemoteConfigAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (values) {
        for (const auto& entry : *values) {
            static_cast<void>(entry.second.size());
        }
    }
    return 0;
}
