#include "platform/base/Console.h"
#include "platform/dispatch/DispatchQueue.h"
#include "preparation/VideoPreparation.h"

namespace korvane {

void loadTracksOnMain(const AssetPtr& asset, MediaType mediaType,
                      std::function<void(std::vector<AssetTrackPtr> tracks)> body) {
    const auto runOnMain = [](std::function<void(std::vector<AssetTrackPtr>)> work,
                              std::vector<AssetTrackPtr> tracks) {
        DispatchQueue::main()->async([work = std::move(work), tracks = std::move(tracks)] { work(tracks); });
    };
    if (!asset) {
        runOnMain(std::move(body), {});
        return;
    }
    asset->loadTracksWithMediaType(
        mediaType,
        [runOnMain, body = std::move(body)](std::vector<AssetTrackPtr> tracks, std::optional<Error> error) {
            // A failed load comes without tracks, so it goes on as an asset without such tracks;
            // only the console hears why.
            if (error) {
                consoleLog(error->localizedDescription());
            }
            runOnMain(body, std::move(tracks));
        });
}

}  // namespace korvane
