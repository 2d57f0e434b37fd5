#include "platform/base/FileDescriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvane {

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) {
        ::close(m_fd);  // nobody is left to hear a failure; close() is there for callers who care
    }
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Result<FileDescriptor> FileDescriptor::open(const std::string& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return posixError(errno, "cannot open " + path);
    }
    return FileDescriptor(fd, path);
}

Result<FileDescriptor> FileDescriptor::openDirectory(const std::string& path) {
    return open(path, O_RDONLY | O_DIRECTORY);
}

Error FileDescriptor::failure(int errnoValue, const char* doing) const {
    return posixError(errnoValue, std::string(doing) + " " + m_path);
}

namespace {

struct Transfer {
    std::size_t done = 0;
    int error = 0;  // errno of the call that failed; 0 when none did
};

// Repeats `call(done)`, one read(2) or write(2) of the bytes from `done` on, until `size` bytes have
// moved, a call fails or one moves nothing (the end of a file being read). Interrupted calls are
// simply made again.
template <typename Call>
Transfer transferFully(std::size_t size, Call call) {
    Transfer transfer;
    while (transfer.done < size) {
        const ssize_t n = call(transfer.done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            transfer.error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        transfer.done += static_cast<std::size_t>(n);
    }
    return transfer;
}

}  // namespace

Result<std::size_t> FileDescriptor::readFully(void* into, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(into);
    const Transfer read =
        transferFully(size, [&](std::size_t done) { return ::read(m_fd, bytes + done, size - done); });
    if (read.error != 0) {
        return failure(read.error, "cannot read");
    }
    return read.done;
}

Result<std::size_t> FileDescriptor::readFullyAt(std::uint64_t offset, void* into, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(into);
    const Transfer read = transferFully(size, [&](std::size_t done) {
        return ::pread(m_fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    });
    if (read.error != 0) {
        return failure(read.error, "cannot read");
    }
    return read.done;
}

Status FileDescriptor::writeFully(const void* data, std::size_t size) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const Transfer written =
        transferFully(size, [&](std::size_t done) { return ::write(m_fd, bytes + done, size - done); });
    return writeOutcome(written.error, written.done == size);
}

Status FileDescriptor::writeFullyAt(std::uint64_t offset, const void* data, std::size_t size) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const Transfer written = transferFully(size, [&](std::size_t done) {
        return ::pwrite(m_fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    });
    return writeOutcome(written.error, written.done == size);
}

// A write that moved nothing without an error would repeat forever; it is an I/O failure instead.
Status FileDescriptor::writeOutcome(int errnoValue, bool complete) const {
    if (errnoValue != 0) {
        return failure(errnoValue, "cannot write");
    }
    if (!complete) {
        return failure(EIO, "cannot write");
    }
    return {};
}

Status FileDescriptor::sync() const {
    if (::fsync(m_fd) != 0) {
        return failure(errno, "cannot flush");
    }
    return {};
}

Status FileDescriptor::lockExclusive() const {
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return failure(errno, "cannot lock");
        }
    }
    return {};
}

Result<bool> FileDescriptor::tryLockExclusive() const {
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            return failure(errno, "cannot lock");
        }
    }
    return true;
}

Status FileDescriptor::close() {
    const int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        // After EINTR Linux has closed the descriptor already; retrying could close a stranger's.
        return failure(errno, "cannot close");
    }
    return {};
}

Status syncDirectory(const std::string& path) {
    auto directory = FileDescriptor::openDirectory(path);
    if (!directory) {
        return directory.error();
    }
    return directory->sync();
}

}  // namespace korvane
