/*
 * Parses the options, describes the files one after another, and gathers the results in one JSON
 * array that is printed at the end as JSON or text. A file that fails gets a line on stderr and
 * the loop goes on. The loop also keeps a path per kind, from which a pair verdict may be
 * appended, so the verdict must follow the loop and precede the printing.
 */
#include "cli/InspectCommand.h"

#include <cstdio>
#include <map>

#include "cli/BoxDescription.h"
#include "cli/Commands.h"
#include "cli/InspectDescriptions.h"
#include "cli/InspectOptions.h"
#include "cli/InspectOutput.h"

namespace korvane::cli {

namespace {

// Adds the verdict on a pair when the files are exactly one still and one movie; false when they
// do not form a Live Photo.
bool addPairVerdict(const std::map<std::string, std::string>& pathByKind, std::size_t fileCount,
                    Description& all) {
    if (fileCount != 2 || pathByKind.size() != 2 || !pathByKind.count("still") ||
        !pathByKind.count("movie")) {
        // Nothing to judge counts as success. Two stills share one map key, so the map holds 1
        // entry and no verdict is made.
        return true;
    }
    Description verdict = livePhotoVerdict(pathByKind.at("movie"), pathByKind.at("still"));
    all.push_back({{"pair", verdict}});
    return verdict["livePhoto"].get<bool>();
}

std::string text(const Description& all) {
    std::string out;
    for (const auto& description : all) {
        // The pair entry has no top-level "kind", and a const lookup of a missing key is not
        // allowed, hence contains() first.
        if (description.contains("kind") && description["kind"] == "boxes") {
            appendBoxText(description, out);
        } else {
            appendDescriptionText(description, 0, out);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

int inspectCommand(const std::vector<std::string>& args) {
    if (asksForHelp(args)) {
        std::fputs(kInspectUsage, stdout);
        return kExitOk;
    }
    auto parsed = parseInspectOptions(args);
    if (const auto* problem = std::get_if<InspectUsageProblem>(&parsed)) {
        return usageError("inspect", problem->problem, kInspectShortUsage);
    }
    const auto& options = std::get<InspectOptions>(parsed);
    int exitCode = kExitOk;
    Description all = Description::array();
    std::map<std::string, std::string> pathByKind;
    for (const auto& path : options.files) {
        // Starts as a failure, so a job that ends before assigning it is reported as one.
        Result<Description> description = Error();
        (void)runAsJob(path, [&] {
            description = options.boxes ? describeBoxes(path) : describeFile(path);
            return kExitOk;
        });
        if (!description) {
            std::fprintf(stderr, "korvane inspect: %s: %s\n", path.c_str(),
                         description.error().localizedDescription().c_str());
            exitCode = kExitBadInput;
            continue;
        }
        pathByKind[(*description)["kind"].get<std::string>()] = path;
        all.push_back(*description);
    }
    // A verdict needs both files described, so this cannot overwrite kExitBadInput.
    if (!addPairVerdict(pathByKind, options.files.size(), all)) {
        exitCode = kExitFailure;
    }
    if (options.json) {
        std::printf("%s\n", all.dump(2).c_str());
    } else {
        std::fputs(text(all).c_str(), stdout);
    }
    return exitCode;
}

}  // namespace korvane::cli
