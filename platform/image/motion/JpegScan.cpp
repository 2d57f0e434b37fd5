/*
 * Finds a JPEG's header segments and the end of its primary image without decoding anything.
 * segmentAt reads and bounds-checks one segment; headerSegments chains it from SOI to the first
 * SOS, and primaryImageEnd goes on from there, using nextMarker to cross entropy-coded data and
 * segmentAt to step over what lies between scans. Errors from the inner steps are returned
 * unchanged.
 */
#include "platform/image/motion/JpegScan.h"

#include <string>

#include "platform/image/motion/MotionPhotoError.h"

namespace korvane::motion {

namespace {

constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kEoi = 0xD9;

std::uint8_t byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

Error broken(const std::string& what, std::size_t at) {
    return motionPhotoError(MotionPhotoErrorCode::malformed,
                            "malformed JPEG: " + what + " at byte " + std::to_string(at));
}

bool standalone(std::uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The segment starting at `at` (an 0xFF, possibly padded with more 0xFF fill bytes).
Result<JpegSegment> segmentAt(std::string_view jpeg, std::size_t at) {
    std::size_t pos = at;
    if (pos >= jpeg.size() || byteAt(jpeg, pos) != 0xFF) {
        return broken("a marker was expected", at);
    }
    // Moves to the last 0xFF of a fill run, so fill is outside the reported range: FF FF E1 at
    // byte 20 gives offset 21.
    while (pos + 1 < jpeg.size() && byteAt(jpeg, pos + 1) == 0xFF) {
        ++pos;
    }
    if (pos + 1 >= jpeg.size()) {
        return broken("the file ends inside a marker", at);
    }
    const std::uint8_t marker = byteAt(jpeg, pos + 1);
    if (standalone(marker) || marker == kEoi) {
        return JpegSegment{marker, pos, 2};
    }
    if (pos + 4 > jpeg.size()) {
        return broken("the file ends inside a segment's length", at);
    }
    const std::size_t length = static_cast<std::size_t>(byteAt(jpeg, pos + 2)) << 8 | byteAt(jpeg, pos + 3);
    // The length counts its own two bytes but not the marker, hence the extra 2 here and in the
    // returned size. A value under 2 could not even cover the field itself.
    if (length < 2 || pos + 2 + length > jpeg.size()) {
        return broken("a segment runs past the end of the file", at);
    }
    return JpegSegment{marker, pos, 2 + length};
}

// The first marker after entropy-coded data starting at `at`: the offset of its 0xFF.
std::size_t nextMarker(std::string_view jpeg, std::size_t at) {
    for (std::size_t pos = at; pos + 1 < jpeg.size(); ++pos) {
        if (byteAt(jpeg, pos) != 0xFF) {
            continue;
        }
        const std::uint8_t next = byteAt(jpeg, pos + 1);
        // Stuffed bytes, fill and restart markers belong to the coded data and do not stop the
        // search. When nothing else turns up, the size of the input is returned.
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
            return pos;
        }
    }
    return jpeg.size();
}

}  // namespace

Result<std::vector<JpegSegment>> headerSegments(std::string_view jpeg) {
    if (jpeg.size() < 4 || byteAt(jpeg, 0) != 0xFF || byteAt(jpeg, 1) != 0xD8) {
        return broken("no start-of-image marker", 0);
    }
    // SOI is entered by hand because segmentAt would look for a length field after 0xD8.
    std::vector<JpegSegment> segments{JpegSegment{0xD8, 0, 2}};
    std::size_t pos = 2;
    for (;;) {
        auto segment = segmentAt(jpeg, pos);
        if (!segment) {
            return segment.error();
        }
        if (segment->marker == kEoi) {
            return broken("the image ends before its first scan", pos);
        }
        segments.push_back(*segment);
        // SOS is pushed before the return, so the last entry's end is where the coded data begins;
        // primaryImageEnd relies on this.
        if (segment->marker == kSos) {
            return segments;
        }
        pos = segment->offset + segment->size;
    }
}

Result<std::size_t> primaryImageEnd(std::string_view jpeg) {
    auto segments = headerSegments(jpeg);
    if (!segments) {
        return segments.error();
    }
    std::size_t pos = segments->back().offset + segments->back().size;
    for (;;) {
        pos = nextMarker(jpeg, pos);
        if (pos >= jpeg.size()) {
            return broken("the image data ends without an end-of-image marker", jpeg.size());
        }
        auto segment = segmentAt(jpeg, pos);
        if (!segment) {
            return segment.error();
        }
        if (segment->marker == kEoi) {
            return segment->offset + 2;
        }
        // After the SOS of a further progressive scan this is the start of that scan's data, which
        // nextMarker crosses on the next pass.
        pos = segment->offset + segment->size;
    }
}

std::string_view standardXmpPayload(std::string_view jpeg, const JpegSegment& segment) {
    // The 4 bytes are the marker and the length field. The size test makes sure the signature fits
    // before the payload is cut.
    if (segment.marker != 0xE1 || segment.size < 4 + kXmpSignature.size()) {
        return {};
    }
    const std::string_view payload = jpeg.substr(segment.offset + 4, segment.size - 4);
    if (!payload.starts_with(kXmpSignature)) {
        return {};
    }
    // A view into `jpeg`. It is also empty when the segment holds the signature and nothing more,
    // so an empty result does not prove that the signature was absent.
    return payload.substr(kXmpSignature.size());
}

}  // namespace korvane::motion
