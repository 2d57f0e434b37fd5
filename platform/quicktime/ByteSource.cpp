/*
 * Serves byte ranges from a file descriptor or from a vector in memory, behind one interface. Both
 * sources check the range first, then deliver all of it or an error, and add to their count only
 * after success. Neither keeps a read position and the counter is atomic, so threads can share one
 * source. The factory functions hand sources out as shared pointers to const, which is why the
 * counters are mutable.
 */
#include "platform/quicktime/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

namespace {

class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    ~FileSource() override { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return m_size; }
    std::uint64_t bytesRead() const override { return m_bytesRead.load(); }

    Status read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const override {
        // Tested in two steps because offset + size could wrap. With a size of 100 and offset 90,
        // 10 bytes pass and 11 fail.
        if (offset > m_size || size > m_size - offset) {
            return quickTimeError(kQuickTimeErrorIO, "read past the end of the file");
        }
        std::size_t done = 0;
        while (done < size) {
            // pread may return fewer bytes than asked, so each round continues at offset + done.
            ssize_t n = ::pread(m_fd, into + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return posixError(errno, "reading the movie");
            }
            // The range was checked against the size at opening, so this means the file has become
            // shorter since.
            if (n == 0) {
                return quickTimeError(kQuickTimeErrorIO, "the file ended early");
            }
            done += static_cast<std::size_t>(n);
        }
        m_bytesRead += size;
        return {};
    }

private:
    int m_fd;
    std::uint64_t m_size;
    mutable std::atomic<std::uint64_t> m_bytesRead{0};
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::uint64_t bytesRead() const override { return m_bytesRead.load(); }
    Status read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const override {
        if (offset > m_bytes.size() || size > m_bytes.size() - offset) {
            return quickTimeError(kQuickTimeErrorIO, "read past the end of the data");
        }
        // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
        if (size > 0) {
            std::memcpy(into, m_bytes.data() + offset, size);
        }
        m_bytesRead += size;
        return {};
    }

private:
    std::vector<std::uint8_t> m_bytes;
    mutable std::atomic<std::uint64_t> m_bytesRead{0};
};

}  // namespace

Result<std::shared_ptr<const ByteSource>> openFileSource(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error error = posixError(errno, "cannot open " + path);
        return ioError(error);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return quickTimeError(kQuickTimeErrorIO, path + " is not a regular file");
    }
    // From here the FileSource owns fd and closes it when the last shared pointer goes.
    return std::shared_ptr<const ByteSource>(
        std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(info.st_size)));
}

std::shared_ptr<const ByteSource> memorySource(std::vector<std::uint8_t> bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

}  // namespace korvane::quicktime
