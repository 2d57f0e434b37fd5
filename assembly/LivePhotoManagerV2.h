// The wallpaper path as the screens see it: a conversion handler that copies the picked video to a
// private file and runs the wallpaper conversion on the copy. Live Photo assembly.
#pragma once

#include "assembly/LivePhotoUtil.h"
#include "generation/LivePhotoManager.h"

namespace korvane {

class LivePhotoManagerV2 : public LivePhotoManagerHandler {
public:
    // `stageHandler`, when given, hears each stage of the conversion start (see LivePhotoUtil).
    // `progressHandler`, when given, hears the conversion's rising progress on the main queue (see
    // LivePhotoUtil::ProgressHandler): the handler protocol's own progress is never called.
    explicit LivePhotoManagerV2(LivePhotoUtil::StageHandler stageHandler = {},
                                LivePhotoUtil::ProgressHandler progressHandler = {})
        : m_stageHandler(std::move(stageHandler)), m_progressHandler(std::move(progressHandler)) {}

    // Copies `videoURL` into FileSystem's temporary folder as "<UUID>.<extension>" (the copy stays
    // there) and converts the copy. Returns at once. `progress` is never called. `completion` runs
    // exactly once, on the main queue as the handler protocol promises: with the Live Photo and the
    // pair when all three came, with nothing and nothing otherwise (a failed copy included).
    void makeLivePhoto(const Url& videoURL, LivePhoto::Progress progress,
                       LivePhoto::Completion completion) override;

private:
    LivePhotoUtil::StageHandler m_stageHandler;
    LivePhotoUtil::ProgressHandler m_progressHandler;
};

}  // namespace korvane
