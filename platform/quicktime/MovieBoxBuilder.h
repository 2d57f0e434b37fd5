// The movie box the writer puts into a file when it finishes: movie header, one track per track
// written (header, references, edit, media header and handler, media information, sample tables)
// and the movie's metadata, built from the box units. platform/quicktime, writer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/quicktime/Box.h"
#include "platform/quicktime/Metadata.h"
#include "platform/quicktime/TrackTiming.h"
#include "platform/quicktime/WriterTrack.h"

namespace korvane::quicktime {

struct MovieBoxSettings {
    bool quickTime = true;  // QuickTime-style handlers and gmhd; MPEG-4 style otherwise
    std::int32_t movieTimescale = 600;
    std::uint64_t creationTime = 0;  // seconds since 1904, for every header's times
    std::uint64_t chunkShift = 0;    // added to every chunk offset (moov placed before the media data)
};

// `timings` holds one entry per track, in the same order. The metadata items have been checked
// by the writer: every mdta item's value encodes in its data type.
Box buildMovieBox(const std::vector<TrackState>& tracks, const std::vector<TrackTiming>& timings,
                  const std::vector<MetadataItem>& metadata, const MovieBoxSettings& settings);

}  // namespace korvane::quicktime
