#include "assembly/LivePhotoManagerV2.h"

#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/FileSystem.h"

namespace korvane {

namespace {

// The conversion reports a failure on the thread of the stage that failed; the screens are
// promised the main queue for every outcome.
void deliverOnMain(const LivePhoto::Completion& completion, LivePhotoObjectPtr livePhoto,
                   std::optional<LivePhotoResources> resources) {
    DispatchQueue::main()->async([completion, livePhoto = std::move(livePhoto),
                                  resources = std::move(resources)] { completion(livePhoto, resources); });
}

// The conversion's progress, told on the main queue as the screens expect.
LivePhotoUtil::ProgressHandler onMain(LivePhotoUtil::ProgressHandler handler) {
    if (!handler) {
        return {};
    }
    return [handler = std::move(handler)](double fraction) {
        DispatchQueue::main()->async([handler, fraction] { handler(fraction); });
    };
}

}  // namespace

void LivePhotoManagerV2::makeLivePhoto(const Url& videoURL, LivePhoto::Progress,
                                       LivePhoto::Completion completion) {
    const std::string name = Uuid::random().uuidString() + "." + videoURL.pathExtension();
    const Url copy = FileSystem::shared().tempURL().appendingPathComponent(name);
    if (Status copied = FileManager::copyItem(videoURL, copy); !copied) {
        // The completion carries no error: the console line is the only record of the cause.
        consoleLog(copied.error().localizedDescription());
        deliverOnMain(completion, nullptr, std::nullopt);
        return;
    }
    LivePhotoUtil::convertVideo(
        copy.path(),
        [completion](LivePhotoObjectPtr livePhoto, std::optional<Url> still, std::optional<Url> movie) {
            if (livePhoto && still && movie) {
                deliverOnMain(completion, livePhoto, LivePhotoResources{*still, *movie});
                return;
            }
            deliverOnMain(completion, nullptr, std::nullopt);
        },
        Bundle::main(), m_stageHandler, onMain(m_progressHandler));
}

}  // namespace korvane
