// What platform/media says about a stream without FFmpeg types: media types, four-character codes,
// format descriptions, metadata items and timed metadata groups. platform/media (no FFmpeg).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/media/core/Time.h"

namespace korvane {

enum class MediaType { Video, Audio, Metadata, Other };

// "vide", "soun", "meta" as the QuickTime handler types name them; "other" for the rest.
std::string mediaTypeName(MediaType type);

// Four characters packed big-endian into 32 bits ('avc1' = 0x61766331).
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
std::string fourCCText(std::uint32_t code);

// One key of a boxed-metadata ('mebx') track: "mdta/com.apple.quicktime.still-image-time" with
// its data type "com.apple.metadata.datatype.int8".
struct MetadataSpecification {
    std::string identifier;
    std::string dataType;
    bool operator==(const MetadataSpecification&) const = default;
};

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
    // Keys of a boxed-metadata track, in local key id order (id 1 first).
    std::vector<MetadataSpecification> metadataSpecifications;
};
using FormatDescriptionPtr = std::shared_ptr<const FormatDescription>;

// Makes the 'mebx' description that a timed-metadata writer input takes as its format hint.
FormatDescriptionPtr makeMetadataFormatDescription(std::vector<MetadataSpecification> specifications);

inline constexpr const char* kMetadataFormatQuickTimeMetadata = "com.apple.quicktime.mdta";
inline constexpr const char* kMetadataKeySpaceQuickTimeMetadata = "mdta";
inline constexpr const char* kMetadataDataTypeUTF8 = "com.apple.metadata.datatype.UTF-8";
inline constexpr const char* kMetadataDataTypeInt8 = "com.apple.metadata.datatype.int8";

using MetadataValue = std::variant<std::monostate, std::string, std::int64_t, double, std::vector<std::uint8_t>>;

// A metadata item: movie-level (keys/ilst) or inside a timed metadata group.
struct MetadataItem {
    std::string key;
    std::string keySpace;
    MetadataValue value;
    std::string dataType;

    const std::string* stringValue() const { return std::get_if<std::string>(&value); }
    const std::int64_t* integerValue() const { return std::get_if<std::int64_t>(&value); }
    bool operator==(const MetadataItem&) const = default;
};

struct TimedMetadataGroup {
    std::vector<MetadataItem> items;
    TimeRange timeRange;
};

}  // namespace korvane
