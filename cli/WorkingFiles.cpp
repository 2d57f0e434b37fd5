#include "cli/WorkingFiles.h"

#include "cli/Interruption.h"
#include "platform/base/Directories.h"
#include "shell/FileSystem.h"

namespace korvane::cli {

namespace {

// The documents folder holds the wallpaper conversion's stage files under fixed names; a file an
// earlier run wrote there and this one did not is not this run's to remove.
void removeDocumentsWrittenSince(std::filesystem::file_time_type began) {
    std::error_code error;
    const std::filesystem::path documents = Directories::documentsDirectory().path();
    for (const auto& entry : std::filesystem::directory_iterator(documents, error)) {
        std::error_code entryError;
        if (entry.is_regular_file(entryError) && entry.last_write_time(entryError) >= began && !entryError)
            std::filesystem::remove(entry.path(), entryError);
    }
}

// File times come from a coarse clock that can lag the one read here by a tick.
constexpr std::chrono::seconds kFileClockSlack{2};

}  // namespace

WorkingFiles::WorkingFiles() : m_began(std::filesystem::file_time_type::clock::now() - kFileClockSlack) {
    FileSystem::shared().createDirectoriesIfNeeded();
    FileSystem::shared().deleteAllFiles();
    Interruption::setWorkingFilesCleanup([began = m_began] {
        FileSystem::shared().deleteAllFiles();
        removeDocumentsWrittenSince(began);
    });
}

WorkingFiles::~WorkingFiles() {
    // Cleared only afterwards, so that an interruption meanwhile still finishes the job.
    removeAll();
    Interruption::setWorkingFilesCleanup({});
}

void WorkingFiles::removeAll() const {
    FileSystem::shared().deleteAllFiles();
    removeDocumentsWrittenSince(m_began);
}

}  // namespace korvane::cli
