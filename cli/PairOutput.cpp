#include "cli/PairOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <variant>

#include "cli/Interruption.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/FileManager.h"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLiveSuffix = "-live";

std::string lowercaseStrerror(int code) {
    std::string text = std::strerror(code);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// What went wrong writing a file, as a user would say it.
std::string writeFailure(const Error& error) {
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
    auto source = FileDescriptor::open(from, O_RDONLY);
    if (!source)
        return OutputProblem{from,
                             "could not read the finished file: " + source.error().localizedDescription()};
    auto temporary = FileManager::createTemporarySibling(target, O_WRONLY);
    if (!temporary)
        return OutputProblem{target, writeFailure(temporary.error())};
    Interruption::removeOnInterrupt(temporary->path);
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
        if (*read == 0)
            break;
        if (Status written = temporary->file.writeFully(buffer.data(), *read); !written)
            return failed(written.error());
    }
    if (Status synced = temporary->file.sync(); !synced)
        return failed(synced.error());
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
    if (::link(from.c_str(), temporary.c_str()) != 0)
        return copyBeside(from, target);
    Interruption::removeOnInterrupt(temporary);
    auto linked = FileDescriptor::open(temporary, O_RDONLY);
    Status synced = linked ? linked->sync() : Status(linked.error());
    if (!synced) {
        removeRegistered(temporary);
        return OutputProblem{target, writeFailure(synced.error())};
    }
    return temporary;
}

// The writer of a temporary made by FileManager::temporarySiblingPath(target), whose name is
// ".<target's name>.tmp-<pid>-<count>"; nothing for any other name.
std::optional<pid_t> temporaryWriter(const std::string& name, const std::string& targetName) {
    const std::string prefix = "." + targetName + ".tmp-";
    if (name.rfind(prefix, 0) != 0)
        return std::nullopt;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash || dash > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

bool processIsGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void removeStaleTemporaries(const PairTargets& targets) {
    for (const auto& target : {targets.still, targets.movie}) {
        const fs::path path(target);
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const auto writer = temporaryWriter(entry.path().filename().string(), path.filename().string());
            if (writer && processIsGone(*writer))
                fs::remove(entry.path(), error);
        }
    }
}

std::optional<OutputProblem> prepareOutputFolder(const std::string& folder) {
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error))
        return OutputProblem{folder, "is not a folder"};
    fs::create_directories(folder, error);
    if (error)
        return OutputProblem{folder, "could not create the folder: " + lowercaseStrerror(error.value())};
    // Only creating a file shows that the pair can be written there (read-only mounts, ACLs).
    auto probe = FileManager::createTemporarySibling(join(folder, "korvane-write-check"), O_WRONLY);
    if (!probe) {
        const int code = probe.error().domain() == kPosixErrorDomain ? probe.error().code() : EACCES;
        return OutputProblem{folder, "cannot write in this folder: " + lowercaseStrerror(code)};
    }
    ::unlink(probe->path.c_str());
    return std::nullopt;
}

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
        if (fs::exists(fs::symlink_status(target, error)))
            return OutputProblem{target, "already exists; --force replaces it"};
    }
    return std::nullopt;
}

std::optional<OutputProblem> placePair(const std::string& still, const std::string& movie,
                                       const PairTargets& targets) {
    auto stillCopy = placeBeside(still, targets.still);
    if (auto* problem = std::get_if<OutputProblem>(&stillCopy))
        return *problem;
    auto movieCopy = placeBeside(movie, targets.movie);
    if (auto* problem = std::get_if<OutputProblem>(&movieCopy)) {
        removeRegistered(std::get<std::string>(stillCopy));
        return *problem;
    }
    const std::string stillTemporary = std::get<std::string>(stillCopy);
    const std::string movieTemporary = std::get<std::string>(movieCopy);
    if (Status renamed = Interruption::renameRegistered(stillTemporary, targets.still); !renamed) {
        removeRegistered(stillTemporary);
        removeRegistered(movieTemporary);
        return OutputProblem{targets.still, writeFailure(renamed.error())};
    }
    if (Status renamed = Interruption::renameRegistered(movieTemporary, targets.movie); !renamed) {
        // Half a pair is no Live Photo: the still goes too.
        removeRegistered(targets.still);
        removeRegistered(movieTemporary);
        return OutputProblem{targets.movie, writeFailure(renamed.error())};
    }
    Interruption::forget(targets.still);
    Interruption::forget(targets.movie);
    // The new names are durable only once their folder is.
    (void)syncDirectory(fs::path(targets.movie).parent_path().empty()
                            ? std::string(".")
                            : fs::path(targets.movie).parent_path().string());
    return std::nullopt;
}

std::optional<OutputProblem> placeFile(std::string_view bytes, const std::string& target) {
    auto temporary = FileManager::createTemporarySibling(target, O_WRONLY);
    if (!temporary)
        return OutputProblem{target, writeFailure(temporary.error())};
    Interruption::removeOnInterrupt(temporary->path);
    Status written = temporary->file.writeFully(bytes.data(), bytes.size());
    if (written)
        written = temporary->file.sync();
    if (written)
        written = temporary->file.close();
    if (written)
        written = Interruption::renameRegistered(temporary->path, target);
    if (!written) {
        removeRegistered(temporary->path);
        return OutputProblem{target, writeFailure(written.error())};
    }
    Interruption::forget(target);
    const fs::path folder = fs::path(target).parent_path();
    (void)syncDirectory(folder.empty() ? std::string(".") : folder.string());
    return std::nullopt;
}

}  // namespace korvane::cli
