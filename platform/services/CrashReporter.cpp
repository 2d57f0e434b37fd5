/*
 * Leaves a short text report behind when the process dies of a fatal signal, and posts such
 * reports from a later run. install does the preparation up front: it makes the folder, trims old
 * reports and fills g_reportPath and g_versionLine, which handleFatalSignal later only reads. The
 * file itself is created in the handler, so a run without a fatal signal leaves none.
 * pendingReports recognises reports by prefix and extension and relies on the time in their names
 * for order, both for trimming and for sending.
 */
#include "platform/services/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/base/FileManager.h"
#include "platform/services/HttpClient.h"

namespace korvane {

namespace CrashReporter {

namespace {

// The default action of each of these ends the process, which the handler relies on when it raises
// the signal again.
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kReportPrefix = "crash-";
constexpr const char* kReportExtension = ".txt";

// Everything the handler touches is prepared before any signal: fixed buffers, no allocation.
char g_reportPath[4096];
char g_versionLine[256];
std::array<char, 64 * 1024> g_alternateStack;

// Returns string literals, so the handler gets a name without allocating.
const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// write may take only part of the text, so the loop moves on by what was taken: of 10 bytes with 4
// written, 6 remain. An error or a zero result ends it quietly, since the handler has no one to
// tell.
void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

// Fills the buffer from its end, because the digits come out lowest first. For -11 the two ones
// land at indexes 15 and 14 and the sign at 13, and the 3 characters from index 13 are written.
// Zero still gives one digit, thanks to the do loop.
void writeNumber(int fd, int value) {
    char digits[16];
    std::size_t count = 0;
    // Negating as unsigned keeps the smallest int well defined, where -value would overflow.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < sizeof digits - 1);
    if (value < 0) {
        digits[sizeof digits - 1 - count++] = '-';
    }
    writeAll(fd, digits + sizeof digits - count, count);
}

// The signal being handled stays blocked until the handler returns, so the final raise is held
// pending and takes its default action then. When the report cannot be opened, only the writing is
// skipped; the signal is still raised.
void handleFatalSignal(int signal) {
    const int fd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "signal: ");
        writeNumber(fd, signal);
        writeText(fd, " (");
        writeText(fd, signalName(signal));
        writeText(fd, ")\n");
        writeText(fd, g_versionLine);
        writeText(fd, "backtrace:\n");
        void* frames[64];
        const int depth = backtrace(frames, 64);
        backtrace_symbols_fd(frames, depth, fd);
        close(fd);
    }
    // The handler was reset to the default on entry: dying of the same signal keeps the exit
    // status (and any core dump) what it would have been without us.
    raise(signal);
}

// Longer text is cut to size - 1 bytes to leave room for the terminator. size must be at least 1,
// or the subtraction wraps.
void copyInto(char* buffer, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

void deleteOldestBeyondLimit(const ServicesConfiguration& configuration) {
    auto reports = pendingReports(configuration);
    // Adding to i instead of subtracting from size() avoids unsigned wrap with fewer than ten
    // reports. With 13 reports, indexes 0 to 2 go and the newest ten stay.
    for (std::size_t i = 0; i + kMaximumKeptReports < reports.size(); ++i) {
        static_cast<void>(FileManager::removeItem(reports[i]));
    }
}

}  // namespace

Url reportsDirectory(const ServicesConfiguration& configuration) {
    return configuration.dataDirectory.appendingPathComponent("crash-reports");
}

Status install(const ServicesConfiguration& configuration) {
    if (configuration.dataDirectory.isEmpty()) {
        return Error(kCrashReporterErrorDomain, static_cast<int>(CrashReporterErrorCode::noDataDirectory),
                     "no data directory for crash reports");
    }
    const Url directory = reportsDirectory(configuration);
    if (Status made = FileManager::createDirectory(directory, true); !made) {
        return made;
    }
    deleteOldestBeyondLimit(configuration);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Zero-padded time first, so names sort oldest first.
    char name[96];
    // At 1700000000000 ms and process 4321 this gives crash-001700000000000-4321.txt. Without the
    // padding, names of different digit counts would sort wrongly as text.
    std::snprintf(name, sizeof name, "%s%015lld-%d%s", kReportPrefix, static_cast<long long>(now),
                  static_cast<int>(getpid()), kReportExtension);
    // Fixes the file for this run, so the time in its name is that of install, not of the crash.
    copyInto(g_reportPath, sizeof g_reportPath, directory.appendingPathComponent(name).path());
    copyInto(g_versionLine, sizeof g_versionLine, "version: " + configuration.appVersion + "\n");

    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void* warmUp[1];
    static_cast<void>(backtrace(warmUp, 1));

    // An alternate stack belongs to the thread that registers it, here the one calling install.
    // The buffer is global because it must outlive this call.
    stack_t stack{};
    stack.ss_sp = g_alternateStack.data();
    stack.ss_size = g_alternateStack.size();
    sigaltstack(&stack, nullptr);  // a stack overflow still gets a report

    struct sigaction action {};
    action.sa_handler = handleFatalSignal;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);  // SA_RESETHAND is the sign bit
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        if (sigaction(signal, &action, nullptr) != 0) {
            return posixError(errno, "installing the crash handler");
        }
    }
    return {};
}

std::vector<Url> pendingReports(const ServicesConfiguration& configuration) {
    const Url directory = reportsDirectory(configuration);
    auto names = FileManager::contentsOfDirectory(directory);
    std::vector<Url> reports;
    // A folder that cannot be listed, such as one not made yet, counts as having no reports.
    if (!names) {
        return reports;
    }
    for (const auto& name : *names) {  // sorted, so oldest first
        if (name.rfind(kReportPrefix, 0) == 0 && name.size() > std::strlen(kReportExtension) &&
            name.compare(name.size() - std::strlen(kReportExtension), std::string::npos, kReportExtension) ==
                0) {
            reports.push_back(directory.appendingPathComponent(name));
        }
    }
    return reports;
}

Result<int> sendPendingReports(const ServicesConfiguration& configuration) {
    if (configuration.crashReportsURL.empty()) {
        return 0;  // reports stay on this machine
    }
    const HttpLimits limits{configuration.connectTimeout, configuration.totalTimeout, 64 * 1024,
                            configuration.caFile};
    int sent = 0;
    // The first report that cannot be read or sent ends the loop with its error. Those sent before
    // it are already deleted, while it and the later ones stay for another try.
    for (const Url& report : pendingReports(configuration)) {
        auto text = FileManager::readContents(report);
        if (!text) {
            return text.error();
        }
        // The backtrace may hold bytes that are not UTF-8; the replace handler in the dump below
        // substitutes them, where the default would throw.
        const nlohmann::json body = {{"report", *text}, {"name", report.lastPathComponent()}};
        HttpRequest request{configuration.crashReportsURL,
                            "POST",
                            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            {"Content-Type: application/json"}};
        if (auto answer = performHttpRequest(request, limits); !answer) {
            return answer.error();
        }
        static_cast<void>(FileManager::removeItem(report));
        ++sent;
    }
    return sent;
}

}  // namespace CrashReporter

}  // namespace korvane
