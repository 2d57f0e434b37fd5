#include "shell/WorkingFolder.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/base/Uuid.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRandomLength = 8;

// "<pid>-<8 upper-case hexadecimal digits>": the names WorkingFolder gives; nothing else in the
// parent folder is a working folder.
bool isWorkingFolderName(std::string_view name) {
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() != dash + 1 + kRandomLength) {
        return false;
    }
    return name.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos &&
           name.substr(dash + 1).find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

// Creating and removing folders take turns through a lock on the parent: a folder is made and
// locked in one step as far as a remover can see, so a fresh folder is never taken for an abandoned
// one. A parent that cannot be locked (a file system without locks) does without.
FileDescriptor lockParent(const Url& parent) {
    auto folder = FileDescriptor::openDirectory(parent.path());
    if (!folder) {
        return {};
    }
    if (Status locked = folder->lockExclusive(); !locked) {
        consoleLog(locked.error().localizedDescription());
    }
    return std::move(*folder);
}

}  // namespace

WorkingFolder::WorkingFolder(Url parent)
    : m_parent(std::move(parent)),
      m_url(m_parent.appendingPathComponent(std::to_string(::getpid()) + "-" +
                                            Uuid::random().uuidString().substr(0, kRandomLength))) {}

Status WorkingFolder::create() {
    std::lock_guard guard(m_mutex);
    if (m_lock.isOpen()) {
        return {};
    }
    if (Status made = FileManager::createDirectory(m_parent, true); !made) {
        return made;
    }
    FileDescriptor parentLock = lockParent(m_parent);
    if (Status made = FileManager::createDirectory(m_url, false); !made) {
        return made;
    }
    auto folder = FileDescriptor::openDirectory(m_url.path());
    if (!folder) {
        return folder.error();
    }
    if (auto locked = folder->tryLockExclusive(); !locked) {
        consoleLog(locked.error().localizedDescription());
    }
    m_lock = std::move(*folder);
    return {};
}

void WorkingFolder::remove() {
    std::lock_guard guard(m_mutex);
    std::error_code error;
    fs::remove_all(m_url.path(), error);
    if (error) {
        consoleLog("cannot remove " + m_url.path() + ": " + error.message());
    }
    (void)m_lock.close();
}

void WorkingFolder::removeAbandoned(const Url& parent) {
    FileDescriptor parentLock = lockParent(parent);
    auto names = FileManager::contentsOfDirectory(parent);
    if (!names) {
        return;  // no parent folder: nothing was ever left in it
    }
    for (const auto& name : *names) {
        const Url folder = parent.appendingPathComponent(name);
        std::error_code error;
        if (!isWorkingFolderName(name) || !fs::is_directory(fs::symlink_status(folder.path(), error))) {
            continue;
        }
        auto lock = FileDescriptor::openDirectory(folder.path());
        auto taken = lock ? lock->tryLockExclusive() : Result<bool>(false);
        if (!taken || !*taken) {
            continue;  // its owner still runs, or nobody can tell
        }
        fs::remove_all(folder.path(), error);
        if (error) {
            consoleLog("cannot remove " + folder.path() + ": " + error.message());
        }
    }
}

}  // namespace korvane
