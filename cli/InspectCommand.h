// `korvane inspect FILE...`: describes movies and stills (or, with --boxes, their box trees) as
// text or JSON, and given one still and one movie says whether they form a Live Photo.
// Front end (cli/): the options come from InspectOptions, the descriptions from
// InspectDescriptions and BoxDescription, the printing from InspectOutput.
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

// Runs the command; `args` follow the word "inspect". Returns an ExitCode.
int inspectCommand(const std::vector<std::string>& args);

}  // namespace korvane::cli
