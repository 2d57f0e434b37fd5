#include "cli/PhotosCommand.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include "cli/Commands.h"
#include "cli/ConvertCommand.h"
#include "generation/VideoManager.h"
#include "platform/base/Console.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/media/Asset.h"
#include "platform/photos/ImageManager.h"

namespace korvane::cli {

namespace {

constexpr const char* kPhotosUsage =
    "usage: korvane photos IMAGE... [-o DIR] [--save] [--classic|--wallpaper] [--yes]\n"
    "\n"
    "  IMAGE...     1 to 10 photos (JPEG, PNG, HEIC), one second each, in the given order\n"
    "  -o DIR       copy the pair into DIR as NAME.JPG + NAME.MOV, NAME from the first photo\n"
    "               (default: the current folder)\n"
    "  --save       also save the Live Photo into the photo library\n"
    "  --classic    keep the movie's length and size (H.264 movie, JPEG still)\n"
    "  --wallpaper  make a 3-second lock-screen wallpaper Live Photo\n"
    "  --yes        convert a movie longer than 30 seconds without asking\n";

// As many photos as the picker lets the user select.
constexpr std::size_t kMaxFrames = 10;
constexpr int kSecondsPerImage = 1;
// Longer movies may not play everywhere, so the user confirms them first.
constexpr double kMaxSeconds = 30;
constexpr const char* kVideoLengthTitle = "Video Length";
constexpr const char* kVideoLengthMessage =
    "The selected video has more than 30 seconds. This Live Photo may not be compatible with all apps and iOS "
    "versions.";

enum class ConversionPath { systemDefault, classic, wallpaper };

struct PhotosOptions {
    std::vector<std::string> photos;
    std::string outputDirectory = ".";
    bool save = false;
    ConversionPath path = ConversionPath::systemDefault;
    bool yes = false;
};

std::optional<PhotosOptions> parse(const std::vector<std::string>& args) {
    PhotosOptions options;
    bool pathChosen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" && i + 1 < args.size()) {
            options.outputDirectory = args[++i];
        } else if (arg == "--save") {
            options.save = true;
        } else if (arg == "--yes") {
            options.yes = true;
        } else if ((arg == "--classic" || arg == "--wallpaper") && !pathChosen) {
            options.path = arg == "--classic" ? ConversionPath::classic : ConversionPath::wallpaper;
            pathChosen = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return std::nullopt;
        } else {
            options.photos.push_back(arg);
        }
    }
    if (options.photos.empty()) {
        return std::nullopt;
    }
    return options;
}

// The one place that turns the chosen path into a conversion handler; null when this build has
// no such path.
std::shared_ptr<LivePhotoManagerHandler> managerFor(ConversionPath path) {
    switch (path) {
    case ConversionPath::systemDefault:
    case ConversionPath::classic:
        return std::make_shared<LivePhotoManager>();
    case ConversionPath::wallpaper:
        return nullptr;
    }
    return nullptr;
}

int fail(int code, const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "korvane: %s: %s\n", file.c_str(), reason.c_str());
    return code;
}

// Every photo's full picture (kept encoded until it is drawn), in the given order; an exit code
// after naming the first photo that cannot be read.
std::variant<std::vector<PhotoImage>, int> loadPhotos(const std::vector<std::string>& paths) {
    struct Loaded {
        std::mutex mutex;
        std::vector<std::optional<PhotoImage>> images;
        std::vector<std::optional<Error>> errors;
    };
    auto loaded = std::make_shared<Loaded>();
    loaded->images.resize(paths.size());
    loaded->errors.resize(paths.size());
    auto group = DispatchGroup::make();
    for (std::size_t index = 0; index < paths.size(); ++index) {
        group->enter();
        ImageManager::defaultManager().requestImage(
            Url::fileURLWithPath(paths[index]), kImageManagerMaximumSize, ContentMode::AspectFit,
            {ImageRequestOptions::DeliveryMode::highQualityFormat},
            [loaded, group, index](std::optional<PhotoImage> image, ImageRequestInfo info) {
                if (info.degraded)
                    return;
                {
                    std::lock_guard lock(loaded->mutex);
                    if (image)
                        consoleLog("Appending asset");
                    loaded->images[index] = std::move(image);
                    loaded->errors[index] = std::move(info.error);
                }
                group->leave();
            });
    }
    // Every request ends with a final picture or an error.
    (void)group->wait(std::chrono::hours(24));
    std::lock_guard lock(loaded->mutex);
    std::vector<PhotoImage> images;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        if (!loaded->images[index]) {
            if (!loaded->errors[index])
                return fail(kExitBadInput, paths[index], "not a photo we can read");
            std::fprintf(stderr, "korvane: %s\n", loaded->errors[index]->localizedDescription().c_str());
            return kExitBadInput;
        }
        images.push_back(*loaded->images[index]);
    }
    return images;
}

// The movie of the photos, one second each; an exit code after saying why there is none. A photo
// whose header reads but whose pixels do not is named here, after the render has stopped on it.
std::variant<Url, int> joinPhotos(const std::vector<std::string>& paths, const std::vector<PhotoImage>& images) {
    std::optional<VideoManager::Result> result;
    std::mutex mutex;
    std::condition_variable done;
    VideoManager::shared().makeVideo(images, kSecondsPerImage, [&](VideoManager::Result rendered) {
        std::lock_guard lock(mutex);
        result = std::move(rendered);
        done.notify_one();
    });
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return result.has_value(); });
    }
    if (const Url* movie = std::get_if<Url>(&*result))
        return *movie;
    for (std::size_t index = 0; index < images.size(); ++index) {
        if (auto decoded = images[index].image(); !decoded)
            return fail(kExitBadInput, paths[index], decoded.error().localizedDescription());
    }
    return fail(kExitFailure, paths.front(), "could not join the photos into a movie (see the lines above)");
}

// A movie longer than the limit, or of unknown length, is converted only once the user agrees:
// asked on a terminal, given by --yes otherwise.
int confirmLength(const Url& movie, bool yes, const std::string& input) {
    AssetPtr asset = Asset::make(movie);
    (void)asset->load();
    if (asset->duration().seconds() <= kMaxSeconds || yes)
        return kExitOk;
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDERR_FILENO) == 0) {
        return fail(kExitUsage, input, std::string(kVideoLengthTitle) + ": " + kVideoLengthMessage +
                                           " Add --yes to convert it anyway.");
    }
    std::fprintf(stderr, "%s\n%s\nContinue anyway? [y/N] ", kVideoLengthTitle, kVideoLengthMessage);
    std::string answer;
    std::getline(std::cin, answer);
    if (answer == "y" || answer == "Y" || answer == "yes")
        return kExitOk;
    return fail(kExitFailure, input, "cancelled");
}

}  // namespace

int photosCommand(const std::vector<std::string>& args) {
    auto options = parse(args);
    if (!options) {
        std::fputs(kPhotosUsage, stderr);
        return kExitUsage;
    }
    if (options->photos.size() > kMaxFrames) {
        std::fprintf(stderr, "korvane: at most %zu photos make one Live Photo (%zu given)\n", kMaxFrames,
                     options->photos.size());
        return kExitUsage;
    }
    auto manager = managerFor(options->path);
    if (!manager) {
        std::fputs("korvane: --wallpaper: this build has no wallpaper conversion\n", stderr);
        return kExitFailure;
    }
    MadeMovieConversion conversion;
    conversion.inputs = options->photos;
    conversion.name = Url::fileURLWithPath(options->photos.front()).deletingPathExtension().lastPathComponent();
    conversion.outputDirectory = options->outputDirectory;
    conversion.save = options->save;
    conversion.manager = manager;
    conversion.makeMovie = [&options]() -> std::variant<Url, int> {
        auto images = loadPhotos(options->photos);
        if (const int* code = std::get_if<int>(&images))
            return *code;
        auto movie = joinPhotos(options->photos, std::get<std::vector<PhotoImage>>(images));
        if (const int* code = std::get_if<int>(&movie))
            return *code;
        if (int confirmed = confirmLength(std::get<Url>(movie), options->yes, options->photos.front());
            confirmed != kExitOk)
            return confirmed;
        return movie;
    };
    return convertMadeMovie(conversion);
}

}  // namespace korvane::cli
