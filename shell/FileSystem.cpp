#include "shell/FileSystem.h"

#include "platform/base/Console.h"
#include "platform/base/Directories.h"
#include "platform/base/FileManager.h"

namespace korvane {

FileSystem& FileSystem::shared() {
    static auto* fileSystem =
        new FileSystem(Directories::cacheDirectory());  // never destroyed: see DispatchQueue.h
    return *fileSystem;
}

FileSystem::FileSystem(Url root)
    : m_tempURL(root.appendingPathComponent("tmp")), m_outputsURL(root.appendingPathComponent("outputs")) {}

void FileSystem::createDirectoriesIfNeeded() const {
    for (const Url& directory : {m_tempURL, m_outputsURL}) {
        if (Status status = FileManager::createDirectory(directory, true); !status) {
            consoleLog(status.error().localizedDescription());
        }
    }
}

void FileSystem::deleteAllFiles() const {
    for (const Url& directory : {m_tempURL, m_outputsURL}) {
        auto names = FileManager::contentsOfDirectory(directory);
        if (!names) {
            continue;  // a directory that is not there holds nothing to delete
        }
        for (const auto& name : *names) {
            if (Status status = FileManager::removeItem(directory.appendingPathComponent(name)); !status) {
                consoleLog(status.error().localizedDescription());
            }
        }
    }
}

void FileSystem::deleteFile(const Url& url) const {
    if (!FileManager::fileExistsAtPath(url.path())) {
        return;
    }
    if (Status status = FileManager::removeItem(url); !status) {
        consoleLog(status.error().localizedDescription());
    }
}

}  // namespace korvane
