/*
 * Puts finished files under their final names so that a failure or an interruption does not leave
 * half a pair. Each file is first linked or copied to a temporary name in the target's folder and
 * flushed, then renamed without replacing what is there. While that goes on, its current name is
 * registered with Interruption, which removes it if the run is cut short. A run killed outright
 * cannot clean up, so temporary names also tell which process wrote them, and settleKilledRuns
 * uses that to finish or remove what it left.
 */
#include "cli/PairOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <variant>

#include "cli/Interruption.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/FileManager.h"
#include "platform/photos/LivePhotoObject.h"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLiveSuffix = "-live";

// Lowers the first letter so the system's text can follow a colon: "No such file or directory"
// becomes "no such file or directory".
std::string lowercaseStrerror(int code) {
    std::string text = std::strerror(code);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// What went wrong writing a file, as a user would say it.
std::string writeFailure(const Error& error) {
    // The codes below are errno values and mean nothing in another domain, so other errors keep
    // their own description.
    if (error.domain() != kPosixErrorDomain)
        return "could not write it: " + error.localizedDescription();
    switch (error.code()) {
        case ENOSPC:
        case EDQUOT:
            return "no space left on the device while writing it";
        case EFBIG:
            return "the file size limit was reached while writing it";
        default:
            return "could not write it: " + lowercaseStrerror(error.code());
    }
}

// Compares the files themselves and not the spelling of their paths, so a link to an input counts
// as that input. A path that does not exist gives false through the error code instead of
// throwing, which is the usual case for a new target.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

bool isAnInput(const std::string& path, const std::vector<std::string>& inputs) {
    for (const auto& input : inputs) {
        if (sameFile(path, input))
            return true;
    }
    return false;
}

std::string join(const std::string& folder, const std::string& file) {
    return (fs::path(folder) / file).string();
}

// The whole of `from` in a fresh temporary file beside `target`, flushed to disk; its path, or the
// problem (the temporary removed again).
std::variant<std::string, OutputProblem> copyBeside(const std::string& from, const std::string& target) {
    // Opened before the temporary is made, so an unreadable source leaves nothing to remove. This
    // problem names `from`; the later ones name the target.
    auto source = FileDescriptor::open(from, O_RDONLY);
    if (!source)
        return OutputProblem{from,
                             "could not read the finished file: " + source.error().localizedDescription()};
    auto temporary = FileManager::createTemporarySibling(target, O_WRONLY);
    if (!temporary)
        return OutputProblem{target, writeFailure(temporary.error())};
    Interruption::removeOnInterrupt(temporary->path);
    // Closes every failure after this point the same way. The file is unlinked before it is
    // forgotten, so it stays registered for as long as it exists.
    auto failed = [&](const Error& error) -> OutputProblem {
        ::unlink(temporary->path.c_str());
        Interruption::forget(temporary->path);
        return OutputProblem{target, writeFailure(error)};
    };
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        auto read = source->readFully(buffer.data(), buffer.size());
        if (!read)
            return failed(read.error());
        // A read of zero bytes is the end of the file, so an empty source goes straight to the
        // sync and gives an empty temporary.
        if (*read == 0)
            break;
        if (Status written = temporary->file.writeFully(buffer.data(), *read); !written)
            return failed(written.error());
    }
    if (Status synced = temporary->file.sync(); !synced)
        return failed(synced.error());
    // Checked like a write, because some file systems report a failed write only on close.
    if (Status closed = temporary->file.close(); !closed)
        return failed(closed.error());
    return temporary->path;
}

void removeRegistered(const std::string& path) {
    ::unlink(path.c_str());
    Interruption::forget(path);
}

// `from` under a fresh temporary name beside `target`, flushed to disk: a second name for the
// same file where both folders are on one file system (nothing is copied), else a copy.
std::variant<std::string, OutputProblem> placeBeside(const std::string& from, const std::string& target) {
    const std::string temporary = FileManager::temporarySiblingPath(target);
    // Any failure to link, such as two different file systems, leads to the copy. After a link
    // both names share one file, so removing the temporary later leaves `from` in place.
    if (::link(from.c_str(), temporary.c_str()) != 0)
        return copyBeside(from, target);
    Interruption::removeOnInterrupt(temporary);
    // A descriptor opened for reading is enough to flush the file's data.
    auto linked = FileDescriptor::open(temporary, O_RDONLY);
    Status synced = linked ? linked->sync() : Status(linked.error());
    if (!synced) {
        removeRegistered(temporary);
        return OutputProblem{target, writeFailure(synced.error())};
    }
    return temporary;
}

constexpr const char* kAlreadyExists = "already exists; --force replaces it";
constexpr const char* kWriteCheck = "korvane-write-check";

// A placement that failed: a name taken since the check (another run came first) reads as if it
// had been there from the start.
OutputProblem placeFailure(const std::string& target, const Error& error, bool force) {
    // With --force the old file was unlinked just before the rename, so a name that is taken again
    // can only have been filled since then.
    if (error.domain() == kPosixErrorDomain && error.code() == EEXIST)
        return OutputProblem{target, force ? "another run wrote it meanwhile" : kAlreadyExists};
    return OutputProblem{target, writeFailure(error)};
}

// --force gives the old files up just before the new ones take their names.
std::optional<OutputProblem> removeReplaced(std::initializer_list<std::string> targets) {
    for (const auto& target : targets) {
        // A target that was not there is no failure: there was simply nothing to replace.
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
            return OutputProblem{target, "could not replace it: " + lowercaseStrerror(errno)};
    }
    return std::nullopt;
}

// A bare name such as "IMG.MOV" has an empty parent path, which cannot be opened as a folder, so
// "." stands in for it.
std::string folderOf(const std::string& target) {
    const fs::path folder = fs::path(target).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// The temporaries one killed run left beside a pair's targets.
struct KilledRunLeftovers {
    std::optional<std::string> still;
    std::optional<std::string> movie;
};

// The library call takes the movie first, the reverse of this function's order. Only success or
// failure is kept, not the reason.
bool formOneLivePhoto(const std::string& still, const std::string& movie) {
    return static_cast<bool>(LivePhotoObject::makeWithResourceFiles(Url::fileURLWithPath(movie),
                                                                    Url::fileURLWithPath(still), false));
}

// Both temporaries left: the run never reached the names. One left: it was killed between the two
// renames, and the file in place is its own when the two carry one content identifier (a fresh one
// each run); then the pair is finished, unless the other name was taken meanwhile, when the half in
// place goes instead.
void settleKilledRun(const KilledRunLeftovers& left, const PairTargets& targets) {
    if (left.still && left.movie) {
        ::unlink(left.still->c_str());
        ::unlink(left.movie->c_str());
        return;
    }
    // With only the movie's temporary left, `temporary` is that file, `target` the movie's final
    // name and `placed` the still's final name; with only the still's left it is the other way
    // round.
    const bool stillLeft = left.still.has_value();
    const std::string& temporary = stillLeft ? *left.still : *left.movie;
    const std::string& target = stillLeft ? targets.still : targets.movie;
    const std::string& placed = stillLeft ? targets.movie : targets.still;
    // Without a match the file under `placed` may be from a different run or be the user's own, so
    // only the temporary is removed.
    if (!formOneLivePhoto(stillLeft ? temporary : placed, stillLeft ? placed : temporary)) {
        ::unlink(temporary.c_str());
        return;
    }
    Status finished = FileManager::moveItemWithoutReplacing(temporary, target);
    if (finished) {
        std::fprintf(stderr, "korvane: %s + %s: finished the Live Photo that a killed run left\n",
                     targets.still.c_str(), targets.movie.c_str());
        return;
    }
    // A temporary gone meanwhile was settled by another run starting at the same time.
    if (finished.error().code() != EEXIST || !FileManager::fileExistsAtPath(temporary))
        return;
    ::unlink(temporary.c_str());
    ::unlink(placed.c_str());
}

}  // namespace

// Sorts the temporaries in the still's folder by the process that wrote them and settles each run
// only after the whole scan. Folder entries come in no set order, so settling earlier could take a
// run that left both files for one that left a single file. Both targets are expected in the same
// folder, as choosePairTargets makes them.
void settleKilledRuns(const PairTargets& targets) {
    const std::string stillName = fs::path(targets.still).filename().string();
    const std::string movieName = fs::path(targets.movie).filename().string();
    std::map<pid_t, KilledRunLeftovers> runs;
    std::error_code error;
    // With the error code passed in, a folder that does not exist yet gives an empty loop instead
    // of an exception.
    for (const auto& entry : fs::directory_iterator(folderOf(targets.still), error)) {
        const auto name = FileManager::parseTemporarySiblingName(entry.path().filename().string());
        // Files of a process that is still running, this one included, are left alone.
        if (!name || !FileManager::processHasEnded(name->writer))
            continue;
        const std::string path = entry.path().string();
        // The first still and the first movie of each process are kept for settling. A further one
        // with the same process number, possible when numbers are reused, falls through to the
        // last branch and is removed, as are leftover write checks.
        if (name->target == stillName && !runs[name->writer].still)
            runs[name->writer].still = path;
        else if (name->target == movieName && !runs[name->writer].movie)
            runs[name->writer].movie = path;
        else if (name->target == stillName || name->target == movieName || name->target == kWriteCheck)
            ::unlink(path.c_str());
    }
    for (const auto& [writer, left] : runs)
        settleKilledRun(left, targets);
}

std::optional<OutputProblem> prepareOutputFolder(const std::string& folder) {
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error))
        return OutputProblem{folder, "is not a folder"};
    // Creates missing parent folders too, and reports no error for a folder that already exists.
    fs::create_directories(folder, error);
    if (error)
        return OutputProblem{folder, "could not create the folder: " + lowercaseStrerror(error.value())};
    // Only creating a file shows that the pair can be written there (read-only mounts, ACLs).
    auto probe = FileManager::createTemporarySibling(join(folder, kWriteCheck), O_WRONLY);
    if (!probe) {
        // strerror needs an errno value, so an error from another domain is worded as a permission
        // problem.
        const int code = probe.error().domain() == kPosixErrorDomain ? probe.error().code() : EACCES;
        return OutputProblem{folder, "cannot write in this folder: " + lowercaseStrerror(code)};
    }
    ::unlink(probe->path.c_str());
    return std::nullopt;
}

// Steers clear of the inputs only; other files in the way are left to existingTarget. Both names
// change together so the pair keeps one base name. If IMG.MOV is an input, the next try is
// IMG-live, and if that hits an input too, IMG-live2. The loop ends because the inputs are finite.
PairTargets choosePairTargets(const std::string& folder, const std::string& name,
                              const std::string& stillExtension, const std::vector<std::string>& inputs) {
    std::string base = name;
    for (int attempt = 1;; ++attempt) {
        PairTargets targets{join(folder, base + "." + stillExtension), join(folder, base + ".MOV")};
        if (!isAnInput(targets.still, inputs) && !isAnInput(targets.movie, inputs))
            return targets;
        base = name + kLiveSuffix + (attempt == 1 ? "" : std::to_string(attempt));
    }
}

std::optional<OutputProblem> existingTarget(const PairTargets& targets, bool force) {
    if (force)
        return std::nullopt;
    for (const auto& target : {targets.still, targets.movie}) {
        std::error_code error;
        // Looks at the link itself, so a symbolic link that points nowhere still counts as a taken
        // name. This is an early answer; the rename that does not replace decides in the end.
        if (fs::exists(fs::symlink_status(target, error)))
            return OutputProblem{target, kAlreadyExists};
    }
    return std::nullopt;
}

// Both files are complete and flushed under temporary names before either target is touched, so
// running out of space while staging leaves any old pair as it was.
std::optional<OutputProblem> placePair(const std::string& still, const std::string& movie,
                                       const PairTargets& targets, bool force) {
    auto stillCopy = placeBeside(still, targets.still);
    if (auto* problem = std::get_if<OutputProblem>(&stillCopy))
        return *problem;
    auto movieCopy = placeBeside(movie, targets.movie);
    if (auto* problem = std::get_if<OutputProblem>(&movieCopy)) {
        // The still is already staged by now and would otherwise stay behind.
        removeRegistered(std::get<std::string>(stillCopy));
        return *problem;
    }
    const std::string stillTemporary = std::get<std::string>(stillCopy);
    const std::string movieTemporary = std::get<std::string>(movieCopy);
    // Also fits the case where the still has already been renamed: unlinking a name that is gone
    // and forgetting an unregistered path do nothing.
    auto discard = [&](const OutputProblem& problem) {
        removeRegistered(stillTemporary);
        removeRegistered(movieTemporary);
        return problem;
    };
    if (force) {
        if (auto problem = removeReplaced({targets.still, targets.movie}))
            return discard(*problem);
    }
    // Each rename moves the registration to the new name, so an interruption between the two
    // removes the still from its final place along with the movie's temporary.
    if (Status renamed = Interruption::renameRegistered(stillTemporary, targets.still); !renamed)
        return discard(placeFailure(targets.still, renamed.error(), force));
    if (Status renamed = Interruption::renameRegistered(movieTemporary, targets.movie); !renamed) {
        // Half a pair is no Live Photo: the still goes too.
        removeRegistered(targets.still);
        return discard(placeFailure(targets.movie, renamed.error(), force));
    }
    // Forgotten only once both names are in place; up to here an interruption may still take the
    // pair away.
    Interruption::forget(targets.still);
    Interruption::forget(targets.movie);
    // The new names are durable only once their folder is.
    (void)syncDirectory(folderOf(targets.movie));
    return std::nullopt;
}

std::optional<OutputProblem> placeFile(std::string_view bytes, const std::string& target, bool force) {
    auto temporary = FileManager::createTemporarySibling(target, O_WRONLY);
    if (!temporary)
        return OutputProblem{target, writeFailure(temporary.error())};
    Interruption::removeOnInterrupt(temporary->path);
    // `written` carries the first failure along: each later step runs only while it holds, and the
    // removal and message further down serve them all.
    Status written = temporary->file.writeFully(bytes.data(), bytes.size());
    if (written)
        written = temporary->file.sync();
    if (written)
        written = temporary->file.close();
    // The old file is given up only after the new bytes are written, flushed and closed.
    if (written && force) {
        if (auto problem = removeReplaced({target})) {
            removeRegistered(temporary->path);
            return problem;
        }
    }
    if (written)
        written = Interruption::renameRegistered(temporary->path, target);
    if (!written) {
        removeRegistered(temporary->path);
        return placeFailure(target, written.error(), force);
    }
    Interruption::forget(target);
    (void)syncDirectory(folderOf(target));
    return std::nullopt;
}

}  // namespace korvane::cli
