// writeMotionPhoto: the still's header segments with a Motion Photo XMP APP1, its coded picture,
// the gain map its XMP lists, then the movie.
#include <string>

#include "platform/image/motion/JpegScan.h"
#include "platform/image/motion/MotionPhoto.h"
#include "platform/image/motion/MotionPhotoXmp.h"

namespace korvane::motion {

namespace {

// A segment's length field counts itself and the payload: at most 0xFFFF.
constexpr std::size_t kMaxPacket = 0xFFFF - 2 - kXmpSignature.size();

Error badArgument(const std::string& what) {
    return motionPhotoError(MotionPhotoErrorCode::badArgument, what);
}

bool hasSignature(std::string_view jpeg, const JpegSegment& segment, std::uint8_t marker,
                  std::string_view signature) {
    return segment.marker == marker && segment.size >= 4 + signature.size() &&
           jpeg.substr(segment.offset + 4, signature.size()) == signature;
}

bool isExif(std::string_view jpeg, const JpegSegment& segment) {
    return hasSignature(jpeg, segment, 0xE1, std::string_view("Exif\0\0", 6));
}

bool isMpf(std::string_view jpeg, const JpegSegment& segment) {
    return hasSignature(jpeg, segment, 0xE2, std::string_view("MPF\0", 4));
}

std::string app1(std::string_view packet) {
    const std::size_t length = 2 + kXmpSignature.size() + packet.size();
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>((length >> 8) & 0xFF);
    segment += static_cast<char>(length & 0xFF);
    segment += kXmpSignature;
    segment += packet;
    return segment;
}

// The gain map the still's XMP lists right after the primary, when it is there.
std::optional<std::int64_t> keptGainMap(std::string_view still, std::size_t primaryEnd,
                                        std::optional<std::string_view> packet) {
    if (!packet) {
        return std::nullopt;
    }
    auto fields = readMotionPhotoXmp(*packet);
    if (!fields) {
        return std::nullopt;
    }
    for (const auto& item : fields->directory) {
        const std::int64_t length = item.length.value_or(0);
        if (item.semantic == "GainMap" && length > 0 &&
            static_cast<std::uint64_t>(length) <= still.size() - primaryEnd &&
            still.substr(primaryEnd, 2) == "\xFF\xD8") {
            return length;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> writeMotionPhoto(std::string_view jpegStill, std::string_view mp4,
                                     std::int64_t timestampUs) {
    auto segments = headerSegments(jpegStill);
    if (!segments) {
        return badArgument("the still is not a JPEG that can be read: " + segments.error().localizedDescription());
    }
    auto primaryEnd = primaryImageEnd(jpegStill);
    if (!primaryEnd) {
        return badArgument("the still is not a JPEG that can be read: " + primaryEnd.error().localizedDescription());
    }
    if (mp4.size() < 8 || mp4.substr(4, 4) != "ftyp") {
        return badArgument("the movie is not an MP4 (it does not start with an ftyp box)");
    }
    if (timestampUs < 0) {
        return badArgument("the presentation time " + std::to_string(timestampUs) + " µs is negative");
    }
    std::optional<std::string_view> existing;
    std::size_t xmpIndex = 0;
    std::optional<std::size_t> mpfIndex;
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const JpegSegment& segment = (*segments)[i];
        if (!existing && !standardXmpPayload(jpegStill, segment).empty()) {
            existing = standardXmpPayload(jpegStill, segment);
            xmpIndex = i;
        }
        if (!mpfIndex && isMpf(jpegStill, segment)) {
            mpfIndex = i;
        }
    }
    const auto gainMap = keptGainMap(jpegStill, *primaryEnd, existing);
    if (gainMap && existing && mpfIndex && *mpfIndex < xmpIndex) {
        // MPF offsets count from the MPF segment: moving the XMP from behind it would shift the gain map.
        return motionPhotoError(MotionPhotoErrorCode::unsupported,
                                "the still's XMP follows its MPF segment; moving it would break the gain "
                                "map's offsets");
    }
    auto packet = motionPhotoPacket(existing, gainMap, static_cast<std::int64_t>(mp4.size()), timestampUs);
    if (!packet) {
        return packet.error();
    }
    if (packet->size() > kMaxPacket) {
        return motionPhotoError(MotionPhotoErrorCode::unsupported,
                                "the XMP with the Motion Photo fields takes " + std::to_string(packet->size()) +
                                    " bytes, more than one JPEG segment holds (" + std::to_string(kMaxPacket) +
                                    ")");
    }
    // After Exif; else after a JFIF APP0, which must come first; else right after SOI.
    std::size_t insertAfter = 0;
    for (std::size_t i = 1; i < segments->size(); ++i) {
        const JpegSegment& segment = (*segments)[i];
        if (isExif(jpegStill, segment) || (i == 1 && segment.marker == 0xE0)) {
            insertAfter = i;
        }
        if (isExif(jpegStill, segment)) {
            break;
        }
    }
    std::string out;
    out.reserve(jpegStill.size() + packet->size() + mp4.size() + 64);
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const JpegSegment& segment = (*segments)[i];
        if (!(existing && i == xmpIndex)) {
            out += jpegStill.substr(segment.offset, segment.size);
        }
        if (i == insertAfter) {
            out += app1(*packet);
        }
    }
    const std::size_t dataStart = segments->back().offset + segments->back().size;
    const std::size_t stillEnd = *primaryEnd + static_cast<std::size_t>(gainMap.value_or(0));
    out += jpegStill.substr(dataStart, stillEnd - dataStart);
    out += mp4;
    return out;
}

}  // namespace korvane::motion
