// The QuickTime track each input of an asset writer becomes: from the source's format description
// for samples passed through unchanged, from the encoder for pictures and sound the writer
// encodes. The writer holds what these describe until every input can say what it carries, then
// makes the tracks. platform/media (internal); pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/Error.h"
#include "platform/media/AssetWriterSettings.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/core/Geometry.h"
#include "platform/quicktime/Metadata.h"
#include "platform/quicktime/MovieWriter.h"

namespace korvane::media_detail {

class VideoEncoder;
class AudioEncoder;

// A timescale that holds times of `timescale` exactly where it can: 600 (the movie's) when it is
// a multiple, otherwise the times' own.
std::int32_t trackTimescaleFor(std::int32_t timescale);

// The track that carries samples described by `format` unchanged: the whole QuickTime sample
// entry when the source had one (`passthrough`), else a key table (timed metadata:
// `timedMetadataTrack`) or a codec configuration (H.264/HEVC from other containers: `video`).
// `metadataFormat` takes the format's key table in every case. An Error when QuickTime cannot
// carry the samples as they are.
Status describePassthrough(const FormatDescription& format, MediaType type, const AffineTransform& transform,
                           std::int32_t timescale,
                           std::optional<quicktime::PassthroughTrackSettings>& passthrough,
                           std::optional<quicktime::VideoTrackSettings>& video,
                           std::optional<MetadataFormatDescription>& metadataFormat,
                           bool& timedMetadataTrack);

// The video track for pictures coded by `encoder`, opened for `settings`: the coded size is the
// encoder's, the size shown the settings' own, rounded to whole pixels.
quicktime::VideoTrackSettings encodedVideoTrack(const VideoOutputSettings& settings,
                                                const VideoEncoder& encoder,
                                                const AffineTransform& transform);

// The AAC track for sound coded by `encoder`.
quicktime::AacTrackSettings encodedAacTrack(const AudioEncoder& encoder);

}  // namespace korvane::media_detail
