// `korvane photos IMAGE...`: one to ten photos joined, in the given order, into a movie that is
// then converted as `korvane convert` converts a video. Front end (cli/).
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

// Runs the command; `args` follow the command word. Returns an ExitCode.
int photosCommand(const std::vector<std::string>& args);

}  // namespace korvane::cli
