/*
 * Runs the command line program for tests inside a temporary folder, with its home kept in that
 * folder, and inspects the files it leaves. Foreground runs go through runCommand and return when
 * the program ends. A background run is spawned with its stderr on a pipe, so a test can wait for
 * a line, act while the program is still working, and then collect the exit code. Reading that
 * pipe fills one buffer shared by the waiting and finishing steps.
 */
#include "tests/cli/CliTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/image/heic/HeifBoxUnits.h"
#include "platform/quicktime/BoxParser.h"

namespace korvane::test {

BackgroundRun::BackgroundRun(const std::string& folder, const std::string& commandLine) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 loses the close-on-exec flag, so stderr is the only write end the
    // child keeps; both original descriptors close at exec.
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // A blocked or ignored signal stays so across exec. Clearing the mask and restoring default
    // actions makes the child react to signals the same way whatever the test runner had set up.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string script = "cd " + shellQuote(folder) + " && " + commandLine;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    if (::posix_spawn(&m_pid, "/bin/sh", &files, &attributes, const_cast<char* const*>(argv), environ) != 0)
        m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    ::close(pipeEnds[1]);
    // With the parent's own write end closed, a read reports end of file once the child's side is
    // gone; left open, it would block forever.
    m_errPipe = pipeEnds[0];
}

// A run that was not finished is killed and reaped here, so a failed assertion leaves neither a
// running program nor a zombie. After finish() the pid is -1 and nothing is signalled.
BackgroundRun::~BackgroundRun() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_errPipe >= 0)
        ::close(m_errPipe);
}

// Blocks until some bytes arrive and appends them. End of file and read errors both give false; an
// interrupted read is retried.
bool BackgroundRun::readMore() {
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(m_errPipe, buffer.data(), buffer.size());
        if (n > 0) {
            m_err.append(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Consumes complete lines up to and including the first that contains the text, so the next call
// sees only later ones. With "a\nready\nb" buffered and "ready" wanted, m_scanned goes 0, 2, 8,
// and "b" waits for its newline. There is no timeout: it returns false only when the stream ends.
bool BackgroundRun::waitForLine(const std::string& text) {
    for (;;) {
        for (auto end = m_err.find('\n', m_scanned); end != std::string::npos;
             end = m_err.find('\n', m_scanned)) {
            const bool found = m_err.substr(m_scanned, end - m_scanned).find(text) != std::string::npos;
            m_scanned = end + 1;
            if (found)
                return true;
        }
        if (m_errPipe < 0 || !readMore())
            return false;
    }
}

// Drains stderr before waiting, because a child blocked on a full pipe would never exit. Returns
// -1 when there is no child to wait for, which includes a second call.
int BackgroundRun::finish() {
    while (m_errPipe >= 0 && readMore()) {
    }
    if (m_pid <= 0)
        return -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    // Follows the shell's convention for death by signal: SIGINT, number 2, becomes 130.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void CliTest::SetUp() {
    makeFolder("out");
}

// The caller's environment text follows the fixed assignments, so a test can override them: the
// last assignment of a name wins.
CommandResult CliTest::korvane(const std::string& arguments, const std::string& environment) {
    // The caller's library and system version must not steer which path or library a test sees.
    return runCommand("cd " + shellQuote(dir.path()) + " && KORVANE_HOME=" + shellQuote(dir.file("home")) +
                      " KORVANE_LIBRARY= KORVANE_SYSTEM_VERSION= " + environment + " " + KORVANE_CLI + " " +
                      arguments + " </dev/null");
}

SplitResult CliTest::korvaneSplit(const std::string& arguments, const std::string& environment,
                                  const std::string& prefix) {
    const std::string errFile = dir.file("stderr.txt");
    // In a subshell, so that runCommand's own joining of the streams does not reach korvane's.
    auto result = runCommand("(cd " + shellQuote(dir.path()) + " && " + prefix +
                             " KORVANE_HOME=" + shellQuote(dir.file("home")) +
                             " KORVANE_LIBRARY= KORVANE_SYSTEM_VERSION= " + environment + " " + KORVANE_CLI +
                             " " + arguments + " </dev/null 2>" + shellQuote(errFile) + ")");
    // The captured stderr is read and then removed, so it does not show up among the files a test
    // lists afterwards.
    SplitResult split{result.exitCode, result.output, readFile(errFile)};
    std::filesystem::remove(errFile);
    return split;
}

std::unique_ptr<BackgroundRun> CliTest::startKorvane(const std::string& arguments,
                                                     const std::string& wrapper) {
    // exec replaces the shell, so the pid that gets signalled and waited for belongs to the
    // wrapper or the program, not to a shell in between.
    return std::make_unique<BackgroundRun>(dir.path(), "KORVANE_HOME=" + shellQuote(dir.file("home")) +
                                                           " KORVANE_LIBRARY= KORVANE_SYSTEM_VERSION= exec " +
                                                           wrapper + " " + KORVANE_CLI + " " + arguments);
}

std::vector<std::string> CliTest::filesUnder(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    const std::filesystem::path root = dir.file(folder);
    // The error code overload turns a missing folder into an empty list instead of an exception.
    // Sorting follows because directory order is unspecified.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (!entry.is_directory())
            files.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> CliTest::workingFiles() {
    std::vector<std::string> files;
    for (const auto& file : filesUnder("home/cache")) {
        // Only the log at the top of the cache is left out; a file of that name in a subfolder is
        // still listed.
        if (file != "korvane.log")
            files.push_back("cache/" + file);
    }
    for (const auto& file : filesUnder("home/data/Documents"))
        files.push_back("data/Documents/" + file);
    return files;
}

CommandResult CliTest::ffmpeg(const std::string& arguments, const std::string& file) {
    return runCommand("ffmpeg -v error " + arguments + " " + shellQuote(dir.file(file)));
}

std::string CliTest::tool(const std::string& commandLine) {
    auto out = runCommand("cd " + shellQuote(dir.path()) + " && " + commandLine).output;
    // Strips a single trailing newline, so "a\n\n" becomes "a\n".
    return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
}

void CliTest::expectBoxTreeRoundTrip(const std::string& file) {
    const std::string text = readFile(dir.file(file));
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The match is case-sensitive: only an upper-case .HEIC name is parsed with the HEIF units,
    // others with none.
    const bool still = file.size() > 5 && file.substr(file.size() - 5) == ".HEIC";
    auto tree = quicktime::readBoxFile(quicktime::memorySource(bytes), {},
                                       still ? heic::heifBoxUnits() : std::span<const quicktime::BoxUnit>());
    ASSERT_TRUE(tree) << file << ": " << tree.error().localizedDescription();
    auto written = quicktime::writeBoxFile(*tree);
    ASSERT_TRUE(written) << file;
    EXPECT_TRUE(*written == bytes) << file << " does not come back byte for byte";
}

std::string CliTest::exif(const std::string& tag, const std::string& file) {
    return tool("exiftool -s3 " + tag + " " + shellQuote(file));
}

void CliTest::makeFolder(const std::string& name) {
    std::filesystem::create_directories(dir.file(name));
}

}  // namespace korvane::test
