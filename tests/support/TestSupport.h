// Helpers shared by the tests: temporary folders, environment overrides, running a command and
// reading what it printed, checking that an outside judge (ffprobe, exiftool) is installed, waiting
// for asynchronous work to settle.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/Url.h"

namespace korvane::test {

// A fresh folder under the system temporary directory, removed with everything inside on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return m_path; }
    Url url() const { return Url::fileURLWithPath(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::string m_previous;
    bool m_hadPrevious = false;
};

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and collects what it printed.
CommandResult runCommand(const std::string& commandLine);

// True when `tool` is on the PATH.
bool toolAvailable(const std::string& tool);

// Success when every one of `tools` is on the PATH, else a failure naming the missing ones. The
// outside judges come with scripts/setup, so a missing one is a broken setup that must fail the
// run, never a reason to skip a test:  ASSERT_TRUE(test::toolsInstalled({"ffprobe", "exiftool"}));
::testing::AssertionResult toolsInstalled(std::initializer_list<const char*> tools);

// The pictures a second that the HEVC stream of a movie declares in its VUI (x265 writes the rate
// it was told there), as ffmpeg's trace_headers reads it; 0 when it declares none.
double codedFrameRate(const std::string& movie);

// Quotes text for a POSIX shell.
std::string shellQuote(const std::string& text);

// Writes bytes to a file, replacing it.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// The names of what a folder holds, sorted.
std::vector<std::string> folderContents(const std::string& folder);

// The lines a block printed through consoleLog.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::vector<std::string> lines() const;

private:
    struct State;
    State* m_state;
};

// Runs the main run loop until `called` answers true, then until every queue is idle
// (Dispatch::waitUntilIdle), so that a second call already on its way has been made before the
// caller counts calls. Main thread only. Answers whether both happened within `timeout` each.
bool runUntilCalledAndIdle(const std::function<bool()>& called, std::chrono::milliseconds timeout);

}  // namespace korvane::test
