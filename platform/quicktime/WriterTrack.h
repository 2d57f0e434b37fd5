// What the movie writer keeps of each track while it writes: how the track was described, the
// samples and chunks written so far, and the chunk being gathered. platform/quicktime, writer
// (internal header).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/media/core/Geometry.h"
#include "platform/quicktime/FourCC.h"
#include "platform/quicktime/Metadata.h"
#include "platform/quicktime/TrackTiming.h"

namespace korvane::quicktime {

enum class TrackKind { Video, Passthrough, TimedMetadata };

struct ChunkRecord {
    std::uint64_t offset = 0;
    std::uint32_t sampleCount = 0;
};

struct TrackState {
    std::uint32_t id = 0;
    TrackKind kind = TrackKind::Passthrough;
    FourCC handlerType = 0;
    std::string handlerName;
    std::vector<std::uint8_t> sampleEntry;  // one whole stsd entry, header included
    std::int32_t timescale = 0;
    Size presentationSize;
    AffineTransform transform;
    std::int16_t alternateGroup = 0;
    bool enabled = true;
    bool convertAnnexB = false;
    bool hevc = false;
    MetadataFormatDescription metadataFormat;
    std::map<FourCC, std::vector<std::uint32_t>> references;

    std::vector<SampleRecord> samples;
    std::vector<ChunkRecord> chunks;
    std::vector<std::uint8_t> pending;  // bytes of the chunk being gathered
    std::uint32_t pendingSamples = 0;
    std::int64_t pendingStart = 0;
};

}  // namespace korvane::quicktime
