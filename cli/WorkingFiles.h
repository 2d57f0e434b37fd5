// The working files of one korvane run: the process's own working folder (FileSystem::shared()'s,
// see WorkingFolder), which holds everything the engine writes on the way (the cache's temporary
// and output files, the wallpaper path's documents). Made when the run starts and removed when it
// ends, however it ends, so that no intermediates pile up; folders that killed runs left are
// removed on the way, never those of runs or an application that still convert. Front end (cli/).
#pragma once

#include <memory>

#include "platform/base/Error.h"

namespace korvane::cli {

class WorkingFiles {
public:
    // Makes the run's working folder, removes those whose owners are gone, and hands the removal
    // of this one to Interruption for as long as the object lives. Fails with the cause when the
    // folder cannot be made.
    static Result<std::unique_ptr<WorkingFiles>> make();
    // Removes the run's working folder.
    ~WorkingFiles();
    WorkingFiles(const WorkingFiles&) = delete;
    WorkingFiles& operator=(const WorkingFiles&) = delete;

private:
    WorkingFiles() = default;
};

}  // namespace korvane::cli
