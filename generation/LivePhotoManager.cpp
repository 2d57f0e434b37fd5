/*
 * Turns a video into a Live Photo by first rendering one frame to a PNG, then handing that file
 * and the video to the generator. The frame comes from a process-wide cache guarded by a mutex, or
 * is decoded on a miss and stored for the next caller. Decoding and PNG encoding run on a global
 * queue, and the generator starts on its own work queue once that step is over. Progress and
 * results hop to the main queue before they reach the caller.
 */
#include "generation/LivePhotoManager.h"

#include <cmath>
#include <map>
#include <mutex>

#include "generation/AssetInspection.h"
#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/media/ImageGenerator.h"
#include "shell/FileSystem.h"

namespace korvane {

namespace {

// Thumbnails by video URL, for the life of the process.
class ThumbnailCache {
public:
    static ThumbnailCache& shared() {
        // Allocated once and never freed, so a background thread still looking up a thumbnail at
        // process exit cannot meet a destroyed map or mutex.
        static auto* cache = new ThumbnailCache();
        return *cache;
    }
    std::optional<Image> objectForKey(const Url& url) {
        std::lock_guard lock(m_mutex);
        auto it = m_images.find(url.absoluteString());
        return it == m_images.end() ? std::nullopt : std::optional<Image>(it->second);
    }
    void setObject(const Image& image, const Url& url) {
        std::lock_guard lock(m_mutex);
        // Two threads can miss on the same URL and both render it, since the lock isn't held while
        // decoding; the later picture replaces the earlier one.
        m_images.insert_or_assign(url.absoluteString(), image);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, Image> m_images;
};

Size displaySize(const AssetPtr& asset) {
    auto tracks = asset->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        return Size{1280, 720};
    }
    // A quarter turn can map 1920 × 1080 to -1080 × 1920; the signs only reflect direction, so the
    // absolute values give 1080 × 1920.
    Size shown = tracks.front()->preferredTransform().apply(tracks.front()->naturalSize());
    return Size{std::fabs(shown.width), std::fabs(shown.height)};
}

}  // namespace

// Only successes are cached, so a video that failed is tried again on the next call.
std::optional<Image> thumbnailImage(const Url& videoURL) {
    if (auto cached = ThumbnailCache::shared().objectForKey(videoURL)) {
        return cached;
    }
    AssetPtr asset = Asset::make(videoURL);
    auto generator = ImageGenerator::make(asset);
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize(displaySize(asset));
    // The phone shows the still, then plays the movie into the frame at its still-image time: the
    // still must be that very frame, so it is taken at the moment the rewrite marks, exactly.
    generator->setRequestedTimeToleranceBefore(Time::zero());
    generator->setRequestedTimeToleranceAfter(Time::zero());
    const Time middle = timeAtFraction(asset, kMiddleStillImageFraction);
    // A duration that isn't numeric gives no usable middle, so the fallback is 600/600, which is 1
    // s.
    auto picture = generator->copyCGImageAtTime(middle.isNumeric() ? middle : Time::make(600, 600), nullptr);
    if (!picture) {
        consoleLog(picture.error().localizedDescription());
        return std::nullopt;
    }
    auto image = Image::fromPixelBuffer(**picture);
    if (!image) {
        consoleLog(image.error().localizedDescription());
        return std::nullopt;
    }
    ThumbnailCache::shared().setObject(*image, videoURL);
    return *image;
}

void LivePhotoManager::makeLivePhoto(const Url& videoURL, LivePhoto::Progress progress,
                                     LivePhoto::Completion completion) {
    DispatchQueue::global(QualityOfService::UserInitiated)->async([videoURL, progress, completion] {
        std::optional<Image> thumbnail = thumbnailImage(videoURL);
        const Url still = FileSystem::shared().outputsURL().appendingPathComponent("LivePhoto.png");
        // The still has a fixed name, so an earlier run's picture must go first; otherwise a
        // failed thumbnail would pair this video with the old still.
        FileSystem::shared().deleteFile(still);
        // An empty thumbnail writes nothing; the generator then finds no still and ends the run.
        if (thumbnail) {
            auto png = thumbnail->pngRepresentation();
            if (png) {
                if (Status written = FileManager::writeAtomically(still, *png); !written) {
                    consoleLog(written.error().localizedDescription());
                    DispatchQueue::main()->async([completion] { completion(nullptr, std::nullopt); });
                    return;
                }
            }
        }
        LivePhoto::workQueue()->async([still, videoURL, progress, completion] {
            LivePhoto::createLivePhoto(
                still, videoURL,
                [progress](double fraction) {
                    // An empty progress callback is allowed and skipped here, whereas completion
                    // is called unchecked and must be set.
                    if (progress)
                        DispatchQueue::main()->async([progress, fraction] { progress(fraction); });
                },
                [completion](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
                    DispatchQueue::main()->async(
                        [completion, livePhoto, resources] { completion(livePhoto, resources); });
                });
        });
    });
}

}  // namespace korvane
