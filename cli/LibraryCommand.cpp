#include "cli/LibraryCommand.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "platform/photos/PhotoLibrary.h"

namespace korvane::cli {

namespace {

constexpr const char* kLibraryShortUsage = "usage: korvane library list [--json]\n";

constexpr const char* kLibraryHelp =
    "usage: korvane library list [--json]\n"
    "\n"
    "Lists the Live Photos in the photo library folder (KORVANE_LIBRARY, default ~/Pictures/Korvane):\n"
    "name, creation time, content identifier and files.\n"
    "  --json   print one JSON object: the folder and its assets\n";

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

std::string isoTime(std::int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

nlohmann::ordered_json describe(const AssetRecord& asset) {
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    for (const auto& resource : asset.resources) {
        resources.push_back({{"type", resourceTypeName(resource.type)},
                             {"file", resource.fileName},
                             {"originalFilename", resource.originalFilename}});
    }
    return {{"name", asset.baseName},
            {"localIdentifier", asset.localIdentifier},
            {"created", isoTime(asset.creationTime)},
            {"contentIdentifier", asset.contentIdentifier ? nlohmann::ordered_json(*asset.contentIdentifier)
                                                          : nlohmann::ordered_json(nullptr)},
            {"resources", resources}};
}

int list(bool json) {
    PhotoLibrary& library = PhotoLibrary::shared();
    auto assets = library.fetchAssets();
    if (!assets) {
        std::fprintf(stderr, "korvane: %s: %s\n", library.folder().path().c_str(),
                     assets.error().localizedDescription().c_str());
        return kExitFailure;
    }
    if (json) {
        nlohmann::ordered_json listed = nlohmann::ordered_json::array();
        for (const auto& asset : *assets)
            listed.push_back(describe(asset));
        nlohmann::ordered_json out = {{"folder", library.folder().path()}, {"assets", listed}};
        std::printf("%s\n", out.dump(2).c_str());
        return kExitOk;
    }
    std::printf("%s: %zu asset%s\n", library.folder().path().c_str(), assets->size(),
                assets->size() == 1 ? "" : "s");
    for (const auto& asset : *assets) {
        std::printf("%s  %s  %s", asset.baseName.c_str(), isoTime(asset.creationTime).c_str(),
                    asset.contentIdentifier ? asset.contentIdentifier->c_str() : "-");
        for (const auto& resource : asset.resources)
            std::printf("  %s", resource.fileName.c_str());
        std::printf("\n");
    }
    return kExitOk;
}

}  // namespace

int libraryCommand(const std::vector<std::string>& args) {
    if (asksForHelp(args)) {
        std::fputs(kLibraryHelp, stdout);
        return kExitOk;
    }
    if (args.empty())
        return usageError("library", "library needs a subcommand: list", kLibraryShortUsage);
    if (args[0] != "list")
        return usageError("library", "unknown subcommand " + args[0], kLibraryShortUsage);
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--json")
            return usageError("library", "unknown option " + args[i], kLibraryShortUsage);
        json = true;
    }
    return list(json);
}

}  // namespace korvane::cli
