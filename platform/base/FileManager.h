// The file operations the application performs: copy, remove, exists, create directories, list,
// and writing a file so that it appears whole. platform/base; safe from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/Url.h"

namespace korvane {

// The domain of the failures FileManager names itself; the others are POSIX errors.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
enum class CocoaErrorCode : int {
    fileNoSuchFile = 4,
    fileWriteFileExists = 516,
};

namespace FileManager {

bool fileExistsAtPath(const std::string& path);
bool isDirectoryAtPath(const std::string& path);

// Why the file at `path` cannot be read as an input, in words that follow its name: "no such
// file", "is a folder; give a file", or, for a FIFO, a device or a socket, that it is no regular
// file (reading one could wait forever or never end); nothing for a regular file (a link is
// followed). Every front end checks its inputs with it before any work.
std::optional<std::string> inputFileProblem(const std::string& path);

// Copies a regular file. Fails when the destination exists, as the phone platform does.
Status copyItem(const Url& from, const Url& to);
// Removes a file, or a directory with everything inside. A missing item is an error.
Status removeItem(const Url& url);
Status moveItem(const Url& from, const Url& to);
// Renames `from` to `to` only while nothing is at `to` (a POSIX error EEXIST otherwise), in one
// step where the file system allows (renameat2's RENAME_NOREPLACE, else a hard link and an unlink;
// on a file system with neither, a check just before the rename).
Status moveItemWithoutReplacing(const std::string& from, const std::string& to);
Status createDirectory(const Url& url, bool withIntermediateDirectories);
// The entries of a directory (names only, sorted).
Result<std::vector<std::string>> contentsOfDirectory(const Url& url);

// Writes bytes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so readers see either the old file or the whole new one.
Status writeAtomically(const Url& url, std::string_view bytes);
Result<std::string> readContents(const Url& url);

// A path in the same directory as `target`, unique to this process and call, for a file that is
// renamed onto `target` once complete.
std::string temporarySiblingPath(const std::string& target);

// What a name temporarySiblingPath made tells: the name of the target (without its folder) and the
// process that made it.
struct TemporarySiblingName {
    std::string target;
    pid_t writer = 0;
};
// Nothing for a name temporarySiblingPath does not make.
std::optional<TemporarySiblingName> parseTemporarySiblingName(std::string_view fileName);
// Whether no process `pid` runs any more (one of another user's still counts as running).
bool processHasEnded(pid_t pid);

// A file created beside `target` under a fresh temporary name, exclusively (a name somebody else took
// or planted meanwhile is skipped, never opened), so it is the caller's alone to fill, rename onto
// `target` or remove. `accessFlags` is O_WRONLY or O_RDWR.
struct TemporaryFile {
    FileDescriptor file;
    std::string path;
};
Result<TemporaryFile> createTemporarySibling(const std::string& target, int accessFlags);

}  // namespace FileManager

}  // namespace korvane
