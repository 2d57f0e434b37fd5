// The working files of one conversion: what the engine writes in the cache's temporary and output
// folders and, on the wallpaper path, in the app's documents folder. A korvane run removes them
// when it ends, however it ends, so that no intermediates pile up in the cache. Front end (cli/).
#pragma once

#include <chrono>
#include <filesystem>

namespace korvane::cli {

class WorkingFiles {
public:
    // Clears what a killed earlier run left in the cache folders and makes them. Only while holding
    // the conversion lock: no other run can be using them then. Also hands the clean-up to
    // Interruption for as long as the object lives.
    WorkingFiles();
    // Removes this run's working files.
    ~WorkingFiles();
    WorkingFiles(const WorkingFiles&) = delete;
    WorkingFiles& operator=(const WorkingFiles&) = delete;

private:
    // Everything in the cache folders, and the documents this run wrote (changed since it began).
    void removeAll() const;

    std::filesystem::file_time_type m_began;
};

}  // namespace korvane::cli
