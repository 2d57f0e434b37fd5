/*
 * Turns a track's run-length tables into a flat vector with one SampleInfo per sample.
 * expandSampleTable checks counts and limits, sizes the vector to sampleCount, then hands it to
 * placeSamples, timeSamples, markSyncSamples and presentSamples, which each fill their own fields
 * in place. presentSamples has to follow timeSamples because it shifts the times written there. A
 * failing stage ends the expansion with its error, so no partly filled vector is returned.
 */
#include "platform/quicktime/SampleTable.h"

#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

namespace {

// Sizes, offsets and sample descriptions, chunk by chunk.
Status placeSamples(const SampleTable& t, const SampleTableSetting& setting,
                    std::vector<SampleInfo>& samples) {
    const std::size_t count = samples.size();
    std::size_t index = 0;
    const std::uint64_t fileSize = setting.fileSize;
    for (std::size_t run = 0; run < t.sampleToChunk.size() && index < count; ++run) {
        const SampleToChunkEntry& entry = t.sampleToChunk[run];
        const std::uint64_t firstChunk = entry.firstChunk;
        // A run lasts until the chunk before the next run's firstChunk, the last run until the end
        // of the chunk table. With 4 chunks, runs starting at chunk 1 (3 samples each) and chunk 3
        // (1 each) cover chunks 1-2 and 3-4 and place 3 + 3 + 1 + 1 = 8 samples.
        const std::uint64_t endChunk = run + 1 < t.sampleToChunk.size() ? t.sampleToChunk[run + 1].firstChunk
                                                                        : t.chunkOffsets.size() + 1;
        // Chunk numbers are 1-based; these bounds keep chunk - 1 inside chunkOffsets below. Runs
        // left over once all samples are placed are not checked.
        if (firstChunk == 0 || endChunk <= firstChunk || endChunk > t.chunkOffsets.size() + 1) {
            return malformed("stsc runs are out of order or point past the chunk table");
        }
        for (std::uint64_t chunk = firstChunk; chunk < endChunk && index < count; ++chunk) {
            std::uint64_t offset = t.chunkOffsets[chunk - 1];
            for (std::uint32_t k = 0; k < entry.samplesPerChunk && index < count; ++k, ++index) {
                SampleInfo& s = samples[index];
                s.size = t.constantSampleSize != 0 ? t.constantSampleSize : t.sampleSizes[index];
                s.offset = offset;
                s.sampleDescriptionIndex = entry.sampleDescriptionIndex;
                // Testing offset first keeps the unsigned subtraction from wrapping, and passing
                // both tests means the addition below can't go past fileSize.
                if (offset > fileSize || s.size > fileSize - offset) {
                    return malformed("sample " + std::to_string(index + 1) + " of " + setting.trackName +
                                     " lies beyond the end of the file");
                }
                offset += s.size;
            }
        }
    }
    if (index < count) {
        return malformed("the chunks of " + setting.trackName + " hold fewer samples than stsz");
    }
    return {};
}

// Decode times and durations from stts, composition times from ctts.
Status timeSamples(const SampleTable& t, const std::string& trackName, std::vector<SampleInfo>& samples) {
    const std::size_t count = samples.size();
    std::size_t index = 0;
    std::int64_t time = 0;
    // Runs (2, 10) and (1, 5) give decode times 0, 10, 20 and durations 10, 10, 5. Runs beyond the
    // sample count are ignored.
    for (const auto& [runCount, delta] : t.timeToSample) {
        for (std::uint32_t k = 0; k < runCount && index < count; ++k, ++index) {
            samples[index].decodeTime = time;
            samples[index].duration = delta;
            // Computed for the last sample too, so a track whose end time doesn't fit in 64 bits
            // fails as well.
            auto next = addTicks(time, delta);
            if (!next) {
                return malformed("the sample durations of " + trackName + " add up past 64 bits");
            }
            time = *next;
        }
    }
    if (index < count) {
        return malformed("stts covers fewer samples than stsz");
    }
    index = 0;
    for (const auto& [runCount, offset] : t.compositionOffsets) {
        for (std::uint32_t k = 0; k < runCount && index < count; ++k, ++index) {
            auto composition = addTicks(samples[index].decodeTime, offset);
            if (!composition) {
                return malformed("a composition offset of " + trackName + " moves a sample past 64 bits");
            }
            samples[index].compositionTime = *composition;
        }
    }
    // Samples the ctts runs don't reach, which is all of them without ctts, are composed at their
    // decode time.
    for (; index < count; ++index) {
        samples[index].compositionTime = samples[index].decodeTime;
    }
    return {};
}

// SampleInfo starts with sync set, so a track without a sync table needs no change here. A table
// that is present but empty leaves no sync sample. Numbers outside 1 to the sample count are
// skipped without an error.
void markSyncSamples(const SampleTable& t, std::vector<SampleInfo>& samples) {
    if (!t.hasSyncSamples) {
        return;
    }
    for (auto& s : samples) {
        s.sync = false;
    }
    for (std::uint32_t number : t.syncSamples) {
        if (number >= 1 && number <= samples.size()) {
            samples[number - 1].sync = true;
        }
    }
}

// Moves the media times onto the movie timeline by the edit list's shift.
Status presentSamples(const SampleTableSetting& setting, std::vector<SampleInfo>& samples) {
    // A missing edit list is treated as an empty one, so presentationShift decides the shift in
    // both cases.
    static const std::vector<EditListEntry> kNoEdits;
    auto shift = presentationShift(setting.editList ? *setting.editList : kNoEdits, setting.mediaTimescale,
                                   setting.movieTimescale, setting.trackName);
    if (!shift) {
        return shift.error();
    }
    const std::string& trackName = setting.trackName;
    for (auto& s : samples) {
        // Both times move by the same shift, which preserves each sample's distance between
        // decoding and composition.
        auto presentation = addTicks(s.compositionTime, *shift);
        auto presentationDecode = addTicks(s.decodeTime, *shift);
        if (!presentation || !presentationDecode) {
            return malformed("the edit list of " + trackName + " moves its samples past 64 bits");
        }
        s.presentationTime = *presentation;
        s.presentationDecodeTime = *presentationDecode;
    }
    return {};
}

}  // namespace

Result<std::vector<SampleInfo>> expandSampleTable(const SampleTable& t, const SampleTableSetting& setting,
                                                  const ReaderLimits& limits) {
    const std::uint64_t count = t.sampleCount;
    // Comes before the other checks, so a track without samples may have a timescale of 0 and no
    // chunks.
    if (count == 0) {
        return std::vector<SampleInfo>{};
    }
    // Has to precede the allocation below, whose size comes from the file. The 64-bit count keeps
    // the product from overflowing.
    if (count > limits.maxEntriesPerTable || count * sizeof(SampleInfo) > limits.maxTotalAllocation) {
        return limit(setting.trackName + " claims " + std::to_string(count) + " samples");
    }
    if (setting.mediaTimescale == 0) {
        return malformed(setting.trackName + " has samples but a media timescale of 0");
    }
    // placeSamples indexes sampleSizes by sample when there is no constant size, so the lengths
    // must match.
    if (t.constantSampleSize == 0 && t.sampleSizes.size() != count) {
        return malformed("stsz holds " + std::to_string(t.sampleSizes.size()) + " sizes for " +
                         std::to_string(count) + " samples");
    }
    if (t.sampleToChunk.empty() || t.chunkOffsets.empty()) {
        return malformed(setting.trackName + " has samples but no chunks");
    }
    std::vector<SampleInfo> samples(static_cast<std::size_t>(count));
    if (Status s = placeSamples(t, setting, samples); !s) {
        return s.error();
    }
    if (Status s = timeSamples(t, setting.trackName, samples); !s) {
        return s.error();
    }
    markSyncSamples(t, samples);
    if (Status s = presentSamples(setting, samples); !s) {
        return s.error();
    }
    return samples;
}

}  // namespace korvane::quicktime
