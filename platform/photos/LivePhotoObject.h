// The Live Photo object the photo library assembles from a still and a movie. It checks the pair
// the way the library does before pairing them: both files readable, a video track in the movie,
// and the still's maker-note asset identifier equal to the movie's content identifier.
// platform/photos.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/Time.h"

namespace korvane {

class LivePhotoObject;
using LivePhotoObjectPtr = std::shared_ptr<const LivePhotoObject>;

// What comes with each result of a request.
struct LivePhotoRequestInfo {
    // A preliminary result: the pair's metadata checked, the movie's pictures not yet decoded. A
    // final result follows.
    bool degraded = false;
    // Why there is no object.
    std::optional<Error> error;
};

enum class ContentMode { AspectFit = 0, AspectFill = 1 };

class LivePhotoObject {
public:
    using ResultHandler = std::function<void(LivePhotoObjectPtr livePhoto, LivePhotoRequestInfo info)>;

    // Assembles a Live Photo from [movie, still] (either order). The handler runs on a platform
    // thread: for a valid pair first with a degraded result, then once with the final one; for an
    // invalid pair once, with no object and the reason. `targetSize` and `contentMode` are kept for
    // display and change nothing in the check.
    static void requestLivePhotoWithResourceFileURLs(const std::vector<Url>& fileURLs, Size targetSize,
                                                     ContentMode contentMode, ResultHandler handler);

    // The same check, answered directly (for `korvane inspect`); `decodeMovie` adds the final step.
    static Result<LivePhotoObjectPtr> makeWithResourceFiles(const Url& movie, const Url& still,
                                                            bool decodeMovie);

    // The still's displayed size in pixels (orientation applied).
    Size size() const { return m_size; }
    const std::string& contentIdentifier() const { return m_contentIdentifier; }
    const Url& stillURL() const { return m_stillURL; }
    const Url& movieURL() const { return m_movieURL; }
    // When the movie marks its still frame; nothing when it has no still-image-time track.
    const std::optional<Time>& stillImageTime() const { return m_stillImageTime; }

private:
    LivePhotoObject() = default;

    Size m_size;
    std::string m_contentIdentifier;
    Url m_stillURL;
    Url m_movieURL;
    std::optional<Time> m_stillImageTime;
};

}  // namespace korvane
