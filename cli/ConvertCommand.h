// `korvane convert VIDEO` and `korvane pair PHOTO VIDEO`: make a Live Photo, copy the pair out
// and optionally save it into the photo library. Front end (cli/).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "generation/LivePhotoManager.h"
#include "platform/base/Url.h"

namespace korvane::cli {

// Run the commands; `args` follow the command word. Return an ExitCode.
int convertCommand(const std::vector<std::string>& args);
int pairCommand(const std::vector<std::string>& args);

// A conversion whose movie another command makes first (`korvane photos`).
struct MadeMovieConversion {
    std::vector<std::string> inputs;  // must exist; the first one names failure messages
    std::string name;                 // the pair is copied out as NAME.JPG + NAME.MOV
    std::string outputDirectory = ".";
    bool save = false;
    std::shared_ptr<LivePhotoManagerHandler> manager;
    // Runs once the working directories are ready: the movie's URL, or an ExitCode to stop with
    // (after printing why).
    std::function<std::variant<Url, int>()> makeMovie;
};

// Convert's checks, lock and working directories, then `makeMovie`, then the conversion with
// convert's progress, output and exit codes. Returns an ExitCode.
int convertMadeMovie(const MadeMovieConversion& conversion);

}  // namespace korvane::cli
