#include "cli/PhotosCommand.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <limits>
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
    "usage: korvane photos IMAGE... [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save] "
    "[--yes]\n"
    "\n"
    "  IMAGE...     1 to 10 photos (JPEG, PNG, HEIC), one second each, in the given order\n"
    "  --classic    keep the movie's length and size: NAME.JPG + NAME.MOV (H.264)\n"
    "  --wallpaper  a live wallpaper, 1080 x 1920: NAME.HEIC + NAME.MOV (HEVC)\n"
    "  --system-version X.Y\n"
    "               the system version of the phone the Live Photo is for; without --classic or\n"
    "               --wallpaper, 17.0 or later (the default) takes the wallpaper path\n"
    "  -o DIR       copy the pair into DIR, NAME from the first photo (default: the current folder)\n"
    "  --save       also save the Live Photo into the photo library\n"
    "  --yes        convert a movie longer than 30 seconds without asking\n";

// As many photos as the picker lets the user select.
constexpr std::size_t kMaxFrames = 10;
constexpr int kSecondsPerImage = 1;
// Longer movies may not play everywhere, so the user confirms them first.
constexpr double kMaxSeconds = 30;
constexpr const char* kVideoLengthTitle = "Video Length";
constexpr const char* kVideoLengthMessage =
    "The selected video has more than 30 seconds. This Live Photo may not be compatible with all apps and "
    "iOS "
    "versions.";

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
std::variant<Url, int> joinPhotos(const std::vector<std::string>& paths,
                                  const std::vector<PhotoImage>& images) {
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
        return fail(
            kExitUsage, input,
            std::string(kVideoLengthTitle) + ": " + kVideoLengthMessage + " Add --yes to convert it anyway.");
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
    std::vector<std::string> flags;
    // Any count parses, so that too many photos get their own message below.
    auto options = parseConvertOptions(args, 1, std::numeric_limits<std::size_t>::max(), {"--yes"}, &flags);
    if (!options) {
        std::fputs(kPhotosUsage, stderr);
        return kExitUsage;
    }
    const std::vector<std::string> photos = options->inputs;
    if (photos.size() > kMaxFrames) {
        std::fprintf(stderr, "korvane: at most %zu photos make one Live Photo (%zu given)\n", kMaxFrames,
                     photos.size());
        return kExitUsage;
    }
    const bool yes = !flags.empty();
    const std::string name = Url::fileURLWithPath(photos.front()).deletingPathExtension().lastPathComponent();
    return convertMadeMovie(*options, name, [&photos, yes]() -> std::variant<Url, int> {
        auto images = loadPhotos(photos);
        if (const int* code = std::get_if<int>(&images))
            return *code;
        auto movie = joinPhotos(photos, std::get<std::vector<PhotoImage>>(images));
        if (const int* code = std::get_if<int>(&movie))
            return *code;
        if (int confirmed = confirmLength(std::get<Url>(movie), yes, photos.front()); confirmed != kExitOk)
            return confirmed;
        return movie;
    });
}

}  // namespace korvane::cli
