// `korvane convert VIDEO` and `korvane pair PHOTO VIDEO`: make a Live Photo, copy the pair out
// and optionally save it into the photo library. Front end (cli/).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/SystemVersion.h"
#include "platform/base/Url.h"

namespace korvane::cli {

// The two ways a movie becomes a Live Photo.
enum class ConversionPath {
    Classic,    // the general generator: the video's own length and size, H.264 movie, JPEG still
    Wallpaper,  // the live wallpaper: 3 s around the middle sped up to the template, 1080 x 1920, HEVC + HEIC
};

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string outputDirectory = ".";
    bool save = false;
    std::optional<ConversionPath> path;                   // --classic / --wallpaper
    std::optional<OperatingSystemVersion> systemVersion;  // --system-version
};

// Run the commands; `args` follow the command word. Return an ExitCode.
int convertCommand(const std::vector<std::string>& args);
int pairCommand(const std::vector<std::string>& args);

// The options of `convert` (and of commands that end in a conversion): `inputCount` plain
// arguments, -o, --save, --classic or --wallpaper, --system-version. Nothing for a bad line.
std::optional<ConvertOptions> parseConvertOptions(const std::vector<std::string>& args,
                                                  std::size_t inputCount);
// The same with `minInputs` to `maxInputs` plain arguments; `extraFlags` are accepted and returned
// in `flagsSeen` (command-specific switches such as --yes).
std::optional<ConvertOptions> parseConvertOptions(const std::vector<std::string>& args, std::size_t minInputs,
                                                  std::size_t maxInputs,
                                                  const std::vector<std::string>& extraFlags,
                                                  std::vector<std::string>* flagsSeen);

// The path a conversion takes: the flag when one was given, else the system version (the flag's,
// or SystemVersion::current()): 17.0 or later takes the wallpaper path.
ConversionPath conversionPath(const ConvertOptions& options);

// Turns the movie at `moviePath` (already checked to be readable) into a Live Photo by
// conversionPath(options), copies the pair into the output folder as NAME.JPG or NAME.HEIC plus
// NAME.MOV, and saves it when asked; progress on standard error. The caller holds the conversion
// lock and has prepared the working folders. Returns an ExitCode. Main thread.
int convertMovie(const std::string& moviePath, const std::string& name, const ConvertOptions& options);

// Makes the movie a conversion starts from (`korvane photos`): its URL, or an ExitCode to stop
// with after printing why. Runs on the main thread with the working folders ready.
using MovieMaker = std::function<std::variant<Url, int>()>;

// Convert's checks of the inputs and the output folder, the conversion lock and fresh working
// folders, then `makeMovie`, then convertMovie. Returns an ExitCode.
int convertMadeMovie(const ConvertOptions& options, const std::string& name, const MovieMaker& makeMovie);

}  // namespace korvane::cli
