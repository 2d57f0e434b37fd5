// Ctrl-C, SIGTERM and SIGHUP during a korvane run: the run ends at once, and nothing it was writing
// outlives it, neither half-written outputs beside their targets nor its working files. The
// signals are taken by one thread that waits for them (never by a handler interrupting arbitrary
// code), so the clean-up may take locks and call the file manager. Front end (cli/).
#pragma once

#include <functional>
#include <string>

#include "platform/base/Error.h"

namespace korvane::cli::Interruption {

// Blocks the signals in the calling thread (and so in every thread started after it) and starts
// the thread that answers them: it removes the registered files, runs the working-files clean-up,
// says so on standard error and exits with 128 + the signal's number. A signal ignored when the
// process started stays ignored (nohup, a background job of a shell script). Ignores SIGXFSZ, so
// that a file size limit is a write error with its cause rather than a silent kill. Main thread,
// first thing in main().
void install();

// `path` is removed if the run is interrupted before it is renamed into place or forgotten.
void removeOnInterrupt(const std::string& path);
void forget(const std::string& path);

// Renames `from` to `to` where nothing is at `to` (FileManager::moveItemWithoutReplacing: EEXIST
// otherwise); the registration follows the file, so a pair whose first file is in place and whose
// second is not yet is still removed whole. One step with respect to an interruption. Fails with
// errno's cause.
Status renameRegistered(const std::string& from, const std::string& to);

// Run on interruption (empty to clear): the working files of the conversion this process holds
// the lock for.
void setWorkingFilesCleanup(std::function<void()> cleanup);

// Ends the run from any thread as an interruption does (registered files removed, working files
// cleaned up), with `line` on standard error and `exitCode`: for a failure no command can answer
// any more, such as a task of the run that ran out of memory on a worker thread.
[[noreturn]] void endRun(const std::string& line, int exitCode);

}  // namespace korvane::cli::Interruption
