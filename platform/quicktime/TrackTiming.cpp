#include "platform/quicktime/TrackTiming.h"

#include <algorithm>
#include <limits>

#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

namespace {

__extension__ typedef unsigned __int128 WideTicks;  // exact products of 64-bit durations and timescales

// An empty edit's duration, in movie ticks, as media ticks (truncated, as the edit it precedes
// starts on a media tick).
Result<std::int64_t> emptyEditTicks(const EditListEntry& edit, std::uint32_t mediaTimescale,
                                    std::uint32_t movieTimescale, const std::string& trackName) {
    if (movieTimescale == 0) {
        return malformed(trackName + " has an empty edit but the movie header gives no timescale");
    }
    const WideTicks ticks = static_cast<WideTicks>(edit.segmentDuration) * mediaTimescale / movieTimescale;
    if (ticks > static_cast<WideTicks>(std::numeric_limits<std::int64_t>::max())) {
        return malformed(trackName + " has an empty edit of " + std::to_string(edit.segmentDuration) +
                         " ticks, too long to place its samples");
    }
    return static_cast<std::int64_t>(ticks);
}

// value × to ÷ from rounded up; nothing when the result does not fit in 64 bits (a long track in
// a fine movie timescale), which converting the long double would turn into undefined behaviour.
std::optional<std::uint64_t> rescaleUp(std::uint64_t value, std::uint64_t from, std::uint64_t to) {
    const long double scaled = static_cast<long double>(value) * to / from + 0.999999L;
    if (scaled >= 18446744073709551616.0L) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(scaled);
}

}  // namespace

std::optional<std::int64_t> addTicks(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

Result<std::int64_t> presentationShift(const std::vector<EditListEntry>& edits, std::uint32_t mediaTimescale,
                                       std::uint32_t movieTimescale, const std::string& trackName) {
    std::int64_t empty = 0;
    for (const auto& edit : edits) {
        if (edit.mediaTime == -1) {
            auto ticks = emptyEditTicks(edit, mediaTimescale, movieTimescale, trackName);
            if (!ticks) {
                return ticks.error();
            }
            auto sum = addTicks(empty, *ticks);
            if (!sum) {
                return malformed(trackName + " has empty edits that add up past 64 bits");
            }
            empty = *sum;
            continue;
        }
        if (edit.mediaTime < 0) {
            return malformed(trackName + " has an edit starting at media time " +
                             std::to_string(edit.mediaTime) + "; only -1 (an empty edit) may be negative");
        }
        // mediaTime >= 0 here, so the difference cannot go below INT64_MIN + 1.
        return empty - edit.mediaTime;
    }
    return empty;
}

namespace {

// Decode deltas; the last sample keeps its own duration, or repeats the one before it.
std::vector<std::uint32_t> decodeDeltas(const std::vector<SampleRecord>& samples) {
    const std::size_t count = samples.size();
    std::vector<std::uint32_t> deltas(count);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        deltas[i] = static_cast<std::uint32_t>(samples[i + 1].decodeTime - samples[i].decodeTime);
    }
    if (count > 0) {
        std::int64_t last = samples[count - 1].duration;
        if (last < 0) {
            last = count > 1 ? deltas[count - 2] : 1;
        }
        deltas[count - 1] = static_cast<std::uint32_t>(last);
    }
    return deltas;
}

}  // namespace

// appendSample keeps every time within kMaxSampleTicks and every delta within 32 bits, so the
// sums and differences here stay inside 64 bits; what can still fail is what the boxes can hold.
Result<TrackTiming> computeTrackTiming(const std::vector<SampleRecord>& samples, std::int32_t timescale,
                                       std::int32_t movieTimescale,
                                       const std::optional<Time>& presentationEnd, std::uint32_t trackId) {
    TrackTiming timing;
    const std::size_t count = samples.size();
    timing.deltas = decodeDeltas(samples);
    if (count == 0) {
        return timing;
    }
    std::int64_t minOffset = 0;
    std::int64_t maxOffset = 0;
    std::int64_t minPresentation = std::numeric_limits<std::int64_t>::max();
    std::int64_t end = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t offset = samples[i].presentationTime - samples[i].decodeTime;
        minOffset = std::min(minOffset, offset);
        maxOffset = std::max(maxOffset, offset);
        minPresentation = std::min(minPresentation, samples[i].presentationTime);
        end = std::max(end, samples[i].presentationTime + static_cast<std::int64_t>(timing.deltas[i]));
        timing.mediaDuration += timing.deltas[i];
    }
    if (presentationEnd) {
        end = std::min(end, presentationEnd->convertScale(timescale).value);
    }
    // Composition offsets are stored non-negative; the edit's media time absorbs the shift. Readers
    // take ctts entries as signed 32-bit values, so the shifted offsets must stay below 2^31.
    if (maxOffset - minOffset > std::numeric_limits<std::int32_t>::max()) {
        return invalidArgument("the presentation and decode times of track " + std::to_string(trackId) +
                               " differ by more than a composition offset can hold (2^31 ticks)");
    }
    const std::int64_t shift = -minOffset;
    if (maxOffset != 0 || minOffset != 0) {
        timing.compositionOffsets.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            timing.compositionOffsets[i] = samples[i].presentationTime - samples[i].decodeTime + shift;
        }
    }
    const std::int64_t firstDecode = samples[0].decodeTime;
    const std::int64_t start = std::max<std::int64_t>(minPresentation, 0);
    const auto from = static_cast<std::uint64_t>(timescale);
    const auto to = static_cast<std::uint64_t>(movieTimescale);
    const auto emptyEdit = rescaleUp(static_cast<std::uint64_t>(start), from, to);
    const auto segment =
        rescaleUp(static_cast<std::uint64_t>(std::max<std::int64_t>(end - start, 0)), from, to);
    if (!emptyEdit || !segment || *emptyEdit > std::numeric_limits<std::uint64_t>::max() - *segment) {
        return invalidArgument("track " + std::to_string(trackId) +
                               " lasts longer than the movie timescale can express");
    }
    timing.emptyEdit = *emptyEdit;
    timing.segmentDuration = *segment;
    timing.mediaTime = start - firstDecode + shift;
    return timing;
}

}  // namespace korvane::quicktime
