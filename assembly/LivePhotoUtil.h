// The wallpaper conversion: a picked video brought to 3 seconds around its middle (or lengthened
// with held frames), sped up to the template movie's duration, made to fill a 1080 × 1920 portrait
// frame, and paired with the still at its middle: live0.heic and live0.mov in the app's documents
// folder, overwritten by every run. Runs must not overlap. Live Photo assembly.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/Bundle.h"
#include "platform/base/Url.h"
#include "platform/media/core/Geometry.h"
#include "platform/photos/LivePhotoObject.h"

namespace korvane {

class LivePhotoUtil {
public:
    // The Live Photo (possibly none), the still's URL and the movie's URL; all three absent when
    // a stage failed.
    using Completion =
        std::function<void(LivePhotoObjectPtr livePhoto, std::optional<Url> still, std::optional<Url> movie)>;

    enum class Stage { Duration, Accelerate, Resize, Frame, Pair, LivePhoto };
    // Told as each stage starts, on the thread that starts it (progress display, measurements).
    using StageHandler = std::function<void(Stage stage)>;
    // Told how much of the conversion is done, from 0 to 1: each stage has its share of a typical
    // run, and the stages that write movies move through theirs as frames are written. Never
    // less than the value told before, and each told at most once; on the stages' threads, one
    // call at a time. A failed run stops wherever it was.
    using ProgressHandler = std::function<void(double fraction)>;

    // 1080 × 1920 for every video: the live wallpaper's frame.
    static Size livePhotoTargetSizeForVideoAtPath(const std::string& path);

    // Converts the video at `path` with the template "metadata.mov" of the main bundle. Returns at
    // once. `complete` runs once: on the main queue with the result of the Live Photo request, or
    // with three absent values on the thread of the stage that failed, after its console line
    // ("duration failed: ...", "accelerate failed: ...", "resize failed: ...", "merge failed: ...").
    static void convertVideo(const std::string& path, Completion complete);
    // The same, with the template looked up in `bundle` and each stage reported to `stageHandler`.
    static void convertVideo(const std::string& path, Completion complete, const Bundle& bundle,
                             StageHandler stageHandler);
    // The same, with the conversion's progress told to `progressHandler` as well.
    static void convertVideo(const std::string& path, Completion complete, const Bundle& bundle,
                             StageHandler stageHandler, ProgressHandler progressHandler);

    // The name of a stage as a progress line shows it ("duration", "accelerate", "resize", "frame", "pair",
    // "live-photo").
    static const char* stageName(Stage stage);
};

}  // namespace korvane
