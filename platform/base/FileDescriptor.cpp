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

Result<std::size_t> FileDescriptor::readFully(void* into, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failure(errno, "cannot read");
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<std::size_t> FileDescriptor::readFullyAt(std::uint64_t offset, void* into, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failure(errno, "cannot read");
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Status FileDescriptor::writeFully(const void* data, std::size_t size) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failure(errno, "cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status FileDescriptor::writeFullyAt(std::uint64_t offset, const void* data, std::size_t size) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failure(errno, "cannot write");
        }
        done += static_cast<std::size_t>(n);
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
