// The setting the command-line tests share: a temporary folder that the korvane binary runs in with
// its own KORVANE_HOME and no library or system version from the caller, an "out" folder in it, and
// the outside judges (ffmpeg, exiftool) run against the files there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace korvane::test {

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

    // The working files a conversion leaves in the cache and documents folders (the lock file and
    // the log excepted): none, after any run.
    std::vector<std::string> workingFiles();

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
