/*
 * Prints lines to standard output, or hands them to a sink while one is installed. One mutex
 * guards both the sink and the writing, so lines from different threads don't mix and the sink
 * isn't replaced while it runs.
 */
#include "platform/base/Console.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace korvane {

namespace {

std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: tasks still running at exit may print.
std::function<void(std::string_view)>& redirectedSink() {
    static auto* sink = new std::function<void(std::string_view)>();
    return *sink;
}

}  // namespace

void consoleLog(std::string_view line) {
    std::lock_guard lock(consoleMutex());
    if (redirectedSink()) {
        // The sink runs with the mutex held. The mutex isn't recursive, so a sink must not call
        // consoleLog or create or destroy a ConsoleRedirect.
        redirectedSink()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

std::atomic<bool>& libraryMessages() {
    static std::atomic<bool> shown{false};
    return shown;
}

}  // namespace

void setLibraryMessagesShown(bool shown) {
    libraryMessages() = shown;
}

bool libraryMessagesShown() {
    return libraryMessages();
}

ConsoleRedirect::ConsoleRedirect(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(consoleMutex());
    redirectedSink() = std::move(sink);
}

ConsoleRedirect::~ConsoleRedirect() {
    std::lock_guard lock(consoleMutex());
    redirectedSink() = nullptr;
}

}  // namespace korvane
