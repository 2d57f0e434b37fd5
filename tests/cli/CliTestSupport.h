// The setting the command-line tests share: a temporary folder that the korvane binary runs in with
// its own KORVANE_HOME and no library or system version from the caller, an "out" folder in it, and
// the outside judges (ffmpeg, exiftool) run against the files there.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace korvane::test {

// A korvane run in the background whose standard error the test reads as it comes, so that a test
// acts at a known point of the run (after a line it printed) instead of after a guessed delay. The
// run starts with every signal at its default and none blocked, as from a terminal, whatever the
// test runner was given.
class BackgroundRun {
public:
    // Runs the shell command line `commandLine` in `folder`; the command must end in exec'ing the
    // program (`exec korvane ...`, `exec nohup korvane ...`), so that pid() is korvane's own.
    BackgroundRun(const std::string& folder, const std::string& commandLine);
    // Kills a run still going and waits for it.
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return m_pid; }
    // Reads standard error until a line holding `text` has come (true) or it ends (false).
    bool waitForLine(const std::string& text);
    // Reads the rest of standard error and waits for the end: the exit code, or 128 + the number
    // of the signal that ended the run.
    int finish();
    // Standard error as read so far.
    const std::string& err() const { return m_err; }

private:
    bool readMore();

    pid_t m_pid = -1;
    int m_errPipe = -1;
    std::string m_err;
    std::size_t m_scanned = 0;
};

// What one korvane run printed, each stream on its own.
struct SplitResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs korvane in the folder with `arguments` and nothing on standard input; `environment` holds
    // extra NAME=value words for the command line (empty for none). Blocks until it exits.
    CommandResult korvane(const std::string& arguments, const std::string& environment = "");

    // The same run with standard output and standard error kept apart; `prefix` runs in the folder
    // just before korvane (for example "ulimit -f 16;" or "cd clips &&").
    SplitResult korvaneSplit(const std::string& arguments, const std::string& environment = "",
                             const std::string& prefix = "");

    // The files under `folder` of the temporary folder, as sorted relative paths (empty when there
    // is no such folder).
    std::vector<std::string> filesUnder(const std::string& folder);

    // The working files a conversion leaves in the cache and documents folders (the log
    // excepted): none, after any run.
    std::vector<std::string> workingFiles();

    // korvane started in the background with `arguments`, its own KORVANE_HOME and nothing on
    // standard input; `wrapper` goes before korvane (such as "nohup").
    std::unique_ptr<BackgroundRun> startKorvane(const std::string& arguments,
                                                const std::string& wrapper = "");

    // Writes `file` in the folder with ffmpeg, taking its inputs and options from `arguments`.
    CommandResult ffmpeg(const std::string& arguments, const std::string& file);

    // Runs a shell command line in the folder; what it printed without the last line break.
    std::string tool(const std::string& commandLine);

    // The value exiftool reads for `tag` (e.g. "-Keys:ContentIdentifier") from `file` in the folder.
    std::string exif(const std::string& tag, const std::string& file);

    // Expects `file` in the folder (a movie, or a HEIF still) to read into the box tree and write
    // back byte for byte.
    void expectBoxTreeRoundTrip(const std::string& file);

    // Makes a folder named `name` inside the temporary folder.
    void makeFolder(const std::string& name);

    TemporaryDirectory dir;
};

}  // namespace korvane::test
