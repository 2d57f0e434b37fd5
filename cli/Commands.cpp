/*
 * Takes the command line apart and hands it to the command it names. run first pulls out the
 * verbosity words, answers help and version itself, then starts the run's log and passes the
 * remaining words on; the command's return value is the exit code. The other functions are shared
 * by the commands: fail and usageError print and give back a code, so a caller can report and
 * leave in one statement, and runAsJob wraps the work on an input file so that running out of
 * memory ends the run in an orderly way.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/ConvertCommand.h"
#include "cli/ExportCommand.h"
#include "cli/InspectCommand.h"
#include "cli/Interruption.h"
#include "cli/LibraryCommand.h"
#include "cli/PhotosCommand.h"
#include "cli/RunLog.h"
#include "cli/Version.h"
#include "platform/dispatch/DispatchJob.h"

namespace korvane::cli {

namespace {

// The exit codes at the end repeat the ExitCode values of cli/Commands.h, and the options repeat
// what the commands' own help says, so a change in one place has to be made in the others too.
constexpr const char* kUsage =
    "usage: korvane [-v | --verbose] <command> [options]\n"
    "\n"
    "Turns a video, or up to ten photos, into a Live Photo: a still image and a short\n"
    "QuickTime movie that share one content identifier.\n"
    "\n"
    "Commands (korvane COMMAND --help tells more):\n"
    "  convert VIDEO [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save] [--force]\n"
    "                [--yes] [--json]\n"
    "                             turn a video into a Live Photo (NAME.HEIC or NAME.JPG + NAME.MOV)\n"
    "  photos IMAGE... [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save] [--force]\n"
    "                [--yes] [--json]\n"
    "                             join 1 to 10 photos into a movie and make it a Live Photo\n"
    "  pair PHOTO VIDEO [-o DIR] [--save] [--force] [--reencode] [--json]\n"
    "                             turn an existing photo and video into a Live Photo\n"
    "  pair MOTION_PHOTO [...]    turn an Android Motion Photo into a Live Photo\n"
    "  inspect [--json] FILE...   describe movies and stills: tracks, metadata, content identifier\n"
    "  inspect --boxes [--json] FILE...\n"
    "                             the box tree of a movie or HEIF still: offsets, sizes, fields\n"
    "  export --motion-photo PHOTO MOVIE [-o DIR] [--force] [--json]\n"
    "                             write a Live Photo pair as one Android Motion Photo (NAME.MP.jpg)\n"
    "  library list [--json]      the assets in the photo library, with the state of their files\n"
    "  library show ID [--json]   one asset and its files\n"
    "  library check              repair the catalog: forget missing assets, adopt dropped-in pairs\n"
    "  library remove ID          delete an asset's files and its catalog entry together\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help and exit\n"
    "  --version        print the version and exit\n"
    "  -v, --verbose    also show the conversion's log lines on standard error; -v -v (or -vv)\n"
    "                   adds the codec libraries' own messages\n"
    "  --               ends the options: every later word is a file\n"
    "\n"
    "Standard output carries only results; progress, warnings and errors go to standard error, and\n"
    "every run's log lines to korvane.log in the cache folder ($KORVANE_HOME/cache, else\n"
    "$XDG_CACHE_HOME/korvane or ~/.cache/korvane).\n"
    "\n"
    "Environment:\n"
    "  KORVANE_HOME     keep preferences, data and working files under this folder\n"
    "  KORVANE_LIBRARY  the photo library folder (default ~/Pictures/Korvane)\n"
    "  KORVANE_SYSTEM_VERSION\n"
    "                   the system version of the phone Live Photos are for (default 17.0)\n"
    "\n"
    "Exit codes:\n"
    "  0    success\n"
    "  1    the work failed\n"
    "  2    bad command line (or a KORVANE_SYSTEM_VERSION that is not a version)\n"
    "  3    an input file is missing, unreadable or of the wrong kind; an unknown library asset ID\n"
    "  4    the output side: a target that exists, a folder that cannot be made or written, a full disk\n"
    "  130  interrupted (128 + the signal's number); nothing half-written is left\n";

// Whole words only: "-vvv" is not matched and stays among the command's words.
bool isVerboseFlag(const std::string& arg) {
    return arg == "-v" || arg == "--verbose" || arg == "-vv";
}

// The -v words before "--" set the verbosity and leave the command's own words.
Verbosity takeVerbosity(std::vector<std::string>& args) {
    // For "-v convert -vv a.mov" the level is 1 + 2 = 3, capped to 2, and "convert a.mov" is left.
    int level = 0;
    bool optionsEnded = false;
    std::vector<std::string> kept;
    for (auto& arg : args) {
        // Once "--" is seen this stays true, so a file named "-v" after it is kept. The "--"
        // itself is kept too, because the command needs it to end its own options.
        optionsEnded = optionsEnded || arg == "--";
        if (!optionsEnded && isVerboseFlag(arg)) {
            level += arg == "-vv" ? 2 : 1;
            continue;
        }
        kept.push_back(std::move(arg));
    }
    args = std::move(kept);
    return static_cast<Verbosity>(std::min(level, 2));
}

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

}  // namespace

int fail(int code, const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "korvane: %s: %s\n", file.c_str(), reason.c_str());
    return code;
}

int usageError(const std::string& command, const std::string& problem, const char* shortUsage) {
    // `shortUsage` is printed directly before "See", so it has to end with a newline.
    std::fprintf(stderr, "korvane %s: %s\n%sSee 'korvane %s --help'.\n", command.c_str(), problem.c_str(),
                 shortUsage, command.c_str());
    return kExitUsage;
}

int runAsJob(const std::string& file, const std::function<int()>& command) {
    // Nothing of the job can answer any more, wherever it failed: the run ends here.
    const std::string line = "korvane: " + file + ": declares more data than it holds";
    // The handler holds a copy of the finished line, so the text does not have to be put together
    // when memory has already run out.
    auto job = DispatchJob::make([line] { Interruption::endRun(line, kExitBadInput); });
    // Keeps this value if the job returns without the command having given a code.
    int code = kExitBadInput;
    job->run([&] { code = command(); });
    return code;
}

std::string absolutePath(const std::string& path) {
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    // Normalised by text alone: in /home/a, "../b.mov" becomes /home/b.mov. The file need not
    // exist, and symbolic links are not followed.
    return error ? path : full.lexically_normal().string();
}

bool asksForHelp(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        // In "convert -- --help" the last word is a file, not a question.
        if (arg == "--")
            return false;
        if (arg == "-h" || arg == "--help")
            return true;
    }
    return false;
}

int run(const std::vector<std::string>& commandLine) {
    std::vector<std::string> args = commandLine;
    const Verbosity verbosity = takeVerbosity(args);
    // Also reached with nothing but -v words. The usage goes to standard error here, as the answer
    // to a mistake, and to standard output below, where it was asked for.
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::printf("korvane %s\n", kVersion);
        return kExitOk;
    }
    // Started only now, so help, version and an empty command line begin no log, while an unknown
    // command still does. The log gets the words as typed, with the -v words that `args` has lost.
    RunLog::start(verbosity, joined(commandLine));
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "convert")
        return convertCommand(rest);
    if (args[0] == "photos")
        return photosCommand(rest);
    if (args[0] == "pair")
        return pairCommand(rest);
    if (args[0] == "inspect")
        return inspectCommand(rest);
    if (args[0] == "export")
        return exportCommand(rest);
    if (args[0] == "library")
        return libraryCommand(rest);
    std::fprintf(stderr, "korvane: unknown command '%s' (see korvane --help)\n", args[0].c_str());
    return kExitUsage;
}

}  // namespace korvane::cli
