/*
 * Lays out three directories under one root, makes them and clears them. With a WorkingFolder
 * behind it, making the directories also creates and locks that folder, and clearing them also
 * sweeps abandoned folders beside it; over a plain root both steps are skipped. The constructors
 * only compute paths, so the directories have to be made before anything is written. Only
 * makeDirectories() returns a failure; the other operations print theirs.
 */
#include "shell/FileSystem.h"

#include "platform/base/Console.h"
#include "platform/base/Directories.h"
#include "platform/base/FileManager.h"

namespace korvane {

FileSystem& FileSystem::shared() {
    // Never destroyed: see DispatchQueue.h. The folder's lock lasts as long as the process.
    static auto* fileSystem = new FileSystem(
        std::make_shared<WorkingFolder>(Directories::cacheDirectory().appendingPathComponent("work")));
    return *fileSystem;
}

FileSystem::FileSystem(Url root)
    : m_tempURL(root.appendingPathComponent("tmp")),
      m_outputsURL(root.appendingPathComponent("outputs")),
      m_documentsURL(root.appendingPathComponent("Documents")) {}

// The paths are taken from `folder` before it is moved into m_folder, so it must not be null.
FileSystem::FileSystem(std::shared_ptr<WorkingFolder> folder) : FileSystem(folder->url()) {
    m_folder = std::move(folder);
}

Status FileSystem::makeDirectories() const {
    // The folder is made and locked before anything goes inside it. A repeated call is harmless,
    // since create() returns at once while it holds its lock.
    if (m_folder) {
        if (Status made = m_folder->create(); !made) {
            return made;
        }
    }
    for (const Url& directory : {m_tempURL, m_outputsURL, m_documentsURL}) {
        if (Status made = FileManager::createDirectory(directory, true); !made) {
            return made;
        }
    }
    return {};
}

void FileSystem::createDirectoriesIfNeeded() const {
    if (Status made = makeDirectories(); !made) {
        consoleLog(made.error().localizedDescription());
    }
}

void FileSystem::deleteAllFiles() const {
    for (const Url& directory : {m_tempURL, m_outputsURL, m_documentsURL}) {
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
    // Our own folder survives this sweep because m_folder holds its lock once created.
    if (m_folder) {
        WorkingFolder::removeAbandoned(m_folder->parent());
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
