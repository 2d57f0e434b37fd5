// The Motion Photo fields of an XMP packet (Camera flags and time, the Container directory, the
// legacy MicroVideo fields), read by namespace URI whatever the prefixes, and the packet a Motion
// Photo JPEG we write carries. Part of the Motion Photo reader and writer (platform/image/motion).
// Pure functions over bytes; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"

namespace korvane::motion {

inline constexpr std::string_view kCameraNamespace = "http://ns.google.com/photos/1.0/camera/";
inline constexpr std::string_view kContainerNamespace = "http://ns.google.com/photos/1.0/container/";
inline constexpr std::string_view kItemNamespace = "http://ns.google.com/photos/1.0/container/item/";

// One Container:Item, in file order.
struct DirectoryItem {
    std::string mime;
    std::string semantic;  // "Primary", "GainMap", "MotionPhoto"
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> padding;
};

struct MotionPhotoXmp {
    std::optional<std::int64_t> motionPhoto;
    std::optional<std::int64_t> motionPhotoVersion;
    std::optional<std::int64_t> motionPhotoTimestampUs;
    std::optional<std::int64_t> microVideo;
    std::optional<std::int64_t> microVideoVersion;
    std::optional<std::int64_t> microVideoOffset;
    std::optional<std::int64_t> microVideoTimestampUs;
    bool hasDirectory = false;
    std::vector<DirectoryItem> directory;

    // MotionPhoto = 1; or, without any MotionPhoto flag, the legacy MicroVideo = 1. A zero (or any
    // other value) says "not a Motion Photo" even when a movie is attached.
    bool claimsMotionPhoto() const { return motionPhoto ? *motionPhoto == 1 : microVideo == 1; }
    bool claimsMicroVideoOnly() const { return !motionPhoto && microVideo == 1; }
};

// The fields of every rdf:Description, as attributes or as elements. An Error when the packet is
// malformed (past `limits` included) or a field that must be a number is not one.
Result<MotionPhotoXmp> readMotionPhotoXmp(std::string_view packet, const ReaderLimits& limits = {});

// The packet of a Motion Photo JPEG: one rdf:Description holding `existing`'s other properties
// (its older Motion Photo, MicroVideo and Container:Directory fields removed), the Camera fields
// with `timestampUs`, and a directory listing the primary, a gain map of `gainMapLength` bytes
// when there is one, and the movie of `movieLength` bytes. An Error when `existing` is malformed
// or binds one prefix to two namespaces.
Result<std::string> motionPhotoPacket(std::optional<std::string_view> existing,
                                      std::optional<std::int64_t> gainMapLength, std::int64_t movieLength,
                                      std::int64_t timestampUs);

// The packet of the still taken out of a Motion Photo: `existing`'s other properties in one
// rdf:Description and, for a gain map of `gainMapLength` bytes, a directory of the primary and the
// gain map; empty when nothing else is left. An Error as for motionPhotoPacket.
Result<std::string> stillPacket(std::string_view existing, std::optional<std::int64_t> gainMapLength);

}  // namespace korvane::motion
