// Conversion orchestration: the entry point that turns a picked video into a Live Photo. The
// general-path manager takes the still from the video's thumbnail and runs the generator off the
// main queue, delivering progress and results on the main queue. Live Photo generation.
#pragma once

#include <optional>

#include "generation/LivePhoto.h"
#include "platform/image/Image.h"

namespace korvane {

// What a conversion path offers the screens: one operation, answering on the main queue.
class LivePhotoManagerHandler {
public:
    virtual ~LivePhotoManagerHandler() = default;
    // Returns at once. `progress` and `completion` run on the main queue, whatever thread the
    // conversion ends on; `completion` exactly once, with both values on success and at least one
    // absent on failure.
    virtual void makeLivePhoto(const Url& videoURL, LivePhoto::Progress progress,
                               LivePhoto::Completion completion) = 0;
};

// The general path: thumbnail as still, then the generator.
class LivePhotoManager : public LivePhotoManagerHandler {
public:
    void makeLivePhoto(const Url& videoURL, LivePhoto::Progress progress,
                       LivePhoto::Completion completion) override;
};

// The upright frame on screen at the middle of the video, where the generator's movie puts its
// still-image time (at 1 s when the duration is not a number), no larger than the displayed size
// (1280 × 720 when there is no video track); cached per URL for the process. Nothing (the empty image) when
// no picture can be made, after a console line with the reason. Safe from any thread.
std::optional<Image> thumbnailImage(const Url& videoURL);

}  // namespace korvane
