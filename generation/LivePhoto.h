// The Live Photo generator: turns a source movie (and optionally a still) into a tagged JPEG and a
// tagged QuickTime movie sharing one fresh content identifier, which is also both files' base name,
// in the working directory; asks the photo library layer for the Live Photo object; saves pairs into
// the photo library. The movie rewrite keeps the video's size and orientation (H.264), copies the
// audio, and adds the content-identifier item and a still-image-time track at half the clip.
// Live Photo generation.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Url.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/photos/LivePhotoObject.h"
#include "platform/quicktime/Metadata.h"

namespace korvane {

// The two files of a generated Live Photo.
struct LivePhotoResources {
    Url pairedImage;  // the tagged still
    Url pairedVideo;  // the tagged movie
};

// How a pair's files come from their sources: encoded afresh (every movie becomes H.264, every
// still a JPEG), or with the sources' coded pictures and sound kept where a Live Photo can carry
// them (H.264 or HEVC video; a JPEG or HEIC still), only their containers rewritten: no loss of
// quality, and seconds of encoding become a copy.
enum class SourceCoding { Reencode, Keep };

// Why a source movie cut short (a copy or download that stopped) makes no pair, with how much of
// its declared length is missing: "the movie is cut short: 1.2 s of its 3.0 s are missing". The
// rewrite logs it when what it read falls well short; a front end finding it earlier says the same.
inline constexpr const char* kCutShortMovie = "the movie is cut short";
std::string cutShortDescription(double missingSeconds, double declaredSeconds);

// Where a pair's still-image time falls unless its source says otherwise: the middle of the movie.
inline constexpr float kMiddleStillImageFraction = 0.5f;

// How a pair is made, beyond its sources.
struct PairSettings {
    SourceCoding coding = SourceCoding::Reencode;
    // Where the still-image time falls, as a fraction of the movie's duration: the middle, unless
    // the source says which moment the still shows (a Motion Photo does).
    float stillImageFraction = kMiddleStillImageFraction;
};

class LivePhoto {
public:
    using Progress = std::function<void(double fraction)>;
    using MovieCompletion = std::function<void(std::optional<Url> movie)>;
    // The Live Photo (or none) and the pair's files (or none): the empty result is both absent.
    using Completion =
        std::function<void(LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources)>;

    // The one generator of the process, made on first use and never destroyed. Runs must not
    // overlap: it keeps the writer and readers of the current run.
    static LivePhoto& shared();
    // The concurrent queue conversions run the generator on.
    static DispatchQueuePtr workQueue();

    LivePhoto() = default;
    // An instance going away takes its cache directory with it.
    ~LivePhoto();
    LivePhoto(const LivePhoto&) = delete;
    LivePhoto& operator=(const LivePhoto&) = delete;

    // Makes a pair from `video` and `still` (taken from the video when absent) on the calling
    // queue until the movie rewrite is set up. `progress` runs on "videoWriterInputQueue";
    // `completion` always on the main queue: once when the run ends before the Live Photo request,
    // otherwise once per final (non-degraded) result of that request.
    static void createLivePhoto(const std::optional<Url>& still, const Url& video, Progress progress,
                                Completion completion, PairSettings settings = {});
    // Why `video`'s pictures cannot be kept in a Live Photo movie ("its video is VP9, ..."), or
    // nothing when SourceCoding::Keep keeps them.
    static std::optional<std::string> reasonToReencode(const Url& video);
    // The extension of the still SourceCoding::Keep makes from `still`: "heic" for a HEIC photo,
    // "jpg" for the rest.
    static std::string keptStillExtension(const Url& still);
    // Adds the pair to the photo library as one asset (photo, then paired video). `completion`
    // runs on the library's queue with the outcome; a failure is logged.
    static void saveToPhotoLibrary(const LivePhotoResources& resources,
                                   std::function<void(bool success)> completion);

    // Where generated files go: FileSystem::shared().tempURL(), read once.
    std::optional<Url> cacheDirectory();
    // The movie's picture at its still-image time (or its middle) as a JPEG in the cache directory.
    std::optional<Url> extractStillImage(const Url& video);
    // A JPEG of `source`'s first image with its properties, its maker dictionary replaced by the
    // asset identifier alone. The destination on success.
    std::optional<Url> writeTaggedStill(const Url& source, const std::string& identifier,
                                        const Url& destination);
    // `source`'s first image with its coded picture and properties kept where its format allows
    // (see ImageDestination::addImageFromSource), its maker dictionary replaced by the asset
    // identifier alone; a photo of another type becomes a JPEG. The destination on success.
    std::optional<Url> copyTaggedStill(const Url& source, const std::string& identifier,
                                       const Url& destination);
    // Asks for the Live Photo of [movie, still] and passes each final result to `completion` on
    // the main queue; no movie gives the empty result.
    void requestLivePhoto(const std::optional<Url>& movie, const Url& still, Completion completion);
    // Removes the cache directory, ignoring errors.
    void clearCacheDirectory();

    // Rewrites `source` into `destination` (see the header comment). Set-up runs on the calling
    // thread; then the video and audio drains run on their own serial queues ("videoWriterInputQueue",
    // "audioWriterInputQueue"), `progress` on the video one. `completion` runs exactly once: on the
    // calling thread when set-up fails (no movie), otherwise on the writer's completion thread with
    // the destination when the movie is complete, nothing otherwise. With SourceCoding::Keep the
    // video samples are copied as they are (see reasonToReencode) instead of encoded; the still-image
    // time falls at the settings' fraction.
    void writeTaggedMovie(const std::string& identifier, const Url& source, const Url& destination,
                          Progress progress, MovieCompletion completion, PairSettings settings = {});

    // The timed-metadata input for the still-image-time track, with its adaptor.
    static std::shared_ptr<AssetWriterInputMetadataAdaptor> makeStillImageTimeAdaptor();
    // The still-image-time item: key "com.apple.quicktime.still-image-time", "mdta", int8 0.
    static MetadataItem makeStillImageTimeItem();

private:
    std::once_flag m_cacheDirectoryOnce;
    std::optional<Url> m_cacheDirectory;
    AssetWriterPtr m_assetWriter;
    AssetReaderPtr m_videoReader;
    AssetReaderPtr m_audioReader;
};

}  // namespace korvane
