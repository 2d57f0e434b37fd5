// Video preparation: the operations that bring a clip to the shape of a wallpaper Live Photo
// (its length, its speed, its frame) and turn a still picture into a short movie. Each returns at
// once and calls its completion exactly once, never from inside the call. Where it runs is one
// rule per operation, given with it: the main queue for track loading and the geometry operations
// (their bodies and results belong to the screens' thread), the user-initiated global queue for
// the timing operations and still movies, whichever thread found the outcome. Errors made here
// have code -1 and their message as the description.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/image/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/Time.h"

namespace korvane {

using PreparationCompletion = std::function<void(bool success, std::optional<Error> error)>;
// Hears how much of an operation's export is written, 0 to 1, from the export's threads; not
// necessarily rising when two tracks are written side by side. Optional everywhere.
using PreparationProgress = std::function<void(double fraction)>;

// Loads the asset's tracks of one media type and runs `body` on the main queue with them; a
// failed load prints its error and looks like an asset without such tracks.
void loadTracksOnMain(const AssetPtr& asset, MediaType mediaType,
                      std::function<void(std::vector<AssetTrackPtr> tracks)> body);

// Brings the video to `targetDuration` seconds: a longer one is cut to the window around its
// middle (the source's coded pictures where a movie can carry them as they are, an H.264 working
// copy otherwise), a shorter one is lengthened with its first and last frames held. MPEG-4, the
// first video track alone either way: the sound is never read.
// Completion on the user-initiated global queue, failures found before exporting (a target outside
// (0, 600] seconds, no video track, a frame that cannot be read) included. Lengthening writes
// "first.mp4" and "last.mp4" in the output's folder, so such runs must not overlap in one folder.
void durationVideoAt(const std::string& inputPath, const std::string& outputPath, double targetDuration,
                     PreparationCompletion completion, PreparationProgress progress = {});
// Retimes the whole first video track to play in `to` (video only; `to` must be positive), its
// coded pictures kept where a movie can carry them as they are (an H.264 working copy otherwise).
// QuickTime. The work after the track load runs on the main queue; the completion on the
// user-initiated global queue, errors found before exporting included.
void accelerateVideoAt(const std::string& inputPath, const Time& to, const std::string& outputPath,
                       PreparationCompletion completion, PreparationProgress progress = {});
// Scales the picture to cover `outputSize`, centred, overflow cut; other tracks kept. Completion
// on the main queue.
void resizeVideoAt(const std::string& inputPath, const std::string& outputPath, const Size& outputSize,
                   PreparationCompletion completion, PreparationProgress progress = {});
// Turns the picture by -90, 90 or (any other value) 180 degrees. Completion on the main queue.
void rotateVideoAt(const std::string& inputPath, const std::string& outputPath, long degree,
                   PreparationCompletion completion);
// Copies the first video track's samples unchanged with an identity transform. Completion on
// the main queue.
void cleanTransformVideoAt(const std::string& inputPath, const std::string& outputPath,
                           PreparationCompletion completion);
// A 30 fps H.264 QuickTime movie showing `image` for `duration`, drawn on "mediaInputQueue".
// Completion (success only) on the user-initiated global queue, also when no writer can be made
// for the URL.
void createVideoFrom(const Image& image, const Time& duration, const Url& outputURL,
                     std::function<void(bool success)> completion);

}  // namespace korvane
