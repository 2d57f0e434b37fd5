// Where the console lines of a korvane run go: the engine speaks through consoleLog, and the
// command's standard output must carry only results. So every console line goes to the log file
// in the cache directory, to standard error as well with -v, and the latest failure line is kept
// for the one-line error a failed conversion ends with. Front end (cli/).
#pragma once

#include <optional>
#include <string>

namespace korvane::cli {

// -v once: the engine's console lines on standard error; twice: the codec libraries' own output too.
enum class Verbosity { Quiet = 0, Lines = 1, Libraries = 2 };

namespace RunLog {

// Routes consoleLog for the rest of the process and opens the log file (appending; a log past
// 1 MiB starts over). A log that cannot be opened only loses the file copy. Main thread, once.
void start(Verbosity verbosity, const std::string& commandLine);

// $KORVANE_HOME/cache/korvane.log, else the XDG cache directory's korvane/korvane.log.
std::string path();

// Forgets the lines seen so far: a conversion's cause is looked for among its own lines only.
void markRunStart();

// The cause the engine gave for the latest failure since markRunStart, in plain words: the
// description inside an "Error Domain=... Code=... \"...\"" line, or the last line itself.
// Nothing when the engine said nothing. Safe from any thread.
std::optional<std::string> latestCause();

}  // namespace RunLog

}  // namespace korvane::cli
