// The photo sequence renderer: still pictures into a silent H.264 MPEG-4 movie, one after another,
// each on screen for a whole number of seconds, in a frame sized by the first picture (at most
// 1080 pixels high). Live Photo generation.
#pragma once

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "platform/base/Url.h"
#include "platform/media/core/Geometry.h"
#include "platform/photos/ImageManager.h"

namespace korvane {

// Why a render has no movie; the cause goes to the console. Also the code of the errors it logs.
enum class VideoError { generic = 1 };
inline constexpr const char* kVideoManagerErrorDomain = "VideoManager";

class VideoManager {
public:
    // The movie's file URL, or the error.
    using Result = std::variant<Url, VideoError>;
    using Completion = std::function<void(Result result)>;

    // The process-wide renderer, made on first use (thread-safe).
    static VideoManager& shared();

    // The movie's size in pixels for a first picture of `pointSize` at `scale`: the picture's
    // pixels, shrunk to 1080 high when taller, truncated to whole pixels. Nothing when a side
    // comes to less than a pixel.
    static std::optional<Size> outputSize(Size pointSize, double scale);

    // Sets the writer up on the calling thread and returns; the pictures are drawn on a serial
    // queue "mediaInputQueue", each decoded only when its turn comes. Every picture is shown for
    // `secondsPerImage` seconds, in order, centred on black in the first picture's frame, so the
    // movie lasts images.size() × secondsPerImage seconds. The movie goes into the working
    // directory under a fresh name. `completion` runs exactly once: with the movie's URL, or
    // VideoError::generic when there are no pictures, `secondsPerImage` is not positive, a picture
    // does not decode, or writing fails (nothing is left on disk then). It runs before makeVideo
    // returns when set-up fails, otherwise on a platform thread.
    void makeVideo(std::vector<PhotoImage> images, int secondsPerImage, Completion completion);
};

}  // namespace korvane
