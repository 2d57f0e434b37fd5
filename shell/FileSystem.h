// The working directories that conversions write into: temporary files, outputs, and the fixed-name
// files of the wallpaper path (its "Documents"). The process's own set lies in a working folder of
// its own under the user's cache directory (see WorkingFolder), so that the application and any
// number of korvane runs convert side by side, and a start clears only what a run that is gone
// left. Application shell; safe from any thread.
#pragma once

#include <memory>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "shell/WorkingFolder.h"

namespace korvane {

class FileSystem {
public:
    // This process's directories, in a working folder of its own under
    // Directories::cacheDirectory()/work, named on first use and made by createDirectoriesIfNeeded().
    static FileSystem& shared();

    // The directories inside `root`, a folder the caller looks after.
    explicit FileSystem(Url root);
    // The directories inside `folder`, which they share the life of: made with it, and when they
    // are emptied the folders beside it that lost their owners go too.
    explicit FileSystem(std::shared_ptr<WorkingFolder> folder);

    const Url& tempURL() const { return m_tempURL; }
    const Url& outputsURL() const { return m_outputsURL; }
    // Where the wallpaper path keeps its stage files under fixed names.
    const Url& documentsURL() const { return m_documentsURL; }
    // The working folder the directories lie in; none for a FileSystem over a plain root.
    const std::shared_ptr<WorkingFolder>& workingFolder() const { return m_folder; }

    // The directories exist afterwards (the working folder too, locked), or the cause.
    Status makeDirectories() const;
    // The same, with a problem said on the console; nothing is returned.
    void createDirectoriesIfNeeded() const;
    // Removes everything inside the directories (which stay), and the working folders beside this
    // one whose owners are gone; never a folder of an owner that still runs.
    void deleteAllFiles() const;
    // Removes the file if it exists; a missing file is fine.
    void deleteFile(const Url& url) const;

private:
    std::shared_ptr<WorkingFolder> m_folder;
    Url m_tempURL;
    Url m_outputsURL;
    Url m_documentsURL;
};

}  // namespace korvane
