/*
 * Puts a conversion's progress on standard error and its result on standard output, so the result
 * can be piped while the bar is drawn. After a failure, the latest cause in the run's log is
 * sorted by its wording into an exit code: output side, bad input or general failure.
 */
#include "cli/ConvertReport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/RunLog.h"
#include "generation/LivePhoto.h"

namespace korvane::cli {

namespace {

// A cause that is the disk (or a size limit) filling up: that is the output side, not the input.
std::optional<std::string> fullDiskReason(const std::string& cause) {
    if (cause.find("File too large") != std::string::npos)
        return "the file size limit was reached while writing the working files";
    // The cause is plain text by now, so the system's own error wording is all there is to match
    // on.
    for (const char* text : {"No space left on device", "Disk quota exceeded"}) {
        if (cause.find(text) != std::string::npos)
            return "no space left on the device while writing the working files";
    }
    return std::nullopt;
}

}  // namespace

ProgressReporter::ProgressReporter() : m_terminal(::isatty(STDERR_FILENO) != 0) {}

void ProgressReporter::report(double fraction) {
    // The cast cuts off, so 0.999 shows as 99% and 100% appears only when the work is complete.
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    if (m_terminal) {
        // The bar is 30 cells wide: 57% gives 57 * 30 / 100 = 17 marks and 13 spaces.
        const int filled = percent * 30 / 100;
        // The carriage return draws over the previous bar; its width is constant, so no old
        // characters remain.
        std::fprintf(stderr, "\rCreating Live Photo [%s%s] %3d%%",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(30 - filled), ' ').c_str(), percent);
        m_drawn = true;
    } else if (percent / 10 > m_lastTenth) {
        // Remembers the tenth reached, so each is printed at most once: a jump from 8% to 35%
        // prints only "progress 30%", and nothing is printed below 10%.
        m_lastTenth = percent / 10;
        std::fprintf(stderr, "progress %d%%\n", m_lastTenth * 10);
    }
}

void ProgressReporter::done() {
    if (m_drawn)
        std::fputc('\n', stderr);
}

void printResult(const ConvertOptions& options, ConversionPath path, const std::string& identifier,
                 const PairTargets& targets, const std::optional<std::string>& library) {
    if (options.json) {
        // The ordered type keeps the keys in the order written here; "library" is null when the
        // pair was not saved there.
        nlohmann::ordered_json result = {
            {"contentIdentifier", identifier},
            {"conversion", path == ConversionPath::Wallpaper ? "wallpaper" : "classic"},
            {"inputs", options.inputs},
            {"still", absolutePath(targets.still)},
            {"movie", absolutePath(targets.movie)},
            {"library", library ? nlohmann::ordered_json(*library) : nlohmann::ordered_json(nullptr)}};
        std::printf("%s\n", result.dump(2).c_str());
        return;
    }
    std::printf("Live Photo %s\n  still: %s\n  movie: %s\n", identifier.c_str(),
                absolutePath(targets.still).c_str(), absolutePath(targets.movie).c_str());
    if (library)
        std::printf("  saved to the photo library in %s\n", library->c_str());
}

// The engine tells why a conversion failed only in its log lines; the latest one is the cause.
int failConversion(const std::string& input) {
    const auto cause = RunLog::latestCause();
    if (!cause) {
        return fail(kExitFailure, input,
                    "could not make a Live Photo; the log " + RunLog::path() + " has the run's lines");
    }
    // Checked first, because a full disk calls for another folder or more space, not another
    // input.
    if (auto reason = fullDiskReason(*cause))
        return fail(kExitOutput, input, *reason + " (" + *cause + ")");
    // Found only once the movie was read, but the input's fault all the same.
    if (cause->rfind(kCutShortMovie, 0) == 0)
        return fail(kExitBadInput, input, *cause);
    return fail(kExitFailure, input, "could not make a Live Photo: " + *cause);
}

}  // namespace korvane::cli
