// A folder of working files that belongs to one owner (a korvane run, the application) while the
// owner lives: `<parent>/<pid>-<random>`, so that conversions of different processes never meet in
// one folder, and an owner cleaning up never touches another's files. The owner holds a lock on
// the folder (flock on the folder itself): the kernel lets go of it however the owner ends, a kill
// included, and a reused process id cannot fake it, so a folder whose lock can be taken has lost
// its owner and anyone may remove it. Application shell; safe from any thread.
#pragma once

#include <mutex>

#include "platform/base/Error.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/Url.h"

namespace korvane {

class WorkingFolder {
public:
    // A folder of this process under `parent`, named now and made by create().
    explicit WorkingFolder(Url parent);
    // Lets go of the lock; the folder stays until remove() or until the next removeAbandoned().
    ~WorkingFolder() = default;
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const Url& url() const { return m_url; }
    const Url& parent() const { return m_parent; }

    // Makes the folder (and `parent`) and takes its lock, unless already done. A file system that
    // cannot lock leaves the folder unlocked, which others then never remove. Fails with the cause
    // when the folder cannot be made.
    Status create();
    // Removes the folder with everything in it and lets go of the lock; create() makes it afresh.
    void remove();

    // Removes every folder under `parent` whose owner is gone; the folders of live owners stay.
    // Anything else in `parent` is left alone. Problems go to the console.
    static void removeAbandoned(const Url& parent);

private:
    Url m_parent;
    Url m_url;
    std::mutex m_mutex;
    FileDescriptor m_lock;
};

}  // namespace korvane
