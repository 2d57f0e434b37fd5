// `korvane library list|show|check|remove`: the Live Photos and other assets in the photo library,
// checked against the files on disk.
// Front end (cli/).
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

// Runs the command; `args` follow the word "library". Returns an ExitCode.
int libraryCommand(const std::vector<std::string>& args);

}  // namespace korvane::cli
