// The command line of `korvane inspect`: its usage texts and what its options ask for.
// Front end (cli/).
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace korvane::cli {

extern const char* const kInspectShortUsage;
extern const char* const kInspectUsage;

struct InspectOptions {
    bool json = false;   // one JSON array instead of text
    bool boxes = false;  // the box tree of each file instead of what it holds
    std::vector<std::string> files;
};

// What went wrong with the command line, for usageError.
struct InspectUsageProblem {
    std::string problem;
};

// The options in `args` (the words after "inspect"); help is asked for before this is called.
std::variant<InspectOptions, InspectUsageProblem> parseInspectOptions(const std::vector<std::string>& args);

}  // namespace korvane::cli
