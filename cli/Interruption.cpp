#include "cli/Interruption.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/FileManager.h"

namespace korvane::cli::Interruption {

namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> files;
    std::function<void()> workingFilesCleanup;
};

// Never destroyed: the signal thread may use it while the process exits.
Registry& registry() {
    static auto* shared = new Registry();
    return *shared;
}

// Whoever started the process and ignored a signal (nohup ignores SIGHUP; a shell ignores SIGINT
// for the jobs of a script it starts in the background) asked for the run to outlive it.
bool ignoredSinceStart(int signal) {
    struct sigaction inherited {};
    return ::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (!ignoredSinceStart(signal))
            sigaddset(&set, signal);
    }
    return set;
}

// The mutex stays held until the process is gone, so no rename can slip in after the clean-up.
[[noreturn]] void cleanUpAndExit(const std::string& line, int exitCode) {
    Registry& r = registry();
    r.mutex.lock();
    for (const auto& file : r.files)
        ::unlink(file.c_str());
    if (r.workingFilesCleanup)
        r.workingFilesCleanup();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

void waitForSignals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0)
            cleanUpAndExit("\nkorvane: interrupted; nothing half-written and no working file is left\n",
                           128 + signal);
    }
}

}  // namespace

void install() {
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t set = handledSignals();
    if (sigisemptyset(&set))
        return;
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(waitForSignals, set).detach();
}

void removeOnInterrupt(const std::string& path) {
    std::lock_guard lock(registry().mutex);
    registry().files.insert(path);
}

void forget(const std::string& path) {
    std::lock_guard lock(registry().mutex);
    registry().files.erase(path);
}

Status renameRegistered(const std::string& from, const std::string& to) {
    std::lock_guard lock(registry().mutex);
    if (Status moved = FileManager::moveItemWithoutReplacing(from, to); !moved)
        return moved;
    registry().files.erase(from);
    registry().files.insert(to);
    return {};
}

void setWorkingFilesCleanup(std::function<void()> cleanup) {
    std::lock_guard lock(registry().mutex);
    registry().workingFilesCleanup = std::move(cleanup);
}

void endRun(const std::string& line, int exitCode) {
    cleanUpAndExit(line + "\n", exitCode);
}

}  // namespace korvane::cli::Interruption
