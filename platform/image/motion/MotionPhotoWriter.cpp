// writeMotionPhoto: the still's header segments with a Motion Photo XMP APP1, its coded picture,
// the gain map its XMP lists, then the movie; standaloneStill: the way back for the still.
#include <string>

#include "platform/image/jpeg/JpegSegments.h"
#include "platform/image/motion/MotionPhoto.h"
#include "platform/image/motion/MotionPhotoXmp.h"

namespace korvane::motion {

namespace {

constexpr std::size_t kMaxPacket = jpeg::kMaxSegmentPayload - jpeg::kXmpSignature.size();

Error badArgument(const std::string& what) {
    return motionPhotoError(MotionPhotoErrorCode::badArgument, what);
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

Result<std::string> standaloneStill(std::string_view file, const MotionPhoto& found) {
    const std::string_view still = found.still.of(file);
    if (found.layout == MotionPhotoLayout::heicMpvd) {
        return std::string(still);
    }
    auto segments = jpeg::headerSegments(still);
    auto primaryEnd = jpeg::imageEnd(still);
    if (!segments || !primaryEnd) {
        return (segments ? primaryEnd.error() : segments.error());
    }
    std::optional<std::string_view> existing;
    bool xmpFollowsMpf = false;
    bool seenMpf = false;
    for (const auto& segment : *segments) {
        if (!existing && segment.isApp(jpeg::kApp1, jpeg::kXmpSignature)) {
            existing = segment.payload.substr(jpeg::kXmpSignature.size());
            xmpFollowsMpf = seenMpf;
        }
        seenMpf = seenMpf || segment.isApp(jpeg::kApp2, std::string_view("MPF\0", 4));
    }
    const auto gainMap = keptGainMap(still, *primaryEnd, existing);
    if (!existing || (gainMap && xmpFollowsMpf)) {
        // Nothing to take out, or a change in size would move the gain map its MPF points at.
        return std::string(still);
    }
    auto packet = stillPacket(*existing, gainMap);
    if (!packet) {
        return packet.error();
    }
    return jpeg::withAppSegment(still, jpeg::kApp1, jpeg::kXmpSignature, *packet);
}

Result<std::string> writeMotionPhoto(std::string_view jpegStill, std::string_view mp4,
                                     std::int64_t timestampUs) {
    auto segments = jpeg::headerSegments(jpegStill);
    auto primaryEnd = jpeg::imageEnd(jpegStill);
    if (!segments || !primaryEnd) {
        return badArgument("the still is not a JPEG that can be read: " +
                           (segments ? primaryEnd.error() : segments.error()).localizedDescription());
    }
    if (mp4.size() < 8 || mp4.substr(4, 4) != "ftyp") {
        return badArgument("the movie is not an MP4 (it does not start with an ftyp box)");
    }
    if (timestampUs < 0) {
        return badArgument("the presentation time " + std::to_string(timestampUs) + " µs is negative");
    }
    std::optional<std::string_view> existing;
    bool xmpFollowsMpf = false;
    bool seenMpf = false;
    for (const auto& segment : *segments) {
        if (!existing && segment.isApp(jpeg::kApp1, jpeg::kXmpSignature)) {
            existing = segment.payload.substr(jpeg::kXmpSignature.size());
            xmpFollowsMpf = seenMpf;
        }
        seenMpf = seenMpf || segment.isApp(jpeg::kApp2, std::string_view("MPF\0", 4));
    }
    const auto gainMap = keptGainMap(jpegStill, *primaryEnd, existing);
    if (gainMap && xmpFollowsMpf) {
        // MPF offsets count from the MPF segment: a longer XMP behind it would move the gain map.
        return motionPhotoError(MotionPhotoErrorCode::unsupported,
                                "the still's XMP follows its MPF segment; rewriting it would break the gain "
                                "map's offsets");
    }
    auto packet = motionPhotoPacket(existing, gainMap, static_cast<std::int64_t>(mp4.size()), timestampUs);
    if (!packet) {
        return packet.error();
    }
    if (packet->size() > kMaxPacket) {
        return motionPhotoError(
            MotionPhotoErrorCode::unsupported,
            "the XMP with the Motion Photo fields takes " + std::to_string(packet->size()) +
                " bytes, more than one JPEG segment holds (" + std::to_string(kMaxPacket) + ")");
    }
    // Anything after the image that is not its gain map (an older movie, vendor data) is dropped.
    const std::size_t stillEnd = *primaryEnd + static_cast<std::size_t>(gainMap.value_or(0));
    auto still =
        jpeg::withAppSegment(jpegStill.substr(0, stillEnd), jpeg::kApp1, jpeg::kXmpSignature, *packet);
    if (!still) {
        return still.error();
    }
    return *still + std::string(mp4);
}

}  // namespace korvane::motion
