// The movie half of a wallpaper Live Photo, and the object through which the wallpaper pipeline
// works on movies: reads the content identifier of its movie, rewrites its movie as the motion of
// a Live Photo (HEVC video, the content-identifier item, the template movie's timed metadata
// copied unchanged), and offers the preparation operations (length, speed, frame, still-to-video)
// of preparation/. Live Photo assembly.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Url.h"
#include "platform/media/Asset.h"
#include "preparation/VideoPreparation.h"

namespace korvane {

class Converter4Video;
using Converter4VideoPtr = std::shared_ptr<Converter4Video>;

class Converter4Video {
public:
    const std::string kKeyContentIdentifier = "com.apple.quicktime.content.identifier";
    // Kept with the other keys; the still-image time comes from the template's own tracks.
    const std::string kKeyStillImageTime = "com.apple.quicktime.still-image-time";
    const std::string kKeySpaceQuickTimeMetadata = "mdta";

    // An object reading the movie at `path`; nothing is opened yet.
    static Converter4VideoPtr initWithPath(std::string path);

    const std::string& path() const { return m_path; }
    // The movie at `path`, made on first use and then kept. Thread-safe.
    AssetPtr asset() const;

    // The text of the first movie-level item keyed "com.apple.quicktime.content.identifier" in key
    // space "mdta"; nothing when there is none or its value is not text. Blocks while the movie
    // is read.
    std::optional<std::string> readAssetIdentifier() const;

    // Rewrites the movie at `path` into `dest` (QuickTime): every video track as HEVC at its natural
    // size with its preferred transform (copied sample for sample when it is HEVC already, as the
    // resized movie is; re-encoded otherwise), the one movie-level item carrying
    // `assetIdentifier`, and each timed metadata track of the template movie at `metaURL` copied
    // sample by sample. Returns at once; `completion` runs exactly once: on the calling thread
    // when a reader or the writer cannot be made, on the main queue when copying failed, else on
    // the writer's completion thread with (status is completed, the writer's error). `progress`,
    // when given, hears the share of the movie's video written, from the copying thread.
    void writeWithDest(const std::string& dest, const std::string& assetIdentifier, const Url& metaURL,
                       PreparationCompletion completion, PreparationProgress progress = {}) const;

    // Loads the asset's tracks of a media type and runs `body` with them on the main queue (a
    // failed load prints its error and gives no tracks). See preparation/VideoPreparation.h.
    static void loadTracksOnMain(const AssetPtr& asset, MediaType mediaType,
                                 std::function<void(std::vector<AssetTrackPtr> tracks)> body) {
        korvane::loadTracksOnMain(asset, mediaType, std::move(body));
    }

    // The preparation operations, as the pipeline calls them through this object; they take their
    // own paths and use neither `path` nor `asset`. See preparation/VideoPreparation.h.
    void durationVideoAt(const std::string& inputPath, const std::string& outputPath, double targetDuration,
                         PreparationCompletion completion, PreparationProgress progress = {}) const {
        korvane::durationVideoAt(inputPath, outputPath, targetDuration, std::move(completion),
                                 std::move(progress));
    }
    void accelerateVideoAt(const std::string& inputPath, const Time& to, const std::string& outputPath,
                           PreparationCompletion completion, PreparationProgress progress = {}) const {
        korvane::accelerateVideoAt(inputPath, to, outputPath, std::move(completion), std::move(progress));
    }
    void resizeVideoAt(const std::string& inputPath, const std::string& outputPath, const Size& outputSize,
                       PreparationCompletion completion, PreparationProgress progress = {}) const {
        korvane::resizeVideoAt(inputPath, outputPath, outputSize, std::move(completion), std::move(progress));
    }
    void rotateVideoAt(const std::string& inputPath, const std::string& outputPath, long degree,
                       PreparationCompletion completion) const {
        korvane::rotateVideoAt(inputPath, outputPath, degree, std::move(completion));
    }
    void cleanTransformVideoAt(const std::string& inputPath, const std::string& outputPath,
                               PreparationCompletion completion) const {
        korvane::cleanTransformVideoAt(inputPath, outputPath, std::move(completion));
    }
    void createVideoFrom(const Image& image, const Time& duration, const Url& outputURL,
                         std::function<void(bool success)> completion) const {
        korvane::createVideoFrom(image, duration, outputURL, std::move(completion));
    }

private:
    explicit Converter4Video(std::string path) : m_path(std::move(path)) {}

    std::string m_path;
    mutable std::once_flag m_assetOnce;
    mutable AssetPtr m_asset;
};

}  // namespace korvane
