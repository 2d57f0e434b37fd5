/*
 * Builds an ordered list of resource folders, then finds a resource by trying each folder in turn.
 * The main bundle's list is made once, on first use, so later changes to the environment don't
 * reach it, while the files themselves are looked up on each call.
 */
#include "platform/base/Bundle.h"

#include <cstdlib>
#include <filesystem>

#include "platform/base/FileManager.h"

namespace korvane {

namespace {

std::vector<std::string> defaultSearchDirectories() {
    std::vector<std::string> directories;
    if (const char* configured = std::getenv("KORVANE_RESOURCES"); configured && *configured) {
        directories.emplace_back(configured);
    }
    std::error_code ec;
    // The link names the running binary. For /opt/k/bin/korvane the two parent_path() calls leave
    // /opt/k; if the link can't be read, this folder is left out.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        directories.push_back((executable.parent_path().parent_path() / "share/korvane/resources").string());
    }
#ifdef KORVANE_SOURCE_RESOURCES_DIR
    directories.emplace_back(KORVANE_SOURCE_RESOURCES_DIR);
#endif
    return directories;
}

}  // namespace

const Bundle& Bundle::main() {
    // Never destroyed: see platform/dispatch/DispatchQueue.h.
    static const auto* bundle = new Bundle(defaultSearchDirectories());
    return *bundle;
}

Bundle::Bundle(std::vector<std::string> searchDirectories)
    : m_searchDirectories(std::move(searchDirectories)) {}

std::optional<Url> Bundle::urlForResource(const std::string& name, const std::string& extension,
                                          const std::string& subdirectory) const {
    // Empty parts add no separator: "a", "mov" and "s" give "s/a.mov".
    const std::string fileName = (subdirectory.empty() ? "" : subdirectory + "/") +
                                 (extension.empty() ? name : name + "." + extension);
    for (const auto& directory : m_searchDirectories) {
        const std::string candidate = directory + "/" + fileName;
        if (FileManager::fileExistsAtPath(candidate) && !FileManager::isDirectoryAtPath(candidate)) {
            return Url::fileURLWithPath(candidate);
        }
    }
    return std::nullopt;
}

}  // namespace korvane
