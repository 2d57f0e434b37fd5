// libFuzzer target: any bytes through the movie reader, then through everything a caller may ask
// of a movie that opened (sample expansion, sample reads, timed metadata groups). The limits are
// the production ones: a count the file's bytes do not bound shows up here as the slow run or the
// memory it would cost a user.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/quicktime/Movie.h"
#include "platform/quicktime/PairingMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    auto movie = quicktime::Movie::openBytes(std::vector<std::uint8_t>(data, data + size), ReaderLimits{});
    if (!movie) {
        return 0;
    }
    (void)readContentIdentifier(movie->metadata());
    for (const auto& track : movie->tracks()) {
        auto samples = movie->samples(track);
        if (samples && !samples->empty()) {
            (void)movie->readSample(samples->front());
            (void)movie->readSample(samples->back());
        }
        auto groups = movie->timedMetadataGroups(track);
        if (groups) {
            (void)readStillImageTime(*groups);
        }
    }
    return 0;
}
