// Android Motion Photos: a still (JPEG or HEIC) with an MP4 movie stored in the same file. The
// reader finds the still's and the movie's exact bytes and the still's time on the movie's
// timeline in every layout phones write: Motion Photo 1.0 XMP, the legacy MicroVideo XMP,
// Samsung's SEF trailer (the movie inline or behind an `mpv2` pointer) and HEIC with a top-level
// `mpvd` box. The writer makes a Motion Photo JPEG from a JPEG still and an MP4.
// platform/image/motion; pure functions over bytes (untrusted input welcome); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"
#include "platform/image/motion/MotionPhotoError.h"

namespace korvane::motion {

enum class MotionPhotoLayout {
    jpegContainer,   // JPEG + Container:Directory (Motion Photo 1.0)
    jpegMicroVideo,  // JPEG + MicroVideoOffset (legacy Pixel MVIMG files)
    jpegSamsung,     // JPEG + Samsung SEF trailer naming the movie, no usable XMP
    heicMpvd,        // HEIC whose movie is the payload of a top-level `mpvd` box
};

// "JPEG, Motion Photo 1.0 directory", ...: for people reading `inspect`.
const char* layoutName(MotionPhotoLayout layout);
// "jpeg-container", "jpeg-microvideo", "jpeg-samsung", "heic-mpvd": for JSON.
const char* layoutKey(MotionPhotoLayout layout);

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t end() const { return offset + length; }
    std::string_view of(std::string_view bytes) const {
        return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }
};

struct MotionPhoto {
    MotionPhotoLayout layout = MotionPhotoLayout::jpegContainer;
    // The still as a file of its own: JPEG up to its EOI (with a gain map and its MPF kept), or
    // the HEIC without its `mpvd` box.
    ByteRange still;
    // The MP4 alone: from its `ftyp` to the end of its last top-level box, vendor data excluded.
    ByteRange movie;
    // The still's time on the movie's video timeline, when the file gives one (>= 0).
    std::optional<std::int64_t> presentationTimestampUs;
    std::optional<std::int64_t> version;  // MotionPhotoVersion, else MicroVideoVersion
    bool motionPhotoXmp = false;          // Camera:MotionPhoto = 1 was read
    bool microVideoXmp = false;           // Camera:MicroVideo = 1 was read
    bool samsungTrailer = false;          // a SEF trailer with a MotionPhoto_Data record was read
    bool gainMap = false;                 // the still range holds a gain-map JPEG after the primary
};

// `file`'s Motion Photo. Errors (domain kMotionPhotoErrorDomain): notMotionPhoto for a still
// that claims no movie (a plain JPEG, MotionPhoto = 0) or a file that is no JPEG or HEIC;
// movieMissing when the XMP or trailer claims a movie that is not there; malformed for XMP, SEF
// records or boxes that cannot be trusted, or past `limits`. The text says which.
Result<MotionPhoto> readMotionPhoto(std::string_view file, const ReaderLimits& limits = {});

// A movie found by looking after the image, where some editors leave one their XMP no longer
// describes right: the first "ftyp" from byte `from` on that starts a run of MP4 boxes holding a
// moov. `boxesRead` counts the box headers the scan read; each box is walked once, so however many
// "ftyp" a file holds, the count stays within a small multiple of the file's size.
struct MovieScan {
    std::optional<ByteRange> movie;
    std::uint64_t boxesRead = 0;
};
MovieScan scanForMovie(std::string_view file, std::uint64_t from);

// The still of `file`'s Motion Photo `found` as a photo of its own: a JPEG without the XMP fields
// that claim a movie (its other XMP properties, and the directory of a gain map, kept; the XMP
// left whole where resizing it would move a gain map's MPF offsets), a HEIC as it is. An Error
// when the JPEG cannot be read or its XMP is malformed (past `limits` included).
Result<std::string> standaloneStill(std::string_view file, const MotionPhoto& found,
                                    const ReaderLimits& limits = {});

// A Motion Photo JPEG: `jpegStill`'s segments with its XMP replaced by a Motion Photo 1.0 packet
// (its other XMP properties kept, in one rdf:Description, right after Exif), its coded picture and
// a gain map its XMP directory lists, then `mp4` unchanged. `timestampUs` is the still's time on the
// movie's video timeline (>= 0). An Error when the still is no JPEG, the movie no MP4, or the packet
// would not fit one APP1 segment.
Result<std::string> writeMotionPhoto(std::string_view jpegStill, std::string_view mp4,
                                     std::int64_t timestampUs);

}  // namespace korvane::motion
