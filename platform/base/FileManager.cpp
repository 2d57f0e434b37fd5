#include "platform/base/FileManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane {

namespace fs = std::filesystem;

namespace {

Error fsError(const std::error_code& ec, const std::string& context) {
    return Error("NSCocoaErrorDomain", ec.value(), context + ": " + ec.message());
}

}  // namespace

namespace FileManager {

bool fileExistsAtPath(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool isDirectoryAtPath(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

Status copyItem(const Url& from, const Url& to) {
    std::error_code ec;
    if (fileExistsAtPath(to.path())) {
        return Error("NSCocoaErrorDomain", 516,
                     "cannot copy to " + to.path() + ": a file with that name exists");
    }
    if (!fs::copy_file(from.path(), to.path(), fs::copy_options::none, ec)) {
        return fsError(ec, "cannot copy " + from.path() + " to " + to.path());
    }
    return {};
}

Status removeItem(const Url& url) {
    std::error_code ec;
    if (!fileExistsAtPath(url.path())) {
        return Error("NSCocoaErrorDomain", 4, "cannot remove " + url.path() + ": no such file");
    }
    fs::remove_all(url.path(), ec);
    if (ec) {
        return fsError(ec, "cannot remove " + url.path());
    }
    return {};
}

Status moveItem(const Url& from, const Url& to) {
    std::error_code ec;
    fs::rename(from.path(), to.path(), ec);
    if (ec) {
        return fsError(ec, "cannot move " + from.path() + " to " + to.path());
    }
    return {};
}

Status createDirectory(const Url& url, bool withIntermediateDirectories) {
    std::error_code ec;
    if (withIntermediateDirectories) {
        fs::create_directories(url.path(), ec);
    } else {
        fs::create_directory(url.path(), ec);
    }
    if (ec || !isDirectoryAtPath(url.path())) {
        return fsError(ec ? ec : std::make_error_code(std::errc::not_a_directory),
                       "cannot create directory " + url.path());
    }
    return {};
}

Result<std::vector<std::string>> contentsOfDirectory(const Url& url) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(url.path(), ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return fsError(ec, "cannot list " + url.path());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string temporarySiblingPath(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    fs::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter++)))
        .string();
}

Status writeAtomically(const Url& url, std::string_view bytes) {
    const std::string temporary = temporarySiblingPath(url.path());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return posixError(errno, "cannot write " + url.path());
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return posixError(saved, "cannot write " + url.path());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        return posixError(saved, "cannot flush " + url.path());
    }
    if (::rename(temporary.c_str(), url.path().c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        return posixError(saved, "cannot replace " + url.path());
    }
    return {};
}

Result<std::string> readContents(const Url& url) {
    std::ifstream in(url.path(), std::ios::binary);
    if (!in) {
        return posixError(errno, "cannot read " + url.path());
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return posixError(errno, "cannot read " + url.path());
    }
    return buffer.str();
}

}  // namespace FileManager

}  // namespace korvane
