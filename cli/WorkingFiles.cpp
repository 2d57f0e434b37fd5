#include "cli/WorkingFiles.h"

#include "cli/Interruption.h"
#include "shell/FileSystem.h"

namespace korvane::cli {

Result<std::unique_ptr<WorkingFiles>> WorkingFiles::make() {
    const FileSystem& files = FileSystem::shared();
    if (Status made = files.makeDirectories(); !made) {
        return made.error();
    }
    files.deleteAllFiles();
    Interruption::setWorkingFilesCleanup([folder = files.workingFolder()] { folder->remove(); });
    return std::unique_ptr<WorkingFiles>(new WorkingFiles());
}

WorkingFiles::~WorkingFiles() {
    // Cleared only afterwards, so that an interruption meanwhile still finishes the job.
    FileSystem::shared().workingFolder()->remove();
    Interruption::setWorkingFilesCleanup({});
}

}  // namespace korvane::cli
