/*
 * Takes a photo that may carry a movie apart in memory, then writes the two halves out as working
 * files. examinePhoto reads and splits the file, writeMotionPhotoSources saves its result, and the
 * still's place in the movie is worked out from the saved movie.
 */
#include "cli/MotionPhotoInput.h"

#include <algorithm>
#include <utility>

#include "platform/base/FileManager.h"
#include "platform/base/Url.h"
#include "platform/base/Uuid.h"
#include "platform/media/Asset.h"
#include "shell/FileSystem.h"

namespace korvane::cli {

namespace {

// The still's time over the movie's duration; the middle without either.
float stillFraction(const std::string& movie, std::optional<std::int64_t> timestampUs) {
    // A timestamp of 1,500,000 microseconds in a 6 second movie gives 0.25. The test is written as
    // !(duration > 0) so that NaN also falls back to the middle, and the clamp keeps a timestamp
    // outside the movie within 0 to 1.
    const double duration = Asset::make(Url::fileURLWithPath(movie))->duration().seconds();
    if (!timestampUs || !(duration > 0))
        return 0.5f;
    return static_cast<float>(std::clamp(static_cast<double>(*timestampUs) / 1e6 / duration, 0.0, 1.0));
}

}  // namespace

// Three outcomes: parts for a Motion Photo, a problem, or neither for a plain photo. The two
// fields are never both set.
PhotoContents examinePhoto(const std::string& path) {
    auto bytes = FileManager::readContents(Url::fileURLWithPath(path));
    if (!bytes)
        return {std::nullopt, bytes.error().localizedDescription()};
    auto found = motion::readMotionPhoto(*bytes);
    if (!found) {
        if (found.error().code() == static_cast<int>(motion::MotionPhotoErrorCode::notMotionPhoto))
            return {};
        return {std::nullopt,
                "a Motion Photo whose movie cannot be read: " + found.error().localizedDescription()};
    }
    auto still = motion::standaloneStill(*bytes, *found);
    if (!still)
        return {std::nullopt,
                "the Motion Photo's still cannot be taken out: " + still.error().localizedDescription()};
    // The movie is copied into a string of its own because `bytes` ends with this function.
    return {MotionPhotoParts{*found, std::move(*still), std::string(found->movie.of(*bytes))}, std::nullopt};
}

std::variant<MotionPhotoSources, std::string> writeMotionPhotoSources(const MotionPhotoParts& parts) {
    const bool heic = parts.found.layout == motion::MotionPhotoLayout::heicMpvd;
    const Url folder = FileSystem::shared().tempURL();
    const std::string name = Uuid::random().uuidString();
    MotionPhotoSources sources;
    sources.still = folder.appendingPathComponent(name + (heic ? ".heic" : ".jpg")).path();
    sources.movie = folder.appendingPathComponent(name + ".mp4").path();
    for (const auto& [file, contents] :
         {std::pair<const std::string&, const std::string&>{sources.still, parts.still},
          {sources.movie, parts.movie}}) {
        if (Status written = FileManager::writeAtomically(Url::fileURLWithPath(file), contents); !written)
            return "cannot write the working file " + file + ": " + written.error().localizedDescription();
    }
    // Has to follow the loop, since the duration is read from the movie file just written.
    sources.stillFraction = stillFraction(sources.movie, parts.found.presentationTimestampUs);
    return sources;
}

std::string motionPhotoBaseName(const std::string& path) {
    std::string name = Url::fileURLWithPath(path).deletingPathExtension().lastPathComponent();
    for (const std::string suffix : {".MP", ".mp"}) {
        // The size test keeps a name that is nothing but the suffix from becoming empty.
        if (name.size() > suffix.size() && name.ends_with(suffix))
            return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

}  // namespace korvane::cli
