// What the preparation operations share: their own errors (code −1, the message as the
// description) and the file URL of a path. preparation/ (internal).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/Error.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/core/Time.h"
#include "preparation/VideoPreparation.h"

namespace korvane::preparation_detail {

// Domains of the errors the operations make themselves.
inline constexpr const char* kVideoProcessingDomain = "VideoProcessing";
inline constexpr const char* kAccelerateDomain = "Accelerate";
inline constexpr const char* kResizeDomain = "Resize";
inline constexpr const char* kCleanTransformDomain = "Clean Transform";

inline constexpr const char* kVideoTrackNotAvailable = "Video track is not available";
// A video track whose pictures take no time (or that states no length) has nothing to cut or hold.
inline constexpr const char* kVideoHasNoLength = "The video has no length: its pictures take no time";

inline Error preparationError(const std::string& domain, const std::string& message) {
    return Error(domain, -1, message);
}

// `completion`, made to run on the user-initiated global queue whoever calls it and from wherever:
// the timing operations and still movies answer there, never from inside the call, whichever
// thread (exporter, writer, main queue, caller) found the outcome.
template <typename... Args>
std::function<void(Args...)> onUserInitiatedQueue(std::function<void(Args...)> completion) {
    return [completion = std::move(completion)](Args... args) {
        DispatchQueue::global(QualityOfService::UserInitiated)->async([completion, args...] {
            completion(args...);
        });
    };
}

// Passes an export's progress on to `progress`, when there is one to hear it.
inline void forwardProgress(const ExportSessionPtr& session, const PreparationProgress& progress) {
    if (progress) {
        session->setProgressHandler([progress](float fraction) { progress(fraction); });
    }
}

// The range (zero, asset duration) of a track, kept to what the track holds. A movie's duration
// is rounded to its own timescale and may also cover a longer audio track, so it can end after
// the video does; asking a composition for video that is not there would fail the whole operation.
inline TimeRange wholeTrackRange(const AssetPtr& asset, const AssetTrackPtr& track) {
    return TimeRange::make(Time::zero(), asset->duration()).intersection(track->timeRange());
}

}  // namespace korvane::preparation_detail
