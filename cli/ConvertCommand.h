// `korvane convert VIDEO` and `korvane pair PHOTO VIDEO`: make a Live Photo, place the pair in the
// output folder and optionally save it into the photo library. This runs a conversion from the
// checks of its inputs and output side, under the conversion lock, to the placed pair; the options
// come from ConvertOptions.h, what the user is told from ConvertReport.h. Front end (cli/).
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "cli/ConvertOptions.h"
#include "platform/base/Url.h"

namespace korvane::cli {

// Run the commands; `args` follow the command word. Return an ExitCode.
int convertCommand(const std::vector<std::string>& args);
int pairCommand(const std::vector<std::string>& args);

// A movie longer than 30 seconds, or of unknown length, is converted only once the user agrees:
// asked on a terminal, `yes` otherwise. kExitOk to go on, else an ExitCode after saying why.
int confirmLength(const Url& movie, bool yes, const std::string& input);

// Makes the movie a conversion starts from (`korvane photos`): its URL, or an ExitCode to stop
// with after printing why. Runs on the main thread with the working folders ready.
using MovieMaker = std::function<std::variant<Url, int>()>;

// Convert's checks of the inputs and the output side, the conversion lock and fresh working
// folders, then `makeMovie`, then the conversion named `name`. Returns an ExitCode.
int convertMadeMovie(const ConvertOptions& options, const std::string& name, const MovieMaker& makeMovie);

}  // namespace korvane::cli
