#include "cli/ConvertCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>

#include "assembly/LivePhotoManagerV2.h"
#include "cli/Commands.h"
#include "generation/LivePhotoManager.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/ImageSource.h"
#include "platform/media/Asset.h"
#include "platform/photos/PhotoLibrary.h"
#include "shell/FileSystem.h"

namespace korvane::cli {

namespace {

constexpr const char* kConvertUsage =
    "usage: korvane convert VIDEO [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save]\n"
    "       korvane pair PHOTO VIDEO [-o DIR] [--save]\n"
    "\n"
    "  --classic       keep the video's length and size: NAME.JPG + NAME.MOV (H.264)\n"
    "  --wallpaper     a live wallpaper: 3 s around the middle, sped up to under a second,\n"
    "                  1080 x 1920: NAME.HEIC + NAME.MOV (HEVC)\n"
    "  --system-version X.Y\n"
    "                  the system version of the phone the Live Photo is for (default 17.0, or\n"
    "                  KORVANE_SYSTEM_VERSION); without --classic or --wallpaper, 17.0 or later\n"
    "                  takes the wallpaper path\n"
    "  -o DIR          copy the pair into DIR (default: the current folder)\n"
    "  --save          also save the Live Photo into the photo library\n";

// Options of `pair`: the general path only.
std::optional<ConvertOptions> parsePairOptions(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--classic" || arg == "--wallpaper" || arg == "--system-version") {
            return std::nullopt;
        }
    }
    return parseConvertOptions(args, 2);
}

int fail(int code, const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "korvane: %s: %s\n", file.c_str(), reason.c_str());
    return code;
}

// One conversion at a time on this machine: the working files have fixed or shared names. The lock
// lasts as long as the returned descriptor. Converting without it could mix two runs' files, so
// a lock that cannot be taken stops the conversion.
Result<FileDescriptor> takeConversionLock() {
    const Url directory = FileSystem::shared().tempURL().deletingLastPathComponent();
    // A folder that cannot be made shows up as the open's failure below, with its cause.
    (void)FileManager::createDirectory(directory, true);
    auto lock =
        FileDescriptor::open(directory.appendingPathComponent(".conversion.lock").path(), O_RDWR | O_CREAT);
    if (!lock) {
        return lock.error();
    }
    auto taken = lock->tryLockExclusive();
    if (!taken) {
        return taken.error();
    }
    if (!*taken) {
        std::fputs("korvane: waiting for another conversion to finish\n", stderr);
        if (Status locked = lock->lockExclusive(); !locked) {
            return locked.error();
        }
    }
    return lock;
}

int failToLock(const Error& error) {
    std::fprintf(stderr, "korvane: cannot take the conversion lock: %s\n",
                 error.localizedDescription().c_str());
    return kExitFailure;
}

// A bar on a terminal, a line per tenth otherwise.
class ProgressReporter {
public:
    ProgressReporter() : m_terminal(::isatty(STDERR_FILENO) != 0) {}
    void report(double fraction) {
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
        if (m_terminal) {
            const int filled = percent * 30 / 100;
            std::fprintf(stderr, "\rCreating Live Photo [%s%s] %3d%%",
                         std::string(static_cast<std::size_t>(filled), '#').c_str(),
                         std::string(static_cast<std::size_t>(30 - filled), ' ').c_str(), percent);
            m_drawn = true;
        } else if (percent / 10 > m_lastTenth) {
            m_lastTenth = percent / 10;
            std::fprintf(stderr, "progress %d%%\n", m_lastTenth * 10);
        }
    }
    void done() {
        if (m_drawn)
            std::fputc('\n', stderr);
    }

private:
    bool m_terminal;
    bool m_drawn = false;
    int m_lastTenth = 0;
};

struct Outcome {
    LivePhotoObjectPtr livePhoto;
    std::optional<LivePhotoResources> resources;
};

// Runs `start` and the main queue until the first result arrives.
Outcome runConversion(const std::function<void(LivePhoto::Progress, LivePhoto::Completion)>& start) {
    ProgressReporter progress;
    std::optional<Outcome> outcome;
    start([&progress](double fraction) { progress.report(fraction); },
          [&outcome](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
              if (!outcome)
                  outcome = Outcome{livePhoto, resources};
          });
    MainRunLoop::runUntil([&] { return outcome.has_value(); }, std::chrono::hours(24 * 365));
    progress.done();
    return *outcome;
}

// Each stage's start moves the bar a sixth of the way.
Outcome runWallpaper(const std::string& moviePath) {
    return runConversion([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhotoManagerV2 manager([progress](LivePhotoUtil::Stage stage) {
            const double fraction = static_cast<double>(stage) / 6.0;
            DispatchQueue::main()->async([progress, fraction] { progress(fraction); });
        });
        manager.makeLivePhoto(Url::fileURLWithPath(moviePath), progress,
                              [progress, completion](LivePhotoObjectPtr livePhoto,
                                                     std::optional<LivePhotoResources> resources) {
                                  if (resources) {
                                      progress(1.0);
                                  }
                                  completion(livePhoto, resources);
                              });
    });
}

Outcome runClassic(const std::string& moviePath) {
    return runConversion([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhotoManager().makeLivePhoto(Url::fileURLWithPath(moviePath), std::move(progress),
                                         std::move(completion));
    });
}

int deliver(const Outcome& outcome, const ConvertOptions& options, const std::string& name,
            const std::string& input, const std::string& extension) {
    if (!outcome.resources) {
        return fail(kExitFailure, input, "could not make a Live Photo (see the lines above for the cause)");
    }
    if (!outcome.livePhoto) {
        return fail(kExitFailure, input, "the pair was written but does not form a Live Photo");
    }
    const Url directory = Url::fileURLWithPath(options.outputDirectory);
    const Url still = directory.appendingPathComponent(name + "." + extension);
    const Url movie = directory.appendingPathComponent(name + ".MOV");
    for (const auto& [from, to] :
         {std::pair{outcome.resources->pairedImage, still}, {outcome.resources->pairedVideo, movie}}) {
        if (Status copied = FileManager::copyItem(from, to); !copied) {
            return fail(kExitFailure, to.path(), copied.error().localizedDescription());
        }
    }
    std::printf("Live Photo %s\n  still: %s\n  movie: %s\n", outcome.livePhoto->contentIdentifier().c_str(),
                still.path().c_str(), movie.path().c_str());
    if (options.save) {
        std::promise<bool> saved;
        LivePhoto::saveToPhotoLibrary(*outcome.resources,
                                      [&saved](bool success) { saved.set_value(success); });
        if (!saved.get_future().get()) {
            return fail(kExitFailure, PhotoLibrary::shared().folder().path(),
                        "could not save the Live Photo");
        }
        std::printf("  saved to the photo library in %s\n", PhotoLibrary::shared().folder().path().c_str());
    }
    return kExitOk;
}

// Inputs that exist and an output folder, before any work starts.
int checkInputsAndFolder(const ConvertOptions& options) {
    for (const auto& input : options.inputs) {
        if (!FileManager::fileExistsAtPath(input) || FileManager::isDirectoryAtPath(input)) {
            return fail(kExitBadInput, input, "no such file");
        }
    }
    if (!FileManager::isDirectoryAtPath(options.outputDirectory)) {
        return fail(kExitBadInput, options.outputDirectory, "no such folder");
    }
    return kExitOk;
}

// The pair is never copied over an earlier one.
int checkTargets(const ConvertOptions& options, const std::string& name, const std::string& stillExtension) {
    for (const std::string& extension : {stillExtension, std::string("MOV")}) {
        const std::string target = options.outputDirectory + "/" + name + "." + extension;
        if (FileManager::fileExistsAtPath(target)) {
            return fail(kExitBadInput, target, "already exists; not replacing it");
        }
    }
    return kExitOk;
}

std::string stillExtension(ConversionPath path) {
    return path == ConversionPath::Wallpaper ? "HEIC" : "JPG";
}

// A movie with a video track we can read; the reason otherwise.
std::optional<std::string> videoProblem(const std::string& path) {
    AssetPtr asset = Asset::make(Url::fileURLWithPath(path));
    if (Status loaded = asset->load(); !loaded) {
        return "not a movie we can read: " + loaded.error().localizedDescription();
    }
    if (asset->tracksWithMediaType(MediaType::Video).empty()) {
        return "has no video track";
    }
    return std::nullopt;
}

std::optional<std::string> photoProblem(const std::string& path) {
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(path));
    if (!source) {
        return "not a photo we can read: " + source.error().localizedDescription();
    }
    return std::nullopt;
}

std::string baseName(const std::string& path) {
    return Url::fileURLWithPath(path).deletingPathExtension().lastPathComponent();
}

void prepareWorkingDirectories() {
    FileSystem::shared().createDirectoriesIfNeeded();
    FileSystem::shared().deleteAllFiles();
}

}  // namespace

std::optional<ConvertOptions> parseConvertOptions(const std::vector<std::string>& args,
                                                  std::size_t inputCount) {
    return parseConvertOptions(args, inputCount, inputCount, {}, nullptr);
}

std::optional<ConvertOptions> parseConvertOptions(const std::vector<std::string>& args, std::size_t minInputs,
                                                  std::size_t maxInputs,
                                                  const std::vector<std::string>& extraFlags,
                                                  std::vector<std::string>* flagsSeen) {
    ConvertOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "-o" && hasValue) {
            options.outputDirectory = args[++i];
        } else if (arg == "--save") {
            options.save = true;
        } else if (arg == "--classic" || arg == "--wallpaper") {
            const ConversionPath path =
                arg == "--classic" ? ConversionPath::Classic : ConversionPath::Wallpaper;
            if (options.path && *options.path != path) {
                return std::nullopt;
            }
            options.path = path;
        } else if (arg == "--system-version" && hasValue) {
            options.systemVersion = OperatingSystemVersion::parse(args[++i]);
            if (!options.systemVersion) {
                return std::nullopt;
            }
        } else if (std::find(extraFlags.begin(), extraFlags.end(), arg) != extraFlags.end() && flagsSeen) {
            flagsSeen->push_back(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return std::nullopt;
        } else {
            options.inputs.push_back(arg);
        }
    }
    if (options.inputs.size() < minInputs || options.inputs.size() > maxInputs) {
        return std::nullopt;
    }
    return options;
}

ConversionPath conversionPath(const ConvertOptions& options) {
    if (options.path) {
        return *options.path;
    }
    const OperatingSystemVersion system = options.systemVersion.value_or(SystemVersion::current());
    return system >= OperatingSystemVersion{17, 0, 0} ? ConversionPath::Wallpaper : ConversionPath::Classic;
}

int convertMovie(const std::string& moviePath, const std::string& name, const ConvertOptions& options) {
    if (options.systemVersion) {
        // The still's intermediate encoding follows the same version.
        SystemVersion::setOverride(options.systemVersion);
    }
    const ConversionPath path = conversionPath(options);
    const std::string extension = stillExtension(path);
    if (int checked = checkTargets(options, name, extension); checked != kExitOk)
        return checked;
    Outcome outcome = path == ConversionPath::Wallpaper ? runWallpaper(moviePath) : runClassic(moviePath);
    return deliver(outcome, options, name, moviePath, extension);
}

int convertCommand(const std::vector<std::string>& args) {
    auto options = parseConvertOptions(args, 1);
    if (!options) {
        std::fputs(kConvertUsage, stderr);
        return kExitUsage;
    }
    const std::string& video = options->inputs[0];
    if (int checked = checkInputsAndFolder(*options); checked != kExitOk)
        return checked;
    if (auto problem = videoProblem(video))
        return fail(kExitBadInput, video, *problem);
    auto lock = takeConversionLock();
    if (!lock)
        return failToLock(lock.error());
    prepareWorkingDirectories();
    return convertMovie(video, baseName(video), *options);
}

int pairCommand(const std::vector<std::string>& args) {
    auto options = parsePairOptions(args);
    if (!options) {
        std::fputs(kConvertUsage, stderr);
        return kExitUsage;
    }
    const std::string& photo = options->inputs[0];
    const std::string& video = options->inputs[1];
    const std::string name = baseName(video);
    if (int checked = checkInputsAndFolder(*options); checked != kExitOk)
        return checked;
    if (int checked = checkTargets(*options, name, stillExtension(ConversionPath::Classic));
        checked != kExitOk)
        return checked;
    if (auto problem = photoProblem(photo))
        return fail(kExitBadInput, photo, *problem);
    if (auto problem = videoProblem(video))
        return fail(kExitBadInput, video, *problem);
    auto lock = takeConversionLock();
    if (!lock)
        return failToLock(lock.error());
    prepareWorkingDirectories();
    Outcome outcome = runConversion([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhoto::workQueue()->async([=] {
            LivePhoto::createLivePhoto(
                Url::fileURLWithPath(photo), Url::fileURLWithPath(video),
                [progress](double f) { DispatchQueue::main()->async([progress, f] { progress(f); }); },
                [completion](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
                    DispatchQueue::main()->async([=] { completion(livePhoto, resources); });
                });
        });
    });
    return deliver(outcome, *options, name, video, stillExtension(ConversionPath::Classic));
}

int convertMadeMovie(const ConvertOptions& options, const std::string& name, const MovieMaker& makeMovie) {
    if (int checked = checkInputsAndFolder(options); checked != kExitOk)
        return checked;
    if (int checked = checkTargets(options, name, stillExtension(conversionPath(options)));
        checked != kExitOk)
        return checked;
    auto lock = takeConversionLock();
    if (!lock)
        return failToLock(lock.error());
    prepareWorkingDirectories();
    const auto movie = makeMovie();
    if (const int* code = std::get_if<int>(&movie))
        return *code;
    return convertMovie(std::get<Url>(movie).path(), name, options);
}

}  // namespace korvane::cli
