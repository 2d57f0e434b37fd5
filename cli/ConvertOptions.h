// The command lines of the converting commands (`korvane convert`, `pair` and `photos`): their
// options parsed into one value before any work, and the path a conversion takes from them.
// Front end (cli/).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/SystemVersion.h"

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
    bool force = false;                  // replace existing outputs
    bool json = false;                   // the result as one JSON object
    bool yes = false;                    // convert a movie over 30 s without asking
    bool reencode = false;               // encode the pair afresh even where it could be kept
    std::optional<ConversionPath> path;  // --classic / --wallpaper
    std::optional<OperatingSystemVersion> systemVersion;  // --system-version
};

// What a converting command accepts on its command line.
struct ConvertSyntax {
    const char* command;  // "convert"
    std::size_t minInputs;
    std::size_t maxInputs;
    const char* inputsProblem;  // the usage error for a wrong count: "convert needs one video"
    bool pathOptions;           // --classic, --wallpaper, --system-version
    bool yesOption;             // --yes
    bool reencodeOption;        // --reencode
};

// The options, or the problem a usage error names ("unknown option --bogus"). A
// KORVANE_SYSTEM_VERSION that is not a version is such a problem too.
std::variant<ConvertOptions, std::string> parseConvertOptions(const std::vector<std::string>& args,
                                                              const ConvertSyntax& syntax);

// The path a conversion takes: the flag when one was given, else the system version (the flag's,
// or SystemVersion::current()): 17.0 or later takes the wallpaper path.
ConversionPath conversionPath(const ConvertOptions& options);

}  // namespace korvane::cli
