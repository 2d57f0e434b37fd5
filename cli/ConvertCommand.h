// `korvane convert VIDEO` and `korvane pair PHOTO VIDEO`: make a Live Photo, copy the pair out
// and optionally save it into the photo library. Front end (cli/).
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

// Run the commands; `args` follow the command word. Return an ExitCode.
int convertCommand(const std::vector<std::string>& args);
int pairCommand(const std::vector<std::string>& args);

}  // namespace korvane::cli
