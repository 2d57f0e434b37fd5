// A JPEG file's marker segments before its first scan, and edits that swap one application
// segment (the Exif APP1, the XMP APP1) while every other byte stays as it was: the coded picture
// is never touched. platform/image/jpeg. Pure functions over bytes; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"

namespace korvane::jpeg {

inline constexpr std::uint8_t kApp0 = 0xE0;
inline constexpr std::uint8_t kApp1 = 0xE1;
inline constexpr std::uint8_t kApp2 = 0xE2;
inline constexpr std::uint8_t kStartOfScan = 0xDA;
// What one segment's payload can hold: its length field counts itself and is 16 bits.
inline constexpr std::size_t kMaxSegmentPayload = 0xFFFF - 2;

inline constexpr std::string_view kExifSignature("Exif\0\0", 6);
inline constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

struct Segment {
    std::uint8_t marker = 0;
    std::size_t offset = 0;  // of its 0xFF
    std::size_t size = 0;    // marker, length field and payload
    std::string_view payload;

    bool isApp(std::uint8_t app, std::string_view signature) const {
        return marker == app && payload.substr(0, signature.size()) == signature;
    }
};

// The segments after SOI up to, not including, the first SOS, in file order. An Error when the
// data is not a JPEG, a segment runs past the end, no scan follows, or there are more segments
// than `limits` allow.
Result<std::vector<Segment>> headerSegments(std::string_view file, const ReaderLimits& limits = {});

// The offset just past the EOI of the image that starts `file`: the entropy-coded data is walked
// (stuffed bytes, restart markers, and the segments between progressive scans stepped over), so
// whatever follows the image (a gain map, a movie, vendor data) is found where it begins. An Error
// when no EOI comes before the end of `file`, or its header segments are past `limits`.
Result<std::size_t> imageEnd(std::string_view file, const ReaderLimits& limits = {});

// The bytes of an application segment: marker, length, `signature` and `body`. An Error when they
// do not fit one segment.
Result<std::string> appSegment(std::uint8_t app, std::string_view signature, std::string_view body);

// `file` with its `app` segments that start with `signature` replaced by one holding `body`
// (where the first of them stood), or, when it has none, with that segment inserted after SOI and
// the leading JFIF APP0 and Exif APP1 segments. An empty `body` removes them all instead.
Result<std::string> withAppSegment(std::string_view file, std::uint8_t app, std::string_view signature,
                                   std::string_view body);

}  // namespace korvane::jpeg
