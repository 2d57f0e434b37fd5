// Test media for the wallpaper assembly: template movies with chosen metadata tracks and
// durations, movies with chosen movie-level metadata, and clips whose frames tell the second of
// the source they come from. Made at test time with our own writer or the ffmpeg CLI.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/media/core/PixelBuffer.h"
#include "platform/media/core/Time.h"
#include "platform/quicktime/Metadata.h"

namespace korvane::test {

// One timed metadata track of a template: one group of one int8 item under `identifier`
// ("mdta/<key>"), at `start` for `duration`.
struct TemplateTrack {
    std::string identifier;
    std::int64_t value = 0;
    Time start;
    Time duration;
};

// A template movie: a small H.264 video track of `videoDuration` (none when zero), plus the given
// metadata tracks. Answers whether it was written.
bool writeTemplateMovie(const std::string& path, const Time& videoDuration,
                        const std::vector<TemplateTrack>& tracks);

// A copy of the video track of `source` (samples unchanged) carrying `items` as movie-level metadata.
bool writeMovieWithMetadata(const std::string& source, const std::string& path,
                            const std::vector<MetadataItem>& items);

// A clip of `seconds` at `fps` whose frame n carries n in binary as sixteen horizontal bands: the
// top band white, the bottom one black, bands 1 to 7 white where bit 0 to 6 of n is set. Black and
// white survive every lossy generation of the wallpaper path. Drawn small, scaled to width ×
// height without blending, H.264.
bool makeTimedClip(const std::string& path, int width, int height, int fps, double seconds);
// The frame number a picture of such a clip shows; -1 when it is not upright, blended or unreadable.
int timedFrameIndex(const PixelBuffer& picture);

// ffprobe's view of a movie's streams, one "key=value|..." line per stream.
std::string probeStreams(const std::string& path);
// How often `needle` occurs in `text`.
int countOf(const std::string& text, const std::string& needle);
// What `ffmpeg -v error -i path -f null -` printed (empty when the movie decodes cleanly), or
// a note when it exited with an error.
std::string decodeComplaints(const std::string& path);

}  // namespace korvane::test
