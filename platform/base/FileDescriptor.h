// The one owner of a POSIX file descriptor: whole reads and writes (interrupted and short transfers
// retried here, once for the whole system), flushing, an exclusive lock between processes, and
// flushing a folder so that a rename into it survives a power cut. platform/base.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/Error.h"

namespace korvane {

// Owns one descriptor and closes it on destruction; movable, not copyable. Errors are POSIX errors
// (NSPOSIXErrorDomain, errno as code) whose text names the path and strerror's reason. An object is
// used from one thread at a time; different objects are independent.
class FileDescriptor {
public:
    FileDescriptor() = default;
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // open(2) of `path` with `flags` (O_CLOEXEC is always added); `mode` applies when creating.
    static Result<FileDescriptor> open(const std::string& path, int flags, mode_t mode = 0644);
    // A folder opened for flushing it.
    static Result<FileDescriptor> openDirectory(const std::string& path);

    bool isOpen() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    const std::string& path() const { return m_path; }

    // Reads at the current offset until `size` bytes or the end of the file; the count read, which
    // is less than `size` only at the end.
    Result<std::size_t> readFully(void* into, std::size_t size) const;
    // The same at `offset`, leaving the current offset alone.
    Result<std::size_t> readFullyAt(std::uint64_t offset, void* into, std::size_t size) const;
    // Writes all `size` bytes at the current offset, or fails.
    Status writeFully(const void* data, std::size_t size) const;
    // Writes all `size` bytes at `offset`, leaving the current offset alone, or fails.
    Status writeFullyAt(std::uint64_t offset, const void* data, std::size_t size) const;
    // fsync(2): the data and the size reach the disk.
    Status sync() const;

    // Waits until this descriptor holds the exclusive lock on its file. The lock belongs to the
    // open file, so it lasts until close, and another open of the same file in this process waits too.
    Status lockExclusive() const;
    // Takes the exclusive lock if nobody holds it: true when taken, false when someone else has it.
    Result<bool> tryLockExclusive() const;

    // Closes now and says whether close(2) reported a failure (a late write error on some file
    // systems); the descriptor is gone either way.
    Status close();

private:
    FileDescriptor(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    Error failure(int errnoValue, const char* doing) const;
    Status writeOutcome(int errnoValue, bool complete) const;

    int m_fd = -1;
    std::string m_path;
};

// Flushes the folder `path` itself, so that names just created, renamed or removed in it are on disk.
Status syncDirectory(const std::string& path);

}  // namespace korvane
