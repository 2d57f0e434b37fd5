/*
 * Checks the words of the command line in full, then hands over to one function per subcommand, so
 * a usage error is answered before the photo library is asked for anything. Each of these
 * functions works on the shared PhotoLibrary, prints its result to standard output and returns an
 * exit code. Errors from the library go through libraryFailure, which picks the code, and the JSON
 * of both list and show is built by describe.
 */
#include "cli/LibraryCommand.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "cli/Commands.h"
#include "platform/base/FileManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/PhotosError.h"

namespace korvane::cli {

namespace {

// Shown with usage errors. The same four lines open kLibraryHelp, so a change to a subcommand or
// its options has to be made in both.
constexpr const char* kLibraryShortUsage =
    "usage: korvane library list [--json]\n"
    "       korvane library show ID [--json]\n"
    "       korvane library check\n"
    "       korvane library remove ID\n";

constexpr const char* kLibraryHelp =
    "usage: korvane library list [--json]\n"
    "       korvane library show ID [--json]\n"
    "       korvane library check\n"
    "       korvane library remove ID\n"
    "\n"
    "The photo library folder (KORVANE_LIBRARY, default ~/Pictures/Korvane) and its catalog.\n"
    "  list     every asset: name, status, creation time, content identifier and files; the status is\n"
    "           ok, missing (a file is gone) or damaged (a file's size or modification time is not\n"
    "           the saved one)\n"
    "  show     one asset (ID: its name, IMG_0001, or its local identifier) and its files\n"
    "  check    forgets assets whose files are missing, renews changed files that still make a Live\n"
    "           Photo, and adds still + movie pairs with one base name and one content identifier\n"
    "           found in the folder; prints what it did\n"
    "  remove   deletes an asset's files and its catalog entry together\n"
    "  --json   print one JSON object\n";

// The switch has no default, so a compiler can warn when a status is added without a name. The
// return after it covers a value outside the enumeration. Text and JSON output share these words.
const char* statusName(AssetStatus status) {
    switch (status) {
        case AssetStatus::Ok:
            return "ok";
        case AssetStatus::Missing:
            return "missing";
        case AssetStatus::Damaged:
            return "damaged";
    }
    return "damaged";
}

// Unlike statusName, this folds every type without a case of its own into "other", so a new
// resource type prints that until it gets a case.
const char* resourceTypeName(AssetResourceType type) {
    switch (type) {
        case AssetResourceType::Photo:
            return "photo";
        case AssetResourceType::PairedVideo:
            return "paired video";
        case AssetResourceType::Video:
            return "video";
        default:
            return "other";
    }
}

// Seconds since the Unix epoch as UTC, whatever the local time zone: 0 gives 1970-01-01T00:00:00Z.
// A four-digit year takes 20 characters and the terminator, well within the buffer.
std::string isoTime(std::int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The ordered JSON type keeps keys in the order they are added, so the output order is the order
// written here. An absent content identifier or an empty problem becomes null instead of dropping
// its key, so a reader of the JSON finds the same keys on every asset. Only the path and size of a
// resource depend on withFiles.
nlohmann::ordered_json describe(const CheckedAsset& asset, bool withFiles, const PhotoLibrary& library) {
    const AssetRecord& record = asset.record;
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    for (const auto& resource : record.resources) {
        nlohmann::ordered_json entry = {{"type", resourceTypeName(resource.type)},
                                        {"file", resource.fileName},
                                        {"originalFilename", resource.originalFilename}};
        if (withFiles) {
            entry["path"] = library.folder().appendingPathComponent(resource.fileName).path();
            // Both arms are wrapped in the JSON type because a conditional expression needs one
            // common type; a size that is not known becomes null.
            entry["size"] =
                resource.size ? nlohmann::ordered_json(*resource.size) : nlohmann::ordered_json(nullptr);
        }
        resources.push_back(entry);
    }
    return {{"name", record.baseName},
            {"localIdentifier", record.localIdentifier},
            {"created", isoTime(record.creationTime)},
            {"contentIdentifier", record.contentIdentifier ? nlohmann::ordered_json(*record.contentIdentifier)
                                                           : nlohmann::ordered_json(nullptr)},
            {"status", statusName(asset.status)},
            {"problem",
             asset.problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(asset.problem)},
            {"resources", resources}};
}

// A failure of the library itself names the folder; an unknown asset is a bad input.
int libraryFailure(const PhotoLibrary& library, const Error& error) {
    // The domain is compared along with the code, because the same number can mean something else
    // in another domain.
    const bool unknown =
        error.domain() == kPhotosErrorDomain && error.code() == static_cast<int>(PhotosErrorCode::notFound);
    return fail(unknown ? kExitBadInput : kExitFailure, library.folder().path(),
                error.localizedDescription());
}

int list(bool json) {
    PhotoLibrary& library = PhotoLibrary::shared();
    auto assets = library.fetchCheckedAssets();
    if (!assets) {
        return libraryFailure(library, assets.error());
    }
    // The JSON branch comes before the folder test below, so once the fetch has succeeded a script
    // gets an object with "folder" and "assets" even where the folder does not exist.
    if (json) {
        nlohmann::ordered_json listed = nlohmann::ordered_json::array();
        for (const auto& asset : *assets)
            listed.push_back(describe(asset, false, library));
        nlohmann::ordered_json out = {{"folder", library.folder().path()}, {"assets", listed}};
        std::printf("%s\n", out.dump(2).c_str());
        return kExitOk;
    }
    // A folder that is not there has nothing to list, not even a count.
    if (!FileManager::isDirectoryAtPath(library.folder().path())) {
        return kExitOk;
    }
    // The plural follows the count: "0 assets", "1 asset", "2 assets".
    std::printf("%s: %zu asset%s\n", library.folder().path().c_str(), assets->size(),
                assets->size() == 1 ? "" : "s");
    for (const auto& asset : *assets) {
        const AssetRecord& record = asset.record;
        // A "-" holds the place of an absent content identifier, so the file names, whose number
        // varies, start after the fourth column on every line.
        std::printf("%s  %s  %s  %s", record.baseName.c_str(), statusName(asset.status),
                    isoTime(record.creationTime).c_str(),
                    record.contentIdentifier ? record.contentIdentifier->c_str() : "-");
        for (const auto& resource : record.resources)
            std::printf("  %s", resource.fileName.c_str());
        std::printf("\n");
    }
    return kExitOk;
}

int show(const std::string& identifier, bool json) {
    PhotoLibrary& library = PhotoLibrary::shared();
    // An asset that is found but missing files or damaged is not a failure here: its status is
    // printed and the exit code is still kExitOk.
    auto asset = library.fetchAsset(identifier);
    if (!asset) {
        return libraryFailure(library, asset.error());
    }
    if (json) {
        std::printf("%s\n", describe(*asset, true, library).dump(2).c_str());
        return kExitOk;
    }
    const AssetRecord& record = asset->record;
    std::printf("name: %s\n", record.baseName.c_str());
    std::printf("local identifier: %s\n", record.localIdentifier.c_str());
    std::printf("created: %s\n", isoTime(record.creationTime).c_str());
    std::printf("content identifier: %s\n",
                record.contentIdentifier ? record.contentIdentifier->c_str() : "-");
    // The problem follows the status after a colon only when there is one, so an asset without a
    // problem reads just "status: ok".
    std::printf("status: %s%s%s\n", statusName(asset->status), asset->problem.empty() ? "" : ": ",
                asset->problem.c_str());
    for (const auto& resource : record.resources) {
        std::printf("%s: %s (original name %s", resourceTypeName(resource.type),
                    library.folder().appendingPathComponent(resource.fileName).path().c_str(),
                    resource.originalFilename.c_str());
        if (resource.size)
            std::printf(", %lld bytes", static_cast<long long>(*resource.size));
        std::printf(")\n");
    }
    return kExitOk;
}

int check() {
    PhotoLibrary& library = PhotoLibrary::shared();
    auto repair = library.checkAndRepair();
    if (!repair) {
        return libraryFailure(library, repair.error());
    }
    // Pairs each verb with a pointer to its list, so no list is copied; `repair` has to outlive
    // the loop. Lines come out grouped by verb in this order, and nothing is printed when all five
    // lists are empty. Damaged and refused entries do not change the exit code.
    const std::pair<const char*, const std::vector<LibraryRepair::Entry>*> sections[] = {
        {"forgot", &repair->forgotten},
        {"renewed", &repair->renewed},
        {"damaged", &repair->damaged},
        {"adopted", &repair->adopted},
        {"refused", &repair->refused}};
    for (const auto& [verb, entries] : sections) {
        for (const auto& entry : *entries)
            std::printf("%s %s: %s\n", verb, entry.name.c_str(), entry.detail.c_str());
    }
    return kExitOk;
}

int remove(const std::string& identifier) {
    PhotoLibrary& library = PhotoLibrary::shared();
    if (Status removed = library.removeAsset(identifier); !removed) {
        return libraryFailure(library, removed.error());
    }
    // Echoes the ID as it was typed, which may be the name or the local identifier.
    std::printf("removed %s\n", identifier.c_str());
    return kExitOk;
}

}  // namespace

int libraryCommand(const std::vector<std::string>& args) {
    if (asksForHelp(args)) {
        std::fputs(kLibraryHelp, stdout);
        return kExitOk;
    }
    // Has to come before args[0] is read.
    if (args.empty())
        return usageError("library", "library needs a subcommand: list, show, check or remove",
                          kLibraryShortUsage);
    const std::string& subcommand = args[0];
    // These two flags drive the rest of the parsing: list takes only --json, remove only an ID,
    // show both, and check neither, which is why check is named separately below.
    const bool takesIdentifier = subcommand == "show" || subcommand == "remove";
    const bool takesJson = subcommand == "list" || subcommand == "show";
    if (!takesIdentifier && !takesJson && subcommand != "check")
        return usageError("library", "unknown subcommand " + subcommand, kLibraryShortUsage);
    bool json = false;
    std::optional<std::string> identifier;
    // --json and the ID may come in either order. Whatever the subcommand does not take ends the
    // parse: "check --json" gives "unknown option --json", and "show IMG_0001 IMG_0002" gives
    // "unexpected argument IMG_0002". An empty word is refused too and never becomes an ID.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (takesJson && args[i] == "--json") {
            json = true;
        } else if (takesIdentifier && !identifier && !args[i].empty() && args[i][0] != '-') {
            identifier = args[i];
        } else {
            return usageError(
                "library",
                (args[i].rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + args[i],
                kLibraryShortUsage);
        }
    }
    // Known only after the loop, since "show --json" has a word after the subcommand but no ID.
    if (takesIdentifier && !identifier)
        return usageError("library", "library " + subcommand + " needs an asset ID", kLibraryShortUsage);
    if (subcommand == "list")
        return list(json);
    if (subcommand == "show")
        return show(*identifier, json);
    if (subcommand == "check")
        return check();
    // Only "remove" can get this far, as other words were refused above, and its ID is known to be
    // present.
    return remove(*identifier);
}

}  // namespace korvane::cli
