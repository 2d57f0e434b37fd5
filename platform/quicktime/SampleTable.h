// A track's sample tables as stored (run-length, not expanded) and the arithmetic that turns them
// into located, timed samples: chunks to offsets, decode deltas to times, composition offsets,
// sync marks and the edit list's shift onto the movie timeline. platform/quicktime, movie model.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/quicktime/BoxReader.h"
#include "platform/quicktime/SampleTableBoxes.h"
#include "platform/quicktime/TrackTiming.h"

namespace korvane::quicktime {

struct SampleTable {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> timeToSample;       // (count, delta)
    std::vector<std::pair<std::uint32_t, std::int32_t>> compositionOffsets;  // (count, offset)
    bool hasSyncSamples = false;             // false: every sample is a sync sample
    std::vector<std::uint32_t> syncSamples;  // 1-based
    std::vector<SampleToChunkEntry> sampleToChunk;
    std::uint32_t constantSampleSize = 0;
    std::uint32_t sampleCount = 0;
    std::vector<std::uint32_t> sampleSizes;  // empty when constantSampleSize != 0
    std::vector<std::uint64_t> chunkOffsets;
    bool chunkOffsets64 = false;
};

// One sample, located and timed. Times are in the media timescale.
struct SampleInfo {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::int64_t decodeTime = 0;       // media timeline
    std::int64_t compositionTime = 0;  // media timeline, decode time + composition offset
    // Composition and decode time moved onto the movie timeline by the track's edit list (leading
    // empty edits add, the first media edit's start subtracts); equal to the media times without one.
    std::int64_t presentationTime = 0;
    std::int64_t presentationDecodeTime = 0;
    std::uint32_t duration = 0;
    bool sync = true;
    std::uint32_t sampleDescriptionIndex = 1;  // 1-based into sampleEntries
};

// What expanding a table needs to know of its track and file.
struct SampleTableSetting {
    std::string trackName;  // for errors: "track 2"
    std::uint32_t mediaTimescale = 0;
    std::uint32_t movieTimescale = 0;
    const std::vector<EditListEntry>* editList = nullptr;  // moves the samples onto the movie timeline
    std::uint64_t fileSize = 0;                            // no sample may lie past it
};

// Every sample in decode order. Fails when the tables disagree (counts, chunk runs, offsets beyond
// the file), on a media timescale of 0 with samples, on an edit list presentationShift refuses, or
// on times past 64 bits.
Result<std::vector<SampleInfo>> expandSampleTable(const SampleTable& table, const SampleTableSetting& setting,
                                                  const ReaderLimits& limits);

}  // namespace korvane::quicktime
