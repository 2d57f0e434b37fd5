// The commands of the korvane CLI and what they share: exit codes, the one-line failure and the
// usage error. Front end: may use every layer below it, never a GUI header.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvane::cli {

// Exit codes, documented in `korvane --help` and the README.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,   // the work was attempted and failed
    kExitUsage = 2,     // bad command line (or a bad KORVANE_SYSTEM_VERSION)
    kExitBadInput = 3,  // an input file is missing, unreadable or not what it should be
    kExitOutput =
        4,  // the output side: an existing target, a folder that cannot be made or written, a full disk
    // An interruption exits with 128 + the signal's number (130 for Ctrl-C).
};

// Global options (-v, --verbose, -vv) are taken out of `args` before the command runs.
int run(const std::vector<std::string>& args);

// One line on standard error, "korvane: FILE: REASON"; returns `code`.
int fail(int code, const std::string& file, const std::string& reason);

// "korvane COMMAND: PROBLEM", then the command's short usage and where its help is, on standard
// error; returns kExitUsage.
int usageError(const std::string& command, const std::string& problem, const char* shortUsage);

// `path` made absolute and normal, as the result lines and JSON name files; `path` itself when the
// current folder cannot be told.
std::string absolutePath(const std::string& path);

// Whether `args` ask for help (-h or --help before a "--").
bool asksForHelp(const std::vector<std::string>& args);

// Runs `command` as the job of its input `file` (platform/dispatch/DispatchJob.h): when it runs out
// of memory, here or in any task it leads to, the run ends with "korvane: FILE: declares more data
// than it holds" and kExitBadInput, cleaned up as after an interruption, instead of an abort.
// Otherwise the command's own exit code.
int runAsJob(const std::string& file, const std::function<int()>& command);

}  // namespace korvane::cli
