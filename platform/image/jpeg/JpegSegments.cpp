/*
 * Walks a JPEG's marker segments by their length fields and rebuilds a file around one application
 * segment. headerSegments checks the start marker and lists what comes before the first scan;
 * imageEnd and withAppSegment both start from that list and pass its errors on. imageEnd then hops
 * from marker to marker through the scans until EOI, while withAppSegment copies byte ranges
 * around a segment built by appSegment. Payloads in the list are views into the caller's bytes, so
 * those bytes must outlive it.
 */
#include "platform/image/jpeg/JpegSegments.h"

#include <algorithm>
#include <optional>

#include "platform/image/ImageError.h"

namespace korvane::jpeg {
namespace {

constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;

// Codes the reason as corrupt data. appSegment builds its size error separately as badArgument,
// since there the caller's input is at fault and not the file.
Error malformed(const std::string& why) {
    return imageError(ImageErrorCode::corruptData, "JPEG: " + why);
}

// Where char is signed, 0xFF would read as -1 and match no marker without the cast. There is no
// bounds check, so callers test `at` first.
std::uint8_t byteAt(std::string_view file, std::size_t at) {
    return static_cast<std::uint8_t>(file[at]);
}

// Restart markers and SOI/EOI stand alone; every other marker has a length field.
bool standsAlone(std::uint8_t marker) {
    // The range stops at EOI because the next value, SOS (0xDA), does carry a length field.
    return (marker >= 0xD0 && marker <= kEndOfImage) || marker == 0x01;
}

// The segments an Exif or XMP segment is placed after when the file has none: the JFIF header
// and the Exif block, which readers expect first.
bool leadsTheFile(const Segment& segment) {
    // The explicit length 5 keeps the closing NUL, which a plain conversion from the literal would
    // drop.
    return segment.isApp(kApp0, std::string_view("JFIF\0", 5)) ||
           segment.isApp(kApp0, std::string_view("JFXX\0", 5)) || segment.isApp(kApp1, kExifSignature);
}

// The first marker at or after `at` that is not inside entropy-coded data: the offset of its 0xFF.
std::size_t nextMarker(std::string_view file, std::size_t at) {
    for (std::size_t pos = at; pos + 1 < file.size(); ++pos) {
        const std::uint8_t next = byteAt(file, pos + 1);
        // FF 00 is a stuffed data byte and D0 to D7 are restart markers, so neither ends the
        // search. In FF FF D9 the first FF is passed over as fill and the offset of the second is
        // returned.
        if (byteAt(file, pos) == 0xFF && next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
            return pos;
        }
    }
    // The file size means "none found"; a lone 0xFF as the last byte ends here too.
    return file.size();
}

}  // namespace

Result<std::vector<Segment>> headerSegments(std::string_view file, const ReaderLimits& limits) {
    if (file.size() < 4 || byteAt(file, 0) != 0xFF || byteAt(file, 1) != kStartOfImage) {
        return malformed("the data does not start with a JPEG start-of-image marker");
    }
    std::vector<Segment> segments;
    std::size_t at = 2;
    while (true) {
        // Kept at the first fill byte, so that fill counts as part of the segment and is copied or
        // dropped with it.
        const std::size_t start = at;
        // Any number of 0xFF fill bytes may come before a marker.
        while (at < file.size() && byteAt(file, at) == 0xFF) {
            ++at;
        }
        if (at == start) {
            return malformed("bytes between segments at offset " + std::to_string(start));
        }
        if (at >= file.size()) {
            return malformed("the file ends before its first scan");
        }
        const std::uint8_t marker = byteAt(file, at++);
        if (standsAlone(marker)) {
            if (marker == kStartOfImage || marker == kEndOfImage) {
                return malformed("the picture ends before its first scan");
            }
            continue;
        }
        if (file.size() - at < 2) {
            return malformed("the file ends inside a segment header");
        }
        // The length is big-endian and counts its own two bytes but not the marker: 00 10 is 16,
        // which leaves 14 bytes of payload. Refusing values under 2 keeps `length - 2` below from
        // wrapping.
        const std::size_t length = static_cast<std::size_t>(byteAt(file, at)) << 8 | byteAt(file, at + 1);
        if (length < 2 || length > file.size() - at) {
            return malformed("a segment at offset " + std::to_string(start) +
                             " runs past the end of the file");
        }
        Segment segment;
        segment.marker = marker;
        segment.offset = start;
        // With FF FF E1 at offset 20 and a length of 10, `at` is 23 here, so the size is 23 + 10 -
        // 20 = 13, one fill byte included.
        segment.size = at + length - start;
        segment.payload = file.substr(at + 2, length - 2);
        // Returning before the limit check leaves SOS out of both the list and the count, though
        // its header has been bounds-checked above.
        if (marker == kStartOfScan) {
            return segments;
        }
        if (segments.size() == limits.maxJpegSegments) {
            return malformed("more than " + std::to_string(limits.maxJpegSegments) +
                             " segments before the first scan");
        }
        segments.push_back(segment);
        at += length;
    }
}

Result<std::size_t> imageEnd(std::string_view file, const ReaderLimits& limits) {
    auto segments = headerSegments(file, limits);
    if (!segments) {
        return segments.error();
    }
    // SOS is not in the list, so the walk resumes where the last header segment ended, or right
    // after SOI. SOS is then stepped over like any other segment.
    std::size_t at = segments->empty() ? 2 : segments->back().offset + segments->back().size;
    while (true) {
        at = nextMarker(file, at);
        if (at >= file.size()) {
            return malformed("the picture data ends without an end-of-image marker");
        }
        const std::uint8_t marker = byteAt(file, at + 1);
        if (marker == kEndOfImage) {
            return at + 2;
        }
        // Restart markers were already skipped by nextMarker. The four-byte test lets the length
        // be read below and keeps `file.size() - at - 2` from wrapping.
        if (standsAlone(marker) || file.size() - at < 4) {
            return malformed("a stray marker in the picture data at offset " + std::to_string(at));
        }
        const std::size_t length = static_cast<std::size_t>(byteAt(file, at + 2)) << 8 | byteAt(file, at + 3);
        if (length < 2 || length > file.size() - at - 2) {
            return malformed("a segment at offset " + std::to_string(at) + " runs past the end of the file");
        }
        at += 2 + length;
    }
}

Result<std::string> appSegment(std::uint8_t app, std::string_view signature, std::string_view body) {
    const std::size_t payload = signature.size() + body.size();
    if (payload > kMaxSegmentPayload) {
        return imageError(ImageErrorCode::badArgument, "JPEG: " + std::to_string(payload) +
                                                           " bytes do not fit one segment (at most " +
                                                           std::to_string(kMaxSegmentPayload) + ")");
    }
    std::string segment;
    segment.reserve(4 + payload);
    segment += '\xFF';
    segment += static_cast<char>(app);
    // High byte first, with the length field counting itself: a payload of 300 gives 302, written
    // as 01 2E.
    segment += static_cast<char>((payload + 2) >> 8);
    segment += static_cast<char>((payload + 2) & 0xFF);
    segment += signature;
    segment += body;
    return segment;
}

Result<std::string> withAppSegment(std::string_view file, std::uint8_t app, std::string_view signature,
                                   std::string_view body) {
    auto segments = headerSegments(file);
    if (!segments) {
        return segments.error();
    }
    std::optional<std::string> replacement;
    // An empty body leaves `replacement` unset, which turns the copy loop below into a plain
    // removal.
    if (!body.empty()) {
        auto made = appSegment(app, signature, body);
        if (!made) {
            return made.error();
        }
        replacement = std::move(*made);
    }
    const auto matches = [&](const Segment& s) { return s.isApp(app, signature); };
    const bool hasOne = std::any_of(segments->begin(), segments->end(), matches);
    // Without one to replace, the new segment goes after the leading JFIF and Exif segments.
    std::size_t insertBefore = 0;
    // Stops at the first segment of another kind: JFIF, Exif, then a quantization table gives 2,
    // so the new segment lands before the table.
    while (!hasOne && insertBefore < segments->size() && leadsTheFile((*segments)[insertBefore])) {
        ++insertBefore;
    }

    std::string out;
    out.reserve(file.size() + (replacement ? replacement->size() : 0));
    out.append(file.substr(0, 2));
    bool placed = false;
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const Segment& segment = (*segments)[i];
        if (!hasOne && i == insertBefore && replacement) {
            out += *replacement;
            placed = true;
        }
        // Matching segments are not copied. The first one yields its place to the replacement, and
        // later duplicates vanish because `placed` is already set.
        if (!matches(segment)) {
            out.append(file.substr(segment.offset, segment.size));
        } else if (!placed && replacement) {
            out += *replacement;
            placed = true;
        }
    }
    // Reached when the new segment belongs behind all listed ones: the list is empty, or it holds
    // leading segments alone.
    if (!placed && replacement) {
        out += *replacement;
    }
    // From here the tail, with the first SOS and whatever follows the image, is copied as raw
    // bytes.
    const std::size_t scan = segments->empty() ? 2 : segments->back().offset + segments->back().size;
    out.append(file.substr(scan));
    return out;
}

}  // namespace korvane::jpeg
