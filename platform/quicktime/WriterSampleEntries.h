// The sample entries the movie writer makes for the tracks it encodes itself: H.264 and HEVC video
// (avc1/hvc1 with the decoder configuration record), AAC sound (mp4a with its esds) and boxed
// timed metadata (mebx with its key table), built from the box units. platform/quicktime, writer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/Error.h"
#include "platform/quicktime/Box.h"
#include "platform/quicktime/Metadata.h"

namespace korvane::quicktime {

// avc1 or hvc1 of the coded size, carrying the configuration record.
Box videoSampleEntry(bool hevc, int width, int height, const std::vector<std::uint8_t>& record);

// mp4a at `sampleRate` (at most 65535 Hz) with `channelCount` channels; the esds carries the
// AudioSpecificConfig and the bit rates.
struct AacEntryFields {
    std::vector<std::uint8_t> audioSpecificConfig;
    int sampleRate = 0;
    int channelCount = 0;
    std::uint32_t averageBitRate = 0;
    std::uint32_t maxBitRate = 0;
    std::uint32_t bufferSize = 0;
};
Box aacSampleEntry(const AacEntryFields& fields);

// mebx with a key box per key of the format. Fails for a local id of 0 or 0xFFFFFFFF or a key
// space that is not four characters.
Result<Box> metadataSampleEntry(const MetadataFormatDescription& format);

}  // namespace korvane::quicktime
