#include "assembly/LivePhotoManagerV2.h"

#include "platform/base/FileManager.h"
#include "platform/base/Uuid.h"
#include "shell/FileSystem.h"

namespace korvane {

void LivePhotoManagerV2::makeLivePhoto(const Url& videoURL, LivePhoto::Progress, LivePhoto::Completion completion) {
    const std::string name = Uuid::random().uuidString() + "." + videoURL.pathExtension();
    const Url copy = FileSystem::shared().tempURL().appendingPathComponent(name);
    if (!FileManager::copyItem(videoURL, copy)) {
        completion(nullptr, std::nullopt);
        return;
    }
    LivePhotoUtil::convertVideo(
        copy.path(),
        [completion](LivePhotoObjectPtr livePhoto, std::optional<Url> still, std::optional<Url> movie) {
            if (livePhoto && still && movie) {
                completion(livePhoto, LivePhotoResources{*still, *movie});
                return;
            }
            completion(nullptr, std::nullopt);
        },
        Bundle::main(), m_stageHandler);
}

}  // namespace korvane
