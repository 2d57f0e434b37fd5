// The two working directories that conversions write into, under the user's cache directory:
// temporary files and outputs. Emptied at every launch. Application shell; safe from any thread.
#pragma once

#include "platform/base/Url.h"

namespace korvane {

class FileSystem {
public:
    // Made on first use over Directories::cacheDirectory().
    static FileSystem& shared();

    explicit FileSystem(Url root);

    const Url& tempURL() const { return m_tempURL; }
    const Url& outputsURL() const { return m_outputsURL; }

    // Both directories exist afterwards. Problems go to the console; nothing is returned.
    void createDirectoriesIfNeeded() const;
    // Removes everything inside both directories; the directories stay.
    void deleteAllFiles() const;
    // Removes the file if it exists; a missing file is fine.
    void deleteFile(const Url& url) const;

private:
    Url m_tempURL;
    Url m_outputsURL;
};

}  // namespace korvane
