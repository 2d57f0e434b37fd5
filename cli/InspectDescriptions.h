// What `korvane inspect` says of a file: a movie's tracks, metadata and still-image time, a
// still's format and identifiers, a Motion Photo's parts, and whether a still and a movie form a
// Live Photo, each as one description tree. Front end (cli/).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/Error.h"
#include "platform/base/MediaKind.h"

namespace korvane::cli {

// An ordered tree of named values; the text output is printed from the same tree as --json.
using Description = nlohmann::ordered_json;

// What kind of file `path` is, by its leading bytes; an unreadable file fails with the reason
// alone ("cannot read: ..."), as the path leads inspect's error line.
Result<MediaKind> inspectedKind(const std::string& path);

// Describes one file of any kind `inspect` knows, chosen by its leading bytes (not its name).
// Other file kinds join by adding their describer to the list in describeFile. Fails with the
// reason when the file cannot be read or is of no known kind. Safe from any thread.
Result<Description> describeFile(const std::string& path);

// A QuickTime / MPEG-4 movie: tracks (media type, codec, size, duration, timescale, transform),
// movie-level metadata, content identifier and still-image time. Reads `moov` and the timed
// metadata samples only.
Result<Description> describeMovie(const std::string& path);

// Whether a still and a movie form a Live Photo, checked as the photo library checks a pair, and
// why not when they do not.
Description livePhotoVerdict(const std::string& movie, const std::string& still);

}  // namespace korvane::cli
