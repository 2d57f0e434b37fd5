#include <cmath>

#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "preparation/PreparationSupport.h"
#include "preparation/VideoPreparation.h"

namespace korvane {

using namespace preparation_detail;

namespace {

// Longest target length accepted: the lengthening path fills holds with 1/30 s slices, and a
// composition of a few tens of thousands of slices is still quick to build and read.
constexpr double kLongestTarget = 600;

// The outcome of a finished export of the timing operations: completed is success, anything else
// is a failure with the session's error (a cancelled export may come without one).
void reportExport(const ExportSessionPtr& session, const PreparationCompletion& completion) {
    if (session->status() == ExportSession::Status::Completed) {
        completion(true, std::nullopt);
        return;
    }
    completion(false, session->error().value_or(
                          preparationError(kVideoProcessingDomain, "Export did not complete")));
}

// The picture on screen at `time`, exactly (zero tolerances), as stored (no transform applied).
Result<Image> copyFrameImage(const AssetPtr& asset, const Time& time) {
    const auto generator = ImageGenerator::make(asset);
    generator->setRequestedTimeToleranceBefore(Time::zero());
    generator->setRequestedTimeToleranceAfter(Time::zero());
    auto frame = generator->copyCGImageAtTime(time, nullptr);
    if (!frame) {
        return frame.error();
    }
    return Image::fromPixelBuffer(**frame, 1);
}

// Fills [start, start + span) of `track` with copies of the first 1/30 s of the movie: every
// insertion pushes later content back, so the span filled is a whole number of slices. Without a
// video track in the movie nothing is inserted; a failed insertion ends the fill.
void insertRepeatedSlice(const MutableCompositionTrackPtr& track, const AssetPtr& movie, const Time& span,
                         const Time& start) {
    const auto tracks = movie->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        return;
    }
    const Time slice = Time::make(1, 30);
    const Time end = start + span;
    if (!end.isNumeric() || !start.isNumeric()) {
        return;
    }
    for (Time t = start; t < end; t = t + slice) {
        const Status inserted =
            track->insertTimeRange(TimeRange::make(Time::zero(), slice), tracks.front(), t);
        if (!inserted) {
            consoleLog("Error inserting time range: " + inserted.error().localizedDescription());
            return;
        }
    }
}

// A working copy of the asset's pictures: their samples as they are when a movie can carry them
// (nothing decoded or encoded; the window starts at the sync sample before it, and its edit hides
// what comes before the cut), an encoded copy otherwise.
ExportPreset workingCopyPreset(const AssetPtr& asset) {
    const auto tracks = asset->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        return ExportPreset::HighestQuality;
    }
    const auto formats = tracks.front()->formatDescriptions();
    const bool carried = !formats.empty() && formats.front() && quickTimeCarriesUnchanged(*formats.front());
    return carried ? ExportPreset::Passthrough : ExportPreset::HighestQuality;
}

// The asset's first video track alone, on its own timeline. The wallpaper keeps only the picture,
// so its stages never read the sound: a codec a movie cannot carry as it is (Opus, Vorbis) or a
// damaged sound track must not stop it.
Result<MutableCompositionPtr> pictureOnly(const AssetPtr& asset) {
    if (const Status loaded = asset->load(); !loaded) {
        return loaded.error();
    }
    const auto videoTracks = asset->tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty()) {
        return preparationError(kVideoProcessingDomain, kVideoTrackNotAvailable);
    }
    const AssetTrackPtr& source = videoTracks.front();
    const TimeRange whole = source->timeRange();
    if (!(whole.duration > Time::zero())) {
        return preparationError(kVideoProcessingDomain, kVideoHasNoLength);
    }
    const auto composition = MutableComposition::make();
    const auto track = composition->addMutableTrack(MediaType::Video, 0);
    if (!track) {
        return preparationError(kVideoProcessingDomain, "Could not add a composition track");
    }
    track->setPreferredTransform(source->preferredTransform());
    if (const Status inserted = track->insertTimeRange(whole, source, whole.start); !inserted) {
        return inserted.error();
    }
    return composition;
}

// Cuts the window of `target` seconds around the middle of the asset, its picture only.
void cutToWindow(const AssetPtr& asset, const Url& output, double duration, double target,
                 std::int32_t timescale, PreparationCompletion completion,
                 const PreparationProgress& progress) {
    auto picture = pictureOnly(asset);
    if (!picture) {
        completion(false, picture.error());
        return;
    }
    const auto session = ExportSession::make(*picture, workingCopyPreset(asset));
    if (!session) {
        completion(false, preparationError(kVideoProcessingDomain, "Could not make an export session"));
        return;
    }
    session->setOutputURL(output);
    session->setOutputFileType(FileType::MPEG4);
    session->setTimeRange(
        TimeRange::fromTimeToTime(Time::makeWithSeconds(duration * 0.5 - target * 0.5, timescale),
                                  Time::makeWithSeconds(target * 0.5 + duration * 0.5, timescale)));
    forwardProgress(session, progress);
    session->exportAsynchronously([session, completion] { reportExport(session, completion); });
}

// Everything the lengthening path carries from one still movie to the next.
struct Lengthening {
    MutableCompositionPtr composition;
    MutableCompositionTrackPtr track;
    Time sourceDuration;
    Time pad;
    Url firstURL;
    Url lastURL;
    Url output;
    PreparationCompletion completion;
    PreparationProgress progress;
};

void exportLengthened(const std::shared_ptr<Lengthening>& run) {
    const auto session = ExportSession::make(run->composition, ExportPreset::HighestQuality);
    if (!session) {
        run->completion(false, preparationError(kVideoProcessingDomain, "Could not make an export session"));
        return;
    }
    session->setOutputURL(run->output);
    session->setOutputFileType(FileType::MPEG4);
    forwardProgress(session, run->progress);
    session->exportAsynchronously([session, run] { reportExport(session, run->completion); });
}

// Holds the first frame for `pad` before the source and the last frame for `pad` after it.
void lengthen(const AssetPtr& asset, const Url& output, double duration, double target,
              PreparationCompletion completion, PreparationProgress progress) {
    const Time sourceDuration = asset->duration();
    const std::int32_t timescale = sourceDuration.timescale;
    auto run = std::make_shared<Lengthening>();
    run->composition = MutableComposition::make();
    run->track = run->composition->addMutableTrack(MediaType::Video, 0);
    if (!run->track) {
        completion(false, preparationError(kVideoProcessingDomain, "Could not add a composition track"));
        return;
    }
    const auto videoTracks = asset->tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty()) {
        completion(false, preparationError(kVideoProcessingDomain, kVideoTrackNotAvailable));
        return;
    }
    const AssetTrackPtr& source = videoTracks.front();
    const TimeRange whole = wholeTrackRange(asset, source);
    if (!(whole.duration > Time::zero())) {
        completion(false, preparationError(kVideoProcessingDomain, kVideoHasNoLength));
        return;
    }
    run->track->setPreferredTransform(source->preferredTransform());
    const Status inserted = run->track->insertTimeRange(whole, source, Time::zero());
    if (!inserted) {
        consoleLog("Failed to insert time range: " + inserted.error().localizedDescription());
        completion(false, inserted.error());
        return;
    }
    auto first = copyFrameImage(asset, Time::make(0, timescale));
    if (!first) {
        completion(false, first.error().withContext("The first frame cannot be read"));
        return;
    }
    auto last = copyFrameImage(asset, sourceDuration - Time::make(1, timescale));
    if (!last) {
        completion(false, last.error().withContext("The last frame cannot be read"));
        return;
    }

    // The still movies live beside the output, in the conversion's own working folder.
    const Url folder = output.deletingLastPathComponent();
    run->firstURL = Url::fileURLWithPath(folder.path() + "/first.mp4");
    run->lastURL = Url::fileURLWithPath(folder.path() + "/last.mp4");
    (void)FileManager::removeItem(run->firstURL);
    (void)FileManager::removeItem(run->lastURL);

    run->sourceDuration = sourceDuration;
    run->pad = Time::makeWithSeconds((target - duration) * 0.5, timescale);
    run->output = output;
    run->completion = std::move(completion);
    run->progress = std::move(progress);
    const Time oneSecond = Time::make(timescale, timescale);
    const Image lastImage = *last;
    // A still movie that could not be written has no video track, so its hold is simply missing.
    createVideoFrom(*first, oneSecond, run->firstURL, [run, lastImage, oneSecond](bool) {
        insertRepeatedSlice(run->track, Asset::make(run->firstURL), run->pad, Time::zero());
        createVideoFrom(lastImage, oneSecond, run->lastURL, [run](bool) {
            // Placed after the source as it was inserted, not after where the first hold ended.
            insertRepeatedSlice(run->track, Asset::make(run->lastURL), run->pad,
                                run->pad + run->sourceDuration);
            exportLengthened(run);
        });
    });
}

}  // namespace

void durationVideoAt(const std::string& inputPath, const std::string& outputPath, double targetDuration,
                     PreparationCompletion toCall, PreparationProgress progress) {
    PreparationCompletion completion = onUserInitiatedQueue(std::move(toCall));
    if (!(targetDuration > 0 && targetDuration <= kLongestTarget)) {
        completion(false,
                   preparationError(kVideoProcessingDomain,
                                    "The target duration must be more than 0 and at most 600 seconds"));
        return;
    }
    const auto asset = Asset::make(Url::fileURLWithPath(inputPath));
    const Url output = Url::fileURLWithPath(outputPath);
    const Time sourceDuration = asset->duration();
    const double duration = sourceDuration.seconds();
    if (duration > targetDuration || std::isnan(duration)) {
        cutToWindow(asset, output, duration, targetDuration, sourceDuration.timescale, std::move(completion),
                    progress);
        return;
    }
    lengthen(asset, output, duration, targetDuration, std::move(completion), std::move(progress));
}

void accelerateVideoAt(const std::string& inputPath, const Time& to, const std::string& outputPath,
                       PreparationCompletion toCall, PreparationProgress progress) {
    PreparationCompletion completion = onUserInitiatedQueue(std::move(toCall));
    const auto asset = Asset::make(Url::fileURLWithPath(inputPath));
    const auto composition = MutableComposition::make();
    const Url output = Url::fileURLWithPath(outputPath);
    loadTracksOnMain(
        asset, MediaType::Video,
        [asset, composition, to, output, completion = std::move(completion),
         progress = std::move(progress)](std::vector<AssetTrackPtr> tracks) {
            if (tracks.empty()) {
                completion(false, preparationError(kAccelerateDomain, kVideoTrackNotAvailable));
                return;
            }
            // Squeezing into no time (or an unknown one) would drop every frame.
            if (!to.isNumeric() || to <= Time::zero()) {
                completion(false,
                           preparationError(kAccelerateDomain, "The target duration must be positive"));
                return;
            }
            const auto track = composition->addMutableTrack(MediaType::Video, 0);
            if (!track) {
                completion(false,
                           preparationError(kVideoProcessingDomain, "Could not add a composition track"));
                return;
            }
            const TimeRange whole = wholeTrackRange(asset, tracks.front());
            const Status inserted = track->insertTimeRange(whole, tracks.front(), Time::zero());
            if (!inserted) {
                completion(false, inserted.error());
                return;
            }
            track->scaleTimeRange(whole, to);
            track->setPreferredTransform(tracks.front()->preferredTransform());
            // Retimed samples keep their coding, each shown for its scaled share of the time.
            const auto session = ExportSession::make(composition, workingCopyPreset(asset));
            if (!session) {
                completion(false,
                           preparationError(kVideoProcessingDomain, "Could not make an export session"));
                return;
            }
            session->setOutputURL(output);
            session->setOutputFileType(FileType::QuickTimeMovie);
            forwardProgress(session, progress);
            session->exportAsynchronously([session, completion] {
                switch (session->status()) {
                    case ExportSession::Status::Failed:
                        completion(false, session->error());
                        return;
                    case ExportSession::Status::Completed:
                        completion(true, std::nullopt);
                        return;
                    default:
                        completion(false, preparationError(kVideoProcessingDomain, "Unknown error"));
                        return;
                }
            });
        });
}

}  // namespace korvane
