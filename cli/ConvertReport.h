// What a conversion tells the user: its progress on standard error while it runs, its result on
// standard output (lines, or one JSON object with --json, made from the same data), and the
// one-line failure that gives the cause the engine logged. Front end (cli/).
#pragma once

#include <optional>
#include <string>

#include "cli/ConvertOptions.h"
#include "cli/PairOutput.h"

namespace korvane::cli {

// A bar on a terminal, a line per tenth otherwise. Main thread.
class ProgressReporter {
public:
    ProgressReporter();
    // `fraction` of the work is done (clamped to 0...1).
    void report(double fraction);
    // Ends the bar's line, when one was drawn.
    void done();

private:
    bool m_terminal;
    bool m_drawn = false;
    int m_lastTenth = 0;
};

// The result on standard output: three lines (four when saved), or one JSON object. `library` is
// the photo library's folder when the pair was saved there.
void printResult(const ConvertOptions& options, ConversionPath path, const std::string& identifier,
                 const PairTargets& targets, const std::optional<std::string>& library);

// The one line a failed conversion of `input` ends with, naming the cause from the run's log
// lines; a full disk is the output side's fault. Returns the ExitCode.
int failConversion(const std::string& input);

}  // namespace korvane::cli
