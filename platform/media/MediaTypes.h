// What platform/media says about a stream without FFmpeg types: media types, four-character codes
// and format descriptions (metadata items come from platform/quicktime). platform/media (no FFmpeg).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/FourCC.h"
#include "platform/media/core/Time.h"
#include "platform/quicktime/Metadata.h"

namespace korvane {

enum class MediaType { Video, Audio, Metadata, Other };

// "video", "audio", "metadata" or "other": the words messages use. A handler type's four characters
// ('vide', 'soun') mean nothing to the person reading the message.
std::string mediaTypeName(MediaType type);

// A four-character code (fourCC() of platform/base) as text, '?' for bytes outside printable ASCII.
std::string fourCCText(std::uint32_t code);

// How the samples of a track are coded. Shared, immutable once made.
struct FormatDescription {
    MediaType mediaType = MediaType::Other;
    std::uint32_t codecType = 0;  // 'avc1', 'hvc1', 'mp4a', 'mebx', ...
    std::string codecName;        // FFmpeg's short name ("h264"); empty when unknown
    int width = 0;                // video
    int height = 0;
    int sampleRate = 0;  // audio
    int channels = 0;
    // The codec's configuration record (avcC, hvcC, esds payload) as stored in the container.
    std::vector<std::uint8_t> extradata;
    // A whole sample entry (size, type and body) copied from a QuickTime file, so a passthrough
    // writer can reproduce the track exactly; empty for other containers.
    std::vector<std::uint8_t> sampleEntry;
    // Ticks per second of the track's media; 0 when the container does not say.
    std::int32_t mediaTimescale = 0;
    // The key table of a boxed-metadata ('mebx') track.
    std::optional<MetadataFormatDescription> metadataFormat;
};
using FormatDescriptionPtr = std::shared_ptr<const FormatDescription>;

// Decoded sound: interleaved signed 16-bit linear PCM in native byte order.
struct LinearPcmFormat {
    int sampleRate = 48000;
    int channelCount = 2;
};

// Makes the 'mebx' description that a timed-metadata writer input takes as its format hint; an
// Error for a specification without "keySpace/key" form or a data type without a type code.
Result<FormatDescriptionPtr> makeMetadataFormatDescription(
    const std::vector<MetadataSpecification>& specifications);

// The metadata format of movie-level QuickTime 'mdta' items (metadataForFormat).
inline constexpr const char* kMetadataFormatQuickTimeMetadata = "com.apple.quicktime.mdta";

}  // namespace korvane
