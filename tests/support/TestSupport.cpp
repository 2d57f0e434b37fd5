/*
 * Implements the test helpers over POSIX calls and the standard library. Outside tools go through
 * runCommand, which toolAvailable and codedFrameRate build on, with shellQuote keeping their
 * arguments whole. Temporary folders and environment overrides undo themselves in their
 * destructors, and ConsoleCapture gathers lines under a mutex until it is destroyed.
 */
#include "tests/support/TestSupport.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/base/Console.h"
#include "platform/dispatch/DispatchQueue.h"

namespace korvane::test {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, and
    // pattern then holds the real path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name)) {
    if (const char* previous = std::getenv(m_name.c_str())) {
        // Copied before setenv, which may invalidate the pointer from getenv. The separate flag
        // tells a variable that was set but empty from one that was not set.
        m_previous = previous;
        m_hadPrevious = true;
    }
    setenv(m_name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_hadPrevious) {
        setenv(m_name.c_str(), m_previous.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

CommandResult runCommand(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        result.output.append(chunk.data(), n);
    }
    // pclose waits for the shell and returns a wait status, not an exit code: exit 3 becomes 3
    // below, and a shell ended by a signal becomes -1.
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool toolAvailable(const std::string& tool) {
    // With the redirection runCommand appends, this ends ">/dev/null 2>&1", so both streams are
    // discarded and only the exit code counts.
    return runCommand("command -v " + shellQuote(tool) + " >/dev/null").exitCode == 0;
}

::testing::AssertionResult toolsInstalled(std::initializer_list<const char*> tools) {
    std::string missing;
    for (const char* tool : tools) {
        if (!toolAvailable(tool)) {
            missing += (missing.empty() ? "" : ", ") + std::string(tool);
        }
    }
    if (missing.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "not installed: " << missing << " (scripts/setup installs the judges)";
}

double codedFrameRate(const std::string& movie) {
    // Copies the first video stream without re-encoding and discards the result. ffmpeg logs the
    // trace to standard error, which runCommand collects too.
    const CommandResult traced = runCommand("ffmpeg -hide_banner -i " + shellQuote(movie) +
                                            " -map 0:v:0 -c copy -bsf:v trace_headers -f null -");
    // Lines end "<field> <bits> = <value>".
    const auto field = [&traced](const std::string& name) {
        // The spaces on both sides keep a longer field name from matching. The first occurrence is
        // used, and a missing field reads as 0.
        const auto at = traced.output.find(" " + name + " ");
        const auto equals = at == std::string::npos ? at : traced.output.find(" = ", at);
        return equals == std::string::npos ? 0.0 : std::atof(traced.output.c_str() + equals + 3);
    };
    const double ticks = field("vui_num_units_in_tick");
    // A time scale of 30000 over 1001 units gives about 29.97; the test for 0 avoids dividing when
    // no tick is declared.
    return ticks > 0 ? field("vui_time_scale") / ticks : 0;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> folderContents(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so sorting makes the result comparable. It does not
    // descend into subfolders, and it throws when the folder cannot be opened.
    std::sort(names.begin(), names.end());
    return names;
}

struct ConsoleCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<ConsoleRedirect> redirect;
};

ConsoleCapture::ConsoleCapture() : m_state(new State) {
    m_state->redirect = std::make_unique<ConsoleRedirect>([state = m_state](std::string_view line) {
        std::lock_guard lock(state->mutex);
        state->lines.emplace_back(line);
    });
}

ConsoleCapture::~ConsoleCapture() {
    // The redirect goes first, while the mutex and lines its callback uses still exist.
    m_state->redirect.reset();
    delete m_state;
}

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->lines;
}

bool runUntilCalledAndIdle(const std::function<bool()>& called, std::chrono::milliseconds timeout) {
    // If called never answers true, the idle wait is skipped; otherwise the two waits together can
    // take up to twice the timeout.
    return MainRunLoop::runUntil(called, timeout) && Dispatch::waitUntilIdle(timeout);
}

}  // namespace korvane::test
