// Samsung's SEF trailer ("SEFH" directory + length + "SEFT" at the end of a JPEG, or inside a HEIC's
// `sefd` box): where its MotionPhoto_Data record puts the movie. Part of the Motion Photo reader
// (platform/image/motion). Pure functions over bytes; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/image/motion/MotionPhoto.h"

namespace korvane::motion {

struct SamsungMovie {
    // The record's value (the MP4 itself in the old layout), or the range an `mpv2` value points
    // at; offsets count from the first byte of `file` as given to samsungMovie.
    ByteRange range;
    bool pointer = false;  // the range came from an `mpv2` value
};

// Nothing when `file` does not end in a SEF trailer, or its trailer has no MotionPhoto_Data
// record; an Error (malformed) when the trailer's directory or records lie outside the file or
// its entry count cannot fit.
Result<std::optional<SamsungMovie>> samsungMovie(std::string_view file);

}  // namespace korvane::motion
