/*
 * Does file work through the standard library and POSIX calls and returns failures as error values
 * that name the path. An atomic write creates a temporary file beside the target, fills and
 * flushes it, renames it over the target and flushes the folder. The temporary names carry the
 * writer's process id, so a leftover can be parsed and its writer checked; the code that writes
 * the names and the code that parses them must agree on the format.
 */
#include "platform/base/FileManager.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/base/FileDescriptor.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// std::filesystem reports errno values; they stay POSIX errors.
Error fsError(const std::error_code& ec, const std::string& context) {
    return Error(kPosixErrorDomain, ec.value(), context + ": " + ec.message());
}

Error cocoaError(CocoaErrorCode code, const std::string& description) {
    return Error(kCocoaErrorDomain, static_cast<int>(code), description);
}

}  // namespace

namespace FileManager {

// Looks at the entry itself, not through a symbolic link, so a dangling link counts as existing. A
// path that can't be examined gives false.
bool fileExistsAtPath(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Follows symbolic links, so a link to a folder counts as one.
bool isDirectoryAtPath(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<std::string> inputFileProblem(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    switch (status.type()) {
        case fs::file_type::regular:
            return std::nullopt;
        case fs::file_type::not_found:
            return "no such file";
        case fs::file_type::directory:
            return "is a folder; give a file";
        case fs::file_type::fifo:
            return "is a FIFO (named pipe), not a regular file";
        case fs::file_type::character:
        case fs::file_type::block:
            return "is a device, not a regular file";
        case fs::file_type::socket:
            return "is a socket, not a regular file";
        default:
            break;
    }
    // Tested after the type, because a missing file has its own message even when ec is set.
    if (ec) {
        return "cannot be read: " + ec.message();
    }
    return "is not a regular file";
}

Status copyItem(const Url& from, const Url& to) {
    std::error_code ec;
    if (fileExistsAtPath(to.path())) {
        return cocoaError(CocoaErrorCode::fileWriteFileExists,
                          "cannot copy to " + to.path() + ": a file with that name exists");
    }
    // The none option makes copy_file report an existing target too; the check above gives that
    // case its Cocoa code.
    if (!fs::copy_file(from.path(), to.path(), fs::copy_options::none, ec)) {
        return fsError(ec, "cannot copy " + from.path() + " to " + to.path());
    }
    return {};
}

Status removeItem(const Url& url) {
    std::error_code ec;
    if (!fileExistsAtPath(url.path())) {
        // remove_all treats a missing path as success, so absence has to be tested first.
        return cocoaError(CocoaErrorCode::fileNoSuchFile, "cannot remove " + url.path() + ": no such file");
    }
    fs::remove_all(url.path(), ec);
    if (ec) {
        return fsError(ec, "cannot remove " + url.path());
    }
    return {};
}

Status moveItem(const Url& from, const Url& to) {
    std::error_code ec;
    // An existing file at the target is replaced. A move to another file system fails, as rename
    // doesn't copy.
    fs::rename(from.path(), to.path(), ec);
    if (ec) {
        return fsError(ec, "cannot move " + from.path() + " to " + to.path());
    }
    return {};
}

namespace {

// The errors by which a file system says it does not offer an operation at all.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

}  // namespace

Status moveItemWithoutReplacing(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so no other process can create the target in
    // between. EEXIST isn't among the unsupported() errors, so a taken name ends here instead of
    // reaching the weaker methods below.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (!unsupported(errno)) {
        return posixError(errno, "cannot rename " + from + " to " + to);
    }
    // link() also refuses a taken name. Until the unlink the file has both names. A folder can't
    // be hard-linked; the resulting EPERM leads on to the last method.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (!unsupported(errno)) {
        return posixError(errno, "cannot rename " + from + " to " + to);
    }
    // FAT and some network file systems: only a check, which another process may outrun.
    if (fileExistsAtPath(to)) {
        return posixError(EEXIST, "cannot rename " + from + " to " + to);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return posixError(errno, "cannot rename " + from + " to " + to);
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
    // A folder that already exists is a success. The second test catches a path that is still no
    // folder although no error was reported.
    if (ec || !isDirectoryAtPath(url.path())) {
        return fsError(ec ? ec : std::make_error_code(std::errc::not_a_directory),
                       "cannot create directory " + url.path());
    }
    return {};
}

Result<std::vector<std::string>> contentsOfDirectory(const Url& url) {
    std::error_code ec;
    std::vector<std::string> names;
    // increment(ec) stores a failure in ec where ++ would throw. The loop then ends, and the names
    // gathered so far are dropped in favour of the error.
    for (fs::directory_iterator it(url.path(), ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return fsError(ec, "cannot list " + url.path());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The same folder keeps the later rename within one file system. The process id separates
// processes and the counter separates calls: in process 41 the first name for /d/a.mov is
// /d/.a.mov.tmp-41-0.
std::string temporarySiblingPath(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    fs::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter++)))
        .string();
}

std::optional<TemporarySiblingName> parseTemporarySiblingName(std::string_view fileName) {
    // ".<target>.tmp-<pid>-<count>", as temporarySiblingPath writes it.
    constexpr std::string_view kMarker = ".tmp-";
    // The last marker counts, since the target's own name may contain one. In ".a.mov.tmp-41-0" it
    // is at 6, so the target is the five characters from 1, "a.mov". A marker below 2 would leave
    // the target empty.
    const auto marker = fileName.rfind(kMarker);
    if (fileName.size() < 2 || fileName.front() != '.' || marker == std::string_view::npos || marker < 2) {
        return std::nullopt;
    }
    const std::string_view numbers = fileName.substr(marker + kMarker.size());
    const auto dash = numbers.find('-');
    const auto isNumber = [](std::string_view text) {
        // Nine digits at most keep std::stol and the cast to pid_t in range.
        return !text.empty() && text.size() <= 9 &&
               text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string_view::npos || !isNumber(numbers.substr(0, dash)) ||
        !isNumber(numbers.substr(dash + 1))) {
        return std::nullopt;
    }
    const pid_t writer = static_cast<pid_t>(std::stol(std::string(numbers.substr(0, dash))));
    // kill() takes 0 as the caller's whole process group, so processHasEnded could not test it.
    if (writer <= 0) {
        return std::nullopt;
    }
    return TemporarySiblingName{std::string(fileName.substr(1, marker - 1)), writer};
}

bool processHasEnded(pid_t pid) {
    // Signal 0 delivers nothing and only tests the process. EPERM means it exists under another
    // user, so ESRCH alone counts as ended. A reused id reads as still running.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

Result<TemporaryFile> createTemporarySibling(const std::string& target, int accessFlags) {
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = temporarySiblingPath(target);
        // O_EXCL fails with EEXIST on a taken name, and the next attempt draws a new counter
        // value. Other errors are returned at once.
        auto file = FileDescriptor::open(path, accessFlags | O_CREAT | O_EXCL);
        if (file) {
            return TemporaryFile{std::move(*file), std::move(path)};
        }
        if (file.error().code() != EEXIST) {
            return file.error();
        }
    }
    return posixError(EEXIST, "cannot find a free temporary name beside " + target);
}

Status writeAtomically(const Url& url, std::string_view bytes) {
    auto temporaryFile = createTemporarySibling(url.path(), O_WRONLY);
    if (!temporaryFile) {
        return temporaryFile.error().withContext("cannot write " + url.path());
    }
    const std::string temporary = temporaryFile->path;
    FileDescriptor* file = &temporaryFile->file;
    auto fail = [&](const Error& error) -> Status {
        ::unlink(temporary.c_str());
        return error.withContext("cannot write " + url.path());
    };
    if (Status written = file->writeFully(bytes.data(), bytes.size()); !written) {
        return fail(written.error());
    }
    // Flushed before the rename, so that a crash can't leave the target's name on data that didn't
    // reach the disk.
    if (Status flushed = file->sync(); !flushed) {
        return fail(flushed.error());
    }
    if (Status closed = file->close(); !closed) {
        return fail(closed.error());
    }
    // Once this succeeds the target has the new bytes, so an error from the folder flush below
    // doesn't mean the old contents remain.
    if (::rename(temporary.c_str(), url.path().c_str()) != 0) {
        return fail(posixError(errno, "cannot replace it"));
    }
    // The new name is durable only once its folder is.
    return syncDirectory(url.deletingLastPathComponent().path());
}

Result<std::string> readContents(const Url& url) {
    std::ifstream in(url.path(), std::ios::binary | std::ios::ate);
    if (!in) {
        return posixError(errno, "cannot read " + url.path());
    }
    // The stream was opened at its end, so this position is the file's size.
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return posixError(ESPIPE, "cannot read " + url.path());
    }
    // One allocation of the file's size, made here where a failure to allocate can fail the
    // caller's job: a stream that grows as it reads would keep what fitted and drop the rest.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    // A file that shrank after it was measured gives an error, not a shortened string.
    if (in.gcount() != size) {
        return posixError(in.bad() ? errno : EIO, "cannot read " + url.path());
    }
    return bytes;
}

}  // namespace FileManager

}  // namespace korvane
