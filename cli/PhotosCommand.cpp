#include "cli/PhotosCommand.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

#include "cli/Commands.h"
#include "cli/ConvertCommand.h"
#include "cli/ConvertOptions.h"
#include "cli/RunLog.h"
#include "generation/VideoManager.h"
#include "platform/base/Console.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/media/Asset.h"
#include "platform/photos/ImageManager.h"

namespace korvane::cli {

namespace {

constexpr const char* kPhotosShortUsage =
    "usage: korvane photos IMAGE... [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save]\n"
    "                      [--force] [--yes] [--json]\n";

constexpr const char* kPhotosHelp =
    "usage: korvane photos IMAGE... [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save]\n"
    "                      [--force] [--yes] [--json]\n"
    "\n"
    "Joins 1 to 10 photos (JPEG, PNG, HEIC), one second each in the given order, into a movie and\n"
    "makes it a Live Photo named after the first photo (NAME-live when that would be an input).\n"
    "\n"
    "  --classic    keep every photo: NAME.JPG + NAME.MOV (H.264) at the photos' size\n"
    "  --wallpaper  a live wallpaper, 1080 x 1920: NAME.HEIC + NAME.MOV (HEVC); it shows the 3 seconds\n"
    "               around the middle of the sequence\n"
    "  --system-version X.Y\n"
    "               the system version of the phone the Live Photo is for; without --classic or\n"
    "               --wallpaper, 17.0 or later (the default) takes the wallpaper path\n"
    "  -o DIR       put the pair in DIR, made if missing (default: the current folder)\n"
    "  --save       also save the Live Photo into the photo library\n"
    "  --force      replace an existing NAME.* pair (otherwise refused before any work)\n"
    "  --yes        convert a movie longer than 30 seconds without asking\n"
    "  --json       print the result as one JSON object\n"
    "  --           ends the options\n";

// As many photos as the picker lets the user select; any count parses, so that too many get
// their own message.
constexpr std::size_t kMaxFrames = 10;
constexpr ConvertSyntax kPhotosSyntax{
    "photos", 1, std::numeric_limits<std::size_t>::max(), "photos needs 1 to 10 photos", true, true, false};
constexpr int kSecondsPerImage = 1;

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
    const auto cause = RunLog::latestCause();
    return fail(kExitFailure, paths.front(),
                "could not join the photos into a movie" + (cause ? ": " + *cause : std::string()));
}

// The wallpaper keeps the seconds around the middle of the sequence, as the screens do; a user who
// gave more photos than fit is told which ones the Live Photo shows.
void tellWhichPhotosTheWallpaperShows(const std::vector<std::string>& photos) {
    constexpr double kWallpaperSeconds = 3;
    const double total = static_cast<double>(photos.size() * kSecondsPerImage);
    if (total <= kWallpaperSeconds)
        return;
    const double start = (total - kWallpaperSeconds) / 2;
    const double end = start + kWallpaperSeconds;
    // Photo i (from 1) fills the seconds [i - 1, i); the ones that meet the window are shown.
    const auto first = static_cast<std::size_t>(std::floor(start / kSecondsPerImage)) + 1;
    const auto last = static_cast<std::size_t>(std::ceil(end / kSecondsPerImage));
    std::fprintf(
        stderr,
        "korvane: the wallpaper Live Photo shows the %g seconds around the middle: photos %zu to %zu of "
        "%zu (%s to %s); --classic keeps them all\n",
        kWallpaperSeconds, first, last, photos.size(), photos[first - 1].c_str(), photos[last - 1].c_str());
}

}  // namespace

int photosCommand(const std::vector<std::string>& args) {
    if (asksForHelp(args)) {
        std::fputs(kPhotosHelp, stdout);
        return kExitOk;
    }
    auto parsed = parseConvertOptions(args, kPhotosSyntax);
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return usageError("photos", *problem, kPhotosShortUsage);
    const ConvertOptions& options = std::get<ConvertOptions>(parsed);
    const std::vector<std::string> photos = options.inputs;
    if (photos.size() > kMaxFrames) {
        return usageError("photos",
                          "at most " + std::to_string(kMaxFrames) + " photos make one Live Photo (" +
                              std::to_string(photos.size()) + " given)",
                          kPhotosShortUsage);
    }
    const bool yes = options.yes;
    const std::string name = Url::fileURLWithPath(photos.front()).deletingPathExtension().lastPathComponent();
    const bool wallpaper = conversionPath(options) == ConversionPath::Wallpaper;
    // The job is named after the first photo, as the pair is.
    return runAsJob(photos.front(), [&] {
        return convertMadeMovie(options, name, [&photos, yes, wallpaper]() -> std::variant<Url, int> {
            if (wallpaper)
                tellWhichPhotosTheWallpaperShows(photos);
            auto images = loadPhotos(photos);
            if (const int* code = std::get_if<int>(&images))
                return *code;
            RunLog::markRunStart();
            auto movie = joinPhotos(photos, std::get<std::vector<PhotoImage>>(images));
            if (const int* code = std::get_if<int>(&movie))
                return *code;
            if (int confirmed = confirmLength(std::get<Url>(movie), yes, photos.front());
                confirmed != kExitOk)
                return confirmed;
            return movie;
        });
    });
}

}  // namespace korvane::cli
