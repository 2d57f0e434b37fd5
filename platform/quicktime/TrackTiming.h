// A track's timing on both sides of the file: reading, the shift an edit list moves the samples by
// onto the movie timeline; writing, the stored decode deltas, composition offsets, media duration
// and edit worked out from the times the samples came with. platform/quicktime, movie model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/core/Time.h"

namespace korvane::quicktime {

struct EditListEntry {
    std::uint64_t segmentDuration = 0;  // movie timescale
    std::int64_t mediaTime = 0;         // media timescale; -1 is an empty edit
    double mediaRate = 1.0;
    bool operator==(const EditListEntry&) const = default;
};

// `a + b`, or nothing past 64 bits. Times read from a file are summed only through this: a result
// past 64 bits means the file lies, and wrapping it (or, for signed values, undefined behaviour)
// would hand on a plausible-looking time.
std::optional<std::int64_t> addTicks(std::int64_t a, std::int64_t b);

// The first media edit's shift, in media ticks: leading empty edits add, the first media edit's
// start subtracts. Fails (kQuickTimeErrorMalformed) on a media time below -1, an empty edit
// without a movie timescale, or leading empty edits that do not fit in 64 bits of media ticks.
Result<std::int64_t> presentationShift(const std::vector<EditListEntry>& edits, std::uint32_t mediaTimescale,
                                       std::uint32_t movieTimescale, const std::string& trackName);

// What the writer records of each sample, in the track's timescale.
struct SampleRecord {
    std::int64_t decodeTime = 0;
    std::int64_t presentationTime = 0;
    std::int64_t duration = -1;  // -1: until the next sample's decode time
    std::uint32_t size = 0;
    bool sync = true;
};

// What the writer stores for a track's times: the tables and its one edit (after an empty edit
// when the track starts late).
struct TrackTiming {
    std::vector<std::uint32_t> deltas;
    std::vector<std::int64_t> compositionOffsets;  // empty when all zero
    std::uint64_t mediaDuration = 0;
    std::uint64_t emptyEdit = 0;        // movie timescale
    std::uint64_t segmentDuration = 0;  // movie timescale
    std::int64_t mediaTime = 0;         // media timescale
};

// The timing of track `trackId`'s samples (their times within 2^60 ticks, their decode deltas
// within 32 bits), cut at `presentationEnd` when given. Fails when the composition offsets or the
// durations do not fit the boxes that store them.
Result<TrackTiming> computeTrackTiming(const std::vector<SampleRecord>& samples, std::int32_t timescale,
                                       std::int32_t movieTimescale,
                                       const std::optional<Time>& presentationEnd, std::uint32_t trackId);

}  // namespace korvane::quicktime
