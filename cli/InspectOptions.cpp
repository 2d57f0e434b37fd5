/*
 * Reads the words after "inspect" once from left to right, setting flags and collecting files, and
 * gives back either the options or the first problem met. No path is opened or checked here, so a
 * name that does not exist passes as a file.
 */
#include "cli/InspectOptions.h"

namespace korvane::cli {

const char* const kInspectShortUsage = "usage: korvane inspect [--json] [--boxes] FILE...\n";

const char* const kInspectUsage =
    "usage: korvane inspect [--json] [--boxes] FILE...\n"
    "\n"
    "Describes each file: for a movie its tracks (media type, codec, size, duration, timescale,\n"
    "transform), movie-level metadata, content identifier and still-image time; for a still its\n"
    "format, size, orientation and maker-note asset identifier, and for an Android Motion Photo\n"
    "where its still and its movie lie, the movie's codec and the still's presentation time.\n"
    "Given one still and one movie, it also says whether the two form a Live Photo, and why not\n"
    "(exit code 1 when they do not).\n"
    "  --json   print one JSON array of descriptions\n"
    "  --boxes  print the box tree of each movie or HEIF still instead: every box with its offset\n"
    "           and size, the fields of the boxes korvane reads, the others as raw bytes\n";

std::variant<InspectOptions, InspectUsageProblem> parseInspectOptions(const std::vector<std::string>& args) {
    InspectOptions options;
    bool optionsEnded = false;
    for (const auto& arg : args) {
        // An empty word and a lone "-" are too short to be options and count as files. After "--"
        // everything does: for "--" "--json" the result is one file named "--json", with json
        // still false.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--boxes") {
            options.boxes = true;
        } else {
            return InspectUsageProblem{"unknown option " + arg};
        }
    }
    // Tested after the loop, so an unknown option is reported ahead of a missing file.
    if (options.files.empty()) {
        return InspectUsageProblem{"inspect needs at least one file"};
    }
    return options;
}

}  // namespace korvane::cli
