/*
 * Resizes a movie, rotates it, or drops its display transform, writing the result to a new
 * QuickTime file. Each operation loads the first video track, checks what it needs on the main
 * queue, then configures an export session and starts it. Resizing and rotating compute one affine
 * transform and re-render every frame through it, while dropping the transform copies the samples
 * into a fresh composition. Failures found on the way and the outcome of the export reach the
 * caller through the same completion, on the main queue.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/base/Console.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/VideoComposition.h"
#include "preparation/PreparationSupport.h"
#include "preparation/VideoPreparation.h"

namespace korvane {

using namespace preparation_detail;

namespace {

// Largest render size accepted, the largest picture our pixel buffers hold.
constexpr double kLargestSide = PixelBuffer::kMaxDimension;

// Exports and reports on the main queue: completed is success; every other end is a failure with
// the session's error, so the completion runs exactly once whatever the session did.
void finishExport(const ExportSessionPtr& session, PreparationCompletion completion) {
    // Both blocks hold the session, so it outlives the caller's pointer and its status and error
    // can still be read after the hop to the main queue.
    session->exportAsynchronously([session, completion = std::move(completion)] {
        DispatchQueue::main()->async([session, completion] {
            if (session->status() == ExportSession::Status::Completed) {
                completion(true, std::nullopt);
                return;
            }
            // A session that ended without an error of its own still gives the caller one to show.
            completion(false, session->error().value_or(
                                  preparationError(kVideoProcessingDomain, "Export did not complete")));
        });
    });
}

// Opens the input and runs `body` on the main queue with its first video track, or reports the
// domain's "Video track is not available" there.
void withFirstVideoTrack(
    const std::string& inputPath, const char* domain, PreparationCompletion completion,
    std::function<void(const AssetPtr&, const AssetTrackPtr&, PreparationCompletion)> body) {
    const auto asset = Asset::make(Url::fileURLWithPath(inputPath));
    loadTracksOnMain(asset, MediaType::Video,
                     [asset, domain, completion = std::move(completion),
                      body = std::move(body)](std::vector<AssetTrackPtr> tracks) {
                         if (tracks.empty()) {
                             completion(false, preparationError(domain, kVideoTrackNotAvailable));
                             return;
                         }
                         // From here the duty to answer passes to the body: each of its return
                         // paths must call the completion or hand it on, or the caller waits
                         // forever.
                         body(asset, tracks.front(), completion);
                     });
}

// Re-renders the asset's video through one layer transform into `renderSize`, encoded as `preset`
// says; other tracks kept.
void exportRendered(const AssetPtr& asset, const AssetTrackPtr& track, const Size& renderSize,
                    const AffineTransform& transform, const std::string& outputPath, ExportPreset preset,
                    PreparationCompletion completion, const PreparationProgress& progress = {}) {
    const auto session = ExportSession::make(asset, preset);
    if (!session) {
        completion(false, preparationError(kVideoProcessingDomain, "Could not make an export session"));
        return;
    }
    session->setOutputURL(Url::fileURLWithPath(outputPath));
    session->setOutputFileType(FileType::QuickTimeMovie);
    session->setShouldOptimizeForNetworkUse(true);

    const auto videoComposition = MutableVideoComposition::make();
    videoComposition->renderSize = renderSize;
    // A frame step of 1/60 s, whatever the frame rate of the source.
    videoComposition->frameDuration = Time::make(1, 60);
    const auto layer =
        MutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(
            track->trackID());
    // Set at time zero with no later change, so this one transform holds for the whole movie.
    layer->setTransform(transform, Time::zero());
    MutableVideoCompositionInstruction instruction;
    // The single instruction spans the asset's full duration, so no moment of it is left without a
    // layer to draw.
    instruction.timeRange = TimeRange::make(Time::zero(), asset->duration());
    instruction.layerInstructions = {layer};
    videoComposition->instructions = {instruction};
    session->setVideoComposition(videoComposition);
    forwardProgress(session, progress);
    // This starts the export, so everything the session needs must be set above it.
    finishExport(session, std::move(completion));
}

// Both limits are included; zero, negative, infinite and NaN sides fail. The message in
// resizeVideoAt spells the upper limit out as text, so a change to the constant needs a change
// there too.
bool usableSide(double side) {
    return std::isfinite(side) && side >= 1 && side <= kLargestSide;
}

// Scales the displayed picture to cover the render size, centred: through the preferred
// transform, back to the origin, scaled, then centred.
AffineTransform coverTransform(const AssetTrackPtr& track, const Size& renderSize) {
    const Size natural = track->naturalSize();
    const AffineTransform preferred = track->preferredTransform();
    // The transformed box can lie away from the origin: a quarter turn of a 1920x1080 picture may
    // give a 1080x1920 box whose left edge is at -1080.
    const Rect displayed = preferred.apply(Rect::make(0, 0, natural.width, natural.height));
    const double w = std::abs(displayed.size.width);
    const double h = std::abs(displayed.size.height);
    // The sides are divisors here, which is why resizeVideoAt checks the natural size before
    // calling.
    const double scaleForWidth = renderSize.width / w;
    const double scaleForHeight = renderSize.height / h;
    // Undecided comparisons (NaN) take the width's scale.
    const double s = scaleForHeight > scaleForWidth ? scaleForHeight : scaleForWidth;
    // Must come before the scaling: otherwise the offset would be scaled as well, and the centring
    // below, which takes the corner to be at zero, would miss.
    const auto toOrigin = AffineTransform::makeTranslation(-displayed.minX(), -displayed.minY());
    const auto scale = AffineTransform::makeScale(s, s);
    // The offset is zero on the side that fits and negative on the side that overflows. A 1600x800
    // picture in an 800x800 render has scales 0.5 and 1, takes 1, and moves by (800 - 1600) * 0.5
    // = -400, so 400 pixels are cut off at the left and at the right.
    const auto centre =
        AffineTransform::makeTranslation((renderSize.width - w * s) * 0.5, (renderSize.height - h * s) * 0.5);
    return preferred.concat(toOrigin).concat(scale).concat(centre);
}

}  // namespace

void resizeVideoAt(const std::string& inputPath, const std::string& outputPath, const Size& outputSize,
                   PreparationCompletion completion, PreparationProgress progress) {
    withFirstVideoTrack(
        inputPath, kResizeDomain, std::move(completion),
        [outputPath, outputSize, progress = std::move(progress)](
            const AssetPtr& asset, const AssetTrackPtr& track, PreparationCompletion done) {
            // Checked only once the tracks are loaded, so a missing video track is reported ahead
            // of a bad size, and both answers arrive on the main queue.
            if (!usableSide(outputSize.width) || !usableSide(outputSize.height)) {
                done(false,
                     preparationError(kResizeDomain, "The output size must be 1 to 16384 pixels a side"));
                return;
            }
            const Size natural = track->naturalSize();
            if (!usableSide(natural.width) || !usableSide(natural.height)) {
                done(false, preparationError(kResizeDomain, "The video track has no picture size"));
                return;
            }
            // The resized movie is the wallpaper's last picture work: encoded as the delivered
            // movie is, it is copied into the Live Photo rather than encoded a second time.
            exportRendered(asset, track, outputSize, coverTransform(track, outputSize), outputPath,
                           ExportPreset::HEVCHighestQuality, std::move(done), progress);
        });
}

void rotateVideoAt(const std::string& inputPath, const std::string& outputPath, long degree,
                   PreparationCompletion completion) {
    withFirstVideoTrack(
        inputPath, kResizeDomain, std::move(completion),
        [outputPath, degree](const AssetPtr& asset, const AssetTrackPtr& track, PreparationCompletion done) {
            const Size n = track->naturalSize();
            if (!usableSide(n.width) || !usableSide(n.height)) {
                done(false, preparationError(kResizeDomain, "The video track has no picture size"));
                return;
            }
            // Only 90 and -90 count as quarter turns and swap the sides, 1920x1080 becoming
            // 1080x1920; the half turn keeps them.
            const bool quarter = degree == 90 || degree == -90;
            const Size renderSize = quarter ? Size{n.height, n.width} : n;
            // The rotation applies first, then the translation that brings the picture back into view.
            AffineTransform transform;
            // Turning by -90 takes (x, y) to (y, -x), and adding the width to the second
            // coordinate makes it (y, width - x). For 1920x1080 the corner (0, 0) lands at (0,
            // 1920) and (1920, 1080) at (1080, 0), both on the edge of the 1080x1920 render.
            if (degree == -90) {
                transform = AffineTransform::makeTranslation(0, n.width).rotated(-std::numbers::pi / 2);
            } else if (degree == 90) {
                // Here (x, y) turns to (-y, x), so the height is added to the first coordinate
                // instead: (0, 0) lands at (1080, 0).
                transform = AffineTransform::makeTranslation(n.height, 0).rotated(std::numbers::pi / 2);
            } else {
                // A half turn negates both coordinates, so both sides are added back.
                transform = AffineTransform::makeTranslation(n.width, n.height).rotated(std::numbers::pi);
            }
            // No progress is passed, so the empty default applies and no handler is set on the
            // session.
            exportRendered(asset, track, renderSize, transform, outputPath, ExportPreset::HighestQuality,
                           std::move(done));
        });
}

void cleanTransformVideoAt(const std::string& inputPath, const std::string& outputPath,
                           PreparationCompletion completion) {
    withFirstVideoTrack(
        inputPath, kCleanTransformDomain, std::move(completion),
        [outputPath](const AssetPtr& asset, const AssetTrackPtr& track, PreparationCompletion done) {
            // Only the video track is put into this composition, so the exported movie has no
            // sound.
            const auto composition = MutableComposition::make();
            const auto compositionTrack = composition->addMutableTrack(MediaType::Video, 0);
            if (!compositionTrack) {
                done(false, preparationError(kCleanTransformDomain, "Could not add a composition track"));
                return;
            }
            // The range is placed at zero even when the track starts later: video running from 0.5
            // s to the end of a 10 s asset becomes 9.5 s starting at once.
            const Status inserted =
                compositionTrack->insertTimeRange(wholeTrackRange(asset, track), track, Time::zero());
            if (!inserted) {
                consoleLog(inserted.error().localizedDescription());
                done(false, inserted.error());
                return;
            }
            // With the identity the picture is shown as it is stored, so a clip stored sideways
            // and turned upright only by its transform will play sideways.
            compositionTrack->setPreferredTransform(AffineTransform::identity());
            // Passthrough keeps the samples as they are, so only the track's transform changes and
            // the picture is not encoded again.
            const auto session = ExportSession::make(composition, ExportPreset::Passthrough);
            if (!session) {
                done(false, preparationError(kCleanTransformDomain, "Could not make an export session"));
                return;
            }
            session->setOutputURL(Url::fileURLWithPath(outputPath));
            session->setOutputFileType(FileType::QuickTimeMovie);
            finishExport(session, std::move(done));
        });
}

}  // namespace korvane
