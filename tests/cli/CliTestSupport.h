// The setting the command-line tests share: a temporary folder that the korvane binary runs in with
// its own KORVANE_HOME and no library or system version from the caller, an "out" folder in it, and
// the outside judges (ffmpeg, exiftool) run against the files there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace korvane::test {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs korvane in the folder with `arguments` and nothing on standard input; `environment` holds
    // extra NAME=value words for the command line (empty for none). Blocks until it exits.
    CommandResult korvane(const std::string& arguments, const std::string& environment = "");

    // Writes `file` in the folder with ffmpeg, taking its inputs and options from `arguments`.
    CommandResult ffmpeg(const std::string& arguments, const std::string& file);

    // Runs a shell command line in the folder; what it printed without the last line break.
    std::string tool(const std::string& commandLine);

    // The value exiftool reads for `tag` (e.g. "-Keys:ContentIdentifier") from `file` in the folder.
    std::string exif(const std::string& tag, const std::string& file);

    // Makes a folder named `name` inside the temporary folder.
    void makeFolder(const std::string& name);

    TemporaryDirectory dir;
};

}  // namespace korvane::test
