#include "assembly/LivePhotoUtil.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "assembly/Converter4Image.h"
#include "assembly/Converter4Video.h"
#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/ImageGenerator.h"
#include "preparation/PreparationSupport.h"
#include "shell/FileSystem.h"

namespace korvane {

namespace {

constexpr double kTargetDuration = 3.0;
constexpr double kStillPosition = 0.5;

// Each stage's share of a conversion, in the order of LivePhotoUtil::Stage, as bench/wallpaper.sh
// measured it on its clip kinds (10 s of 1080 × 1920 with grain, 1920 × 1080 testsrc2, a turned
// phone-like clip, 4K HEVC Main 10). The cut and the retime copy samples; the resize decodes,
// draws and encodes the movie, which the pair then copies, so it takes nearly all of the time.
constexpr std::array<double, 6> kStageShares = {0.02, 0.01, 0.85, 0.04, 0.04, 0.04};
// Smaller steps are not told: a progress bar gains nothing from them and its queue fills.
constexpr double kSmallestStep = 0.005;

// The conversion's progress from the stage under way and the share of it done, told rising.
class ConversionProgress {
public:
    explicit ConversionProgress(LivePhotoUtil::ProgressHandler handler) : m_handler(std::move(handler)) {}

    void tell(LivePhotoUtil::Stage stage, double shareDone) {
        if (!m_handler) {
            return;
        }
        const auto index = static_cast<std::size_t>(stage);
        double fraction = std::clamp(shareDone, 0.0, 1.0) * kStageShares[index];
        for (std::size_t i = 0; i < index; ++i) {
            fraction += kStageShares[i];
        }
        std::lock_guard lock(m_mutex);
        if (fraction - m_told < kSmallestStep) {
            return;
        }
        m_told = fraction;
        m_handler(fraction);
    }

private:
    LivePhotoUtil::ProgressHandler m_handler;
    std::mutex m_mutex;
    double m_told = 0;
};

// What one run carries from stage to stage.
struct Run {
    std::string videoPath;
    std::optional<Url> templateURL;
    Size frameSize;
    Time motionDuration;
    std::string identifier;
    std::string directory;
    std::string durationPath;
    std::string acceleratePath;
    std::string resizePath;
    Converter4VideoPtr converter;
    int frameIndex = 0;
    LivePhotoUtil::Completion complete;
    LivePhotoUtil::StageHandler stageHandler;
    std::shared_ptr<ConversionProgress> progress;

    void enter(LivePhotoUtil::Stage stage) const {
        if (stageHandler) {
            stageHandler(stage);
        }
        progress->tell(stage, 0);
    }
    // What the stage's own work reports as done, passed on as the conversion's progress.
    PreparationProgress within(LivePhotoUtil::Stage stage) const {
        return [progress = progress, stage](double shareDone) { progress->tell(stage, shareDone); };
    }
    void fail() const { complete(nullptr, std::nullopt, std::nullopt); }
};
using RunPtr = std::shared_ptr<Run>;

// An error as a console line shows an object: domain, code and description.
std::string describe(const std::optional<Error>& error) {
    if (!error) {
        return "(null)";
    }
    return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code()) + " \"" +
           error->localizedDescription() + "\"";
}

// "duration failed: %@" and its siblings, with the error in place of the placeholder.
void logFailure(const std::string& format, const std::optional<Error>& error) {
    const auto placeholder = format.find("%@");
    consoleLog(format.substr(0, placeholder) + describe(error) + format.substr(placeholder + 2));
}

void removeFile(const std::string& path) {
    (void)FileManager::removeItem(Url::fileURLWithPath(path));
}

// The template's duration when it is numeric and positive; 550/600 s otherwise.
Time motionDurationFor(const std::optional<Url>& templateURL) {
    if (templateURL) {
        const Time duration = Asset::make(*templateURL)->duration();
        if (duration.isNumeric() && duration > Time::zero()) {
            return duration;
        }
    }
    return Time::make(550, 600);
}

void requestLivePhoto(const RunPtr& run, const Url& still, const Url& movie) {
    run->enter(LivePhotoUtil::Stage::LivePhoto);
    LivePhotoObject::requestLivePhotoWithResourceFileURLs(
        {movie, still}, Size{0, 0}, ContentMode::AspectFit,
        [run, still, movie](LivePhotoObjectPtr livePhoto, LivePhotoRequestInfo info) {
            if (info.degraded) {
                return;
            }
            DispatchQueue::main()->async([run, livePhoto, still, movie] {
                run->progress->tell(LivePhotoUtil::Stage::LivePhoto, 1);
                run->complete(livePhoto, still, movie);
            });
        });
}

void writePair(const RunPtr& run, const Converter4Image& still, const std::string& stillPath,
               const std::string& moviePath) {
    run->enter(LivePhotoUtil::Stage::Pair);
    if (!run->templateURL) {
        still.writeWithDest(stillPath, run->identifier);
        logFailure("merge failed: %@", preparation_detail::preparationError(
                                           preparation_detail::kVideoProcessingDomain,
                                           "The template movie metadata.mov is not among the resources"));
        run->fail();
        return;
    }
    // The still is encoded beside the movie: the movie's encoder leaves part of the machine idle,
    // and the still alone takes about a fifth of the stage. Whatever the movie's outcome, it is
    // reported once the still is on disk, so nothing is written after the completion.
    const auto stillWritten = DispatchGroup::make();
    stillWritten->async(DispatchQueue::make("still"), [still, stillPath, identifier = run->identifier] {
        still.writeWithDest(stillPath, identifier);
    });
    run->converter->writeWithDest(
        moviePath, run->identifier, *run->templateURL,
        [run, stillWritten, stillPath, moviePath](bool success, std::optional<Error> error) {
            stillWritten->notify(DispatchQueue::global(QualityOfService::UserInitiated),
                                 [run, success, error, stillPath, moviePath] {
                                     if (!success) {
                                         logFailure("merge failed: %@", error);
                                         run->fail();
                                         return;
                                     }
                                     requestLivePhoto(run, Url::fileURLWithPath(stillPath),
                                                      Url::fileURLWithPath(moviePath));
                                 });
        },
        run->within(LivePhotoUtil::Stage::Pair));
}

void grabStill(const RunPtr& run) {
    run->enter(LivePhotoUtil::Stage::Frame);
    AssetPtr asset = Asset::make(Url::fileURLWithPath(run->resizePath));
    ImageGeneratorPtr generator = ImageGenerator::make(asset);
    generator->setAppliesPreferredTrackTransform(true);
    generator->setRequestedTimeToleranceBefore(Time::zero());
    generator->setRequestedTimeToleranceAfter(Time::zero());
    DispatchQueuePtr imageQueue = DispatchQueue::make("image");
    generator->generateCGImagesAsynchronouslyForTimes(
        {asset->duration().multiplyByFloat64(kStillPosition)},
        [run, imageQueue](Time, PixelBufferPtr frame, Time, ImageGenerator::Result,
                          std::optional<Error> error) {
            // The run's completion carries no error, so the console line is where the cause survives.
            if (!frame) {
                logFailure("frame failed: %@", error);
                run->fail();
                return;
            }
            auto image = Image::fromPixelBuffer(*frame);
            if (!image) {
                logFailure("frame failed: %@", image.error());
                run->fail();
                return;
            }
            const std::string stillPath =
                run->directory + "/live" + std::to_string(run->frameIndex) + ".heic";
            const std::string moviePath = run->directory + "/live" + std::to_string(run->frameIndex) + ".mov";
            ++run->frameIndex;
            removeFile(stillPath);
            removeFile(moviePath);
            Converter4Image still = Converter4Image::initWithImage(std::move(image).value());
            imageQueue->async(
                [run, still, stillPath, moviePath] { writePair(run, still, stillPath, moviePath); });
        });
}

// A stage's completion: a failure prints `failureLine` and ends the run; success starts `next`.
PreparationCompletion thenStart(const RunPtr& run, const char* failureLine, void (*next)(const RunPtr&)) {
    return [run, failureLine, next](bool success, std::optional<Error> error) {
        if (!success) {
            logFailure(failureLine, error);
            run->fail();
            return;
        }
        next(run);
    };
}

void resize(const RunPtr& run) {
    run->enter(LivePhotoUtil::Stage::Resize);
    run->converter->resizeVideoAt(run->acceleratePath, run->resizePath, run->frameSize,
                                  thenStart(run, "resize failed: %@", grabStill),
                                  run->within(LivePhotoUtil::Stage::Resize));
}

void accelerate(const RunPtr& run) {
    run->enter(LivePhotoUtil::Stage::Accelerate);
    run->converter->accelerateVideoAt(run->durationPath, run->motionDuration, run->acceleratePath,
                                      thenStart(run, "accelerate failed: %@", resize),
                                      run->within(LivePhotoUtil::Stage::Accelerate));
}

void bringToLength(const RunPtr& run) {
    run->enter(LivePhotoUtil::Stage::Duration);
    run->converter->durationVideoAt(run->videoPath, run->durationPath, kTargetDuration,
                                    thenStart(run, "duration failed: %@", accelerate),
                                    run->within(LivePhotoUtil::Stage::Duration));
}

}  // namespace

Size LivePhotoUtil::livePhotoTargetSizeForVideoAtPath(const std::string&) {
    return Size{1080, 1920};
}

void LivePhotoUtil::convertVideo(const std::string& path, Completion complete) {
    convertVideo(path, std::move(complete), Bundle::main(), {});
}

void LivePhotoUtil::convertVideo(const std::string& path, Completion complete, const Bundle& bundle,
                                 StageHandler stageHandler) {
    convertVideo(path, std::move(complete), bundle, std::move(stageHandler), {});
}

void LivePhotoUtil::convertVideo(const std::string& path, Completion complete, const Bundle& bundle,
                                 StageHandler stageHandler, ProgressHandler progressHandler) {
    consoleLog("start converting");
    auto run = std::make_shared<Run>();
    run->videoPath = path;
    run->templateURL = bundle.urlForResource("metadata", "mov");
    run->frameSize = livePhotoTargetSizeForVideoAtPath(path);
    run->motionDuration = motionDurationFor(run->templateURL);
    run->identifier = Uuid::random().uuidString();
    // The process's own documents folder, so that conversions of other processes never meet these
    // fixed names. A phone's Documents folder always exists; ours appears with the first run.
    // Should it fail, the first stage cannot write and reports why.
    const Url documents = FileSystem::shared().documentsURL();
    (void)FileManager::createDirectory(documents, true);
    run->directory = documents.path();
    run->durationPath = run->directory + "/duration.mp4";
    run->acceleratePath = run->directory + "/accelerate.mp4";
    run->resizePath = run->directory + "/resize.mp4";
    for (const std::string* file : {&run->durationPath, &run->acceleratePath, &run->resizePath}) {
        removeFile(*file);
    }
    run->converter = Converter4Video::initWithPath(run->resizePath);
    run->complete = std::move(complete);
    run->stageHandler = std::move(stageHandler);
    run->progress = std::make_shared<ConversionProgress>(std::move(progressHandler));
    bringToLength(run);
}

const char* LivePhotoUtil::stageName(Stage stage) {
    switch (stage) {
        case Stage::Duration:
            return "duration";
        case Stage::Accelerate:
            return "accelerate";
        case Stage::Resize:
            return "resize";
        case Stage::Frame:
            return "frame";
        case Stage::Pair:
            return "pair";
        case Stage::LivePhoto:
            return "live-photo";
    }
    return "";
}

}  // namespace korvane
