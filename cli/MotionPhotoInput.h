// An Android Motion Photo given where a Live Photo's sources are expected (`korvane convert
// PHOTO.MP.jpg`, `korvane pair PHOTO.MP.jpg`): found in the file, then its still and its movie
// written out as working files for the pairing. Front end (cli/).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/image/motion/MotionPhoto.h"

namespace korvane::cli {

// A Motion Photo taken apart: the still as a photo of its own and the movie's bytes.
struct MotionPhotoParts {
    motion::MotionPhoto found;
    std::string still;
    std::string movie;
};

// What a photo handed to a converting command holds.
struct PhotoContents {
    std::optional<MotionPhotoParts> motionPhoto;  // absent for a plain photo
    std::optional<std::string> problem;           // why a claimed movie or its still cannot be had
};
PhotoContents examinePhoto(const std::string& path);

// The parts as working files in the cache's temporary folder.
struct MotionPhotoSources {
    std::string still;
    std::string movie;
    // Where the Motion Photo's still falls in its movie, as a fraction of the movie's length: the
    // middle when the file does not say.
    float stillFraction = 0.5f;
};
// The sources, or why they could not be written.
std::variant<MotionPhotoSources, std::string> writeMotionPhotoSources(const MotionPhotoParts& parts);

// The name a Motion Photo's pair takes: its base name without the ".MP" that galleries add
// ("PXL_20240413_112841935.MP.jpg" -> "PXL_20240413_112841935").
std::string motionPhotoBaseName(const std::string& path);

}  // namespace korvane::cli
