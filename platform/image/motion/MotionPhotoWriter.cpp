// writeMotionPhoto: the still's header segments with a Motion Photo XMP APP1, its coded picture,
// the gain map its XMP lists, then the movie; standaloneStill: the way back for the still.
#include <optional>
#include <string>
#include <vector>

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
                                        std::optional<std::string_view> packet, const ReaderLimits& limits) {
    if (!packet) {
        return std::nullopt;
    }
    auto fields = readMotionPhotoXmp(*packet, limits);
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

// The still's first XMP packet, and whether it stands behind the MPF segment (whose offsets a
// resized XMP would move).
struct StillXmp {
    std::optional<std::string_view> packet;
    bool followsMpf = false;
};

StillXmp stillXmp(const std::vector<jpeg::Segment>& segments) {
    StillXmp found;
    bool seenMpf = false;
    for (const auto& segment : segments) {
        if (!found.packet && segment.isApp(jpeg::kApp1, jpeg::kXmpSignature)) {
            found.packet = segment.payload.substr(jpeg::kXmpSignature.size());
            found.followsMpf = seenMpf;
        }
        seenMpf = seenMpf || segment.isApp(jpeg::kApp2, std::string_view("MPF\0", 4));
    }
    return found;
}

}  // namespace

Result<std::string> standaloneStill(std::string_view file, const MotionPhoto& found,
                                    const ReaderLimits& limits) {
    const std::string_view still = found.still.of(file);
    if (found.layout == MotionPhotoLayout::heicMpvd) {
        return std::string(still);
    }
    auto segments = jpeg::headerSegments(still, limits);
    auto primaryEnd = jpeg::imageEnd(still, limits);
    if (!segments || !primaryEnd) {
        return (segments ? primaryEnd.error() : segments.error());
    }
    const StillXmp xmp = stillXmp(*segments);
    const auto gainMap = keptGainMap(still, *primaryEnd, xmp.packet, limits);
    if (!xmp.packet || (gainMap && xmp.followsMpf)) {
        // Nothing to take out, or a change in size would move the gain map its MPF points at.
        return std::string(still);
    }
    auto packet = stillPacket(*xmp.packet, gainMap);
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
    const StillXmp xmp = stillXmp(*segments);
    const auto gainMap = keptGainMap(jpegStill, *primaryEnd, xmp.packet, ReaderLimits{});
    if (gainMap && xmp.followsMpf) {
        // MPF offsets count from the MPF segment: a longer XMP behind it would move the gain map.
        return motionPhotoError(MotionPhotoErrorCode::unsupported,
                                "the still's XMP follows its MPF segment; rewriting it would break the gain "
                                "map's offsets");
    }
    auto packet = motionPhotoPacket(xmp.packet, gainMap, static_cast<std::int64_t>(mp4.size()), timestampUs);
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
