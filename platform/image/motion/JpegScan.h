// What the Motion Photo reader and writer need to know of a JPEG's structure: its marker segments
// up to the first SOS and where its entropy-coded data ends (the byte after EOI). Part of
// platform/image/motion. Pure functions over bytes; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"

namespace korvane::motion {

struct JpegSegment {
    std::uint8_t marker = 0;  // 0xE1 for APP1, 0xDA for SOS, ...
    std::size_t offset = 0;   // of the 0xFF that starts it
    std::size_t size = 0;     // marker, length field and payload
};

// SOI, then each segment up to and including the first SOS. An Error when a segment overruns the
// file or no SOS comes.
Result<std::vector<JpegSegment>> headerSegments(std::string_view jpeg);

// The offset just past the primary image's EOI: entropy-coded data is skipped (stuffed bytes and
// restart markers), segments between progressive scans are stepped over. An Error when no EOI
// comes before the end of `jpeg`.
Result<std::size_t> primaryImageEnd(std::string_view jpeg);

// The payload of an APP1 segment when it carries the standard XMP signature; empty otherwise.
std::string_view standardXmpPayload(std::string_view jpeg, const JpegSegment& segment);

inline constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

}  // namespace korvane::motion
