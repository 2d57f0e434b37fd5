#include "cli/RunLog.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

#include "generation/LivePhoto.h"
#include "platform/base/Console.h"
#include "platform/base/Directories.h"
#include "platform/base/FileManager.h"

namespace korvane::cli::RunLog {

namespace {

// Beyond this the log starts over, so that a cache directory never fills with old runs' lines.
constexpr off_t kMaxLogBytes = 1 << 20;

struct State {
    std::mutex mutex;
    std::FILE* file = nullptr;
    bool echo = false;
    std::optional<std::string> latestFailure;
    // Lasts for the process: engine threads may log until exit.
    std::unique_ptr<ConsoleRedirect> redirect;
};

// Never destroyed: engine tasks still running at exit may log.
State& state() {
    static auto* shared = new State();
    return *shared;
}

// A line the engine writes when a step fails carries an error object or says it failed (or that
// the movie it read was cut short).
bool isFailureLine(std::string_view line) {
    for (std::string_view marker :
         {"Error Domain=", "failed", "Failed", "error", "Error", "cannot", "Cannot", kCutShortMovie}) {
        if (line.find(marker) != std::string_view::npos)
            return true;
    }
    return false;
}

// "merge failed: Error Domain=D Code=5 \"what happened\"" says "what happened" to a user.
std::string plainCause(const std::string& line) {
    const auto domain = line.find("Error Domain=");
    if (domain == std::string::npos)
        return line;
    const auto open = line.find('"', domain);
    const auto close = line.rfind('"');
    if (open == std::string::npos || close <= open + 1)
        return line.substr(0, domain);
    return line.substr(open + 1, close - open - 1);
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void writeLine(std::string_view line) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        std::fputc('\n', s.file);
        std::fflush(s.file);
    }
    if (s.echo) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
    if (isFailureLine(line))
        s.latestFailure = std::string(line);
}

std::FILE* openLog() {
    (void)FileManager::createDirectory(Directories::cacheDirectory(), true);
    const std::string file = path();
    struct stat status {};
    const bool tooLong = ::stat(file.c_str(), &status) == 0 && status.st_size > kMaxLogBytes;
    return std::fopen(file.c_str(), tooLong ? "we" : "ae");
}

}  // namespace

std::string path() {
    return Directories::cacheDirectory().appendingPathComponent("korvane.log").path();
}

void start(Verbosity verbosity, const std::string& commandLine) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.file = openLog();
        s.echo = verbosity != Verbosity::Quiet;
        if (s.file)
            std::fprintf(s.file, "== %s korvane %s\n", timestamp().c_str(), commandLine.c_str());
    }
    setLibraryMessagesShown(verbosity == Verbosity::Libraries);
    if (!s.redirect)
        s.redirect = std::make_unique<ConsoleRedirect>(writeLine);
}

void markRunStart() {
    std::lock_guard lock(state().mutex);
    state().latestFailure.reset();
}

std::optional<std::string> latestCause() {
    std::lock_guard lock(state().mutex);
    if (!state().latestFailure)
        return std::nullopt;
    return plainCause(*state().latestFailure);
}

}  // namespace korvane::cli::RunLog
