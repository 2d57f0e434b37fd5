// The commands of the korvane CLI and the exit codes they share. Front end: may use every
// layer below it, never a GUI header.
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

// Exit codes, documented in `korvane --help`.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,   // the work was attempted and failed
    kExitUsage = 2,     // bad command line
    kExitBadInput = 3,  // an input file is missing, unreadable or not what it should be
};

int run(const std::vector<std::string>& args);

}  // namespace korvane::cli
