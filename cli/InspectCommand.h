// `korvane inspect FILE...`: describes movies (and, as other kinds join, stills) as text or JSON
// from one description tree. Front end (cli/).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Error.h"

namespace korvane::cli {

// An ordered tree of named values; the text output is printed from the same tree as --json.
using Description = nlohmann::ordered_json;

// Describes one file of any kind `inspect` knows, chosen by its leading bytes (not its name).
// Other file kinds join by adding their describer to the list in describeFile. Fails with the
// reason when the file cannot be read or is of no known kind. Safe from any thread.
Result<Description> describeFile(const std::string& path);

// A QuickTime / MPEG-4 movie: tracks (media type, codec, size, duration, timescale, transform),
// movie-level metadata, content identifier and still-image time. Reads `moov` and the timed
// metadata samples only.
Result<Description> describeMovie(const std::string& path);

// Runs the command; `args` follow the word "inspect". Returns an ExitCode.
int inspectCommand(const std::vector<std::string>& args);

}  // namespace korvane::cli
