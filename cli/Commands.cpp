#include "cli/Commands.h"

#include <cstdio>

#include "cli/InspectCommand.h"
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
    "  inspect [--json] FILE...   describe movies: tracks, metadata, content identifier\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Environment:\n"
    "  KORVANE_HOME     keep preferences, data and working files under this folder\n"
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
    if (args[0] == "inspect") {
        return inspectCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fprintf(stderr, "korvane: unknown command '%s' (see korvane --help)\n", args[0].c_str());
    return kExitUsage;
}

}  // namespace korvane::cli
