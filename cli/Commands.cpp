#include "cli/Commands.h"

#include <cstdio>

#include "cli/ConvertCommand.h"
#include "cli/InspectCommand.h"
#include "cli/LibraryCommand.h"
#include "cli/PhotosCommand.h"
#include "cli/Version.h"

namespace korvane::cli {

namespace {

constexpr const char* kUsage =
    "usage: korvane <command> [options]\n"
    "\n"
    "Turns a video, or up to ten photos, into a Live Photo: a still image and a short\n"
    "QuickTime movie that share one content identifier.\n"
    "\n"
    "Commands:\n"
    "  convert VIDEO [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save]\n"
    "                             turn a video into a Live Photo (NAME.HEIC or NAME.JPG + NAME.MOV)\n"
    "  photos IMAGE... [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save] [--yes]\n"
    "                             join 1 to 10 photos into a movie and make it a Live Photo\n"
    "  pair PHOTO VIDEO [-o DIR] [--save]\n"
    "                             turn an existing photo and video into a Live Photo\n"
    "  inspect [--json] FILE...   describe movies: tracks, metadata, content identifier\n"
    "  library list [--json]      the assets in the photo library\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Environment:\n"
    "  KORVANE_HOME     keep preferences, data and working files under this folder\n"
    "  KORVANE_LIBRARY  the photo library folder (default ~/Pictures/Korvane)\n"
    "  KORVANE_SYSTEM_VERSION\n"
    "                   the system version of the phone Live Photos are for (default 17.0)\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the work failed\n"
    "  2  bad command line\n"
    "  3  an input file is missing, unreadable or of the wrong kind\n";

}  // namespace

int run(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitOk;
    }
    if (args[0] == "--version") {
        std::printf("korvane %s\n", kVersion);
        return kExitOk;
    }
    if (args[0] == "convert") {
        return convertCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "photos") {
        return photosCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "pair") {
        return pairCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "inspect") {
        return inspectCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "library") {
        return libraryCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fprintf(stderr, "korvane: unknown command '%s' (see korvane --help)\n", args[0].c_str());
    return kExitUsage;
}

}  // namespace korvane::cli
