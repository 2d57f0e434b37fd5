#include "generation/LivePhoto.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "generation/AssetInspection.h"
#include "platform/base/Bundle.h"
#include "platform/base/Console.h"
#include "platform/base/FileManager.h"
#include "platform/base/MediaKind.h"
#include "platform/base/Uuid.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"
#include "platform/media/MediaTypes.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/quicktime/PairingMetadata.h"
#include "shell/FileSystem.h"

namespace korvane {

namespace {

// How much of a track was read: where its samples end, where the track says they end, and
// whether its reader got to the end of what the file gave (not stopped, not failed).
struct Reach {
    Time declaredEnd = Time::invalid();
    Time reached = Time::invalid();
    bool readToEnd = false;

    void extend(const SampleBuffer& buffer) {
        const Time duration = buffer.duration().isNumeric() ? buffer.duration() : Time::zero();
        const Time end = buffer.presentationTimeStamp() + duration;
        if (end.isNumeric() && (!reached.isNumeric() || end > reached)) {
            reached = end;
        }
    }
};

// Sound that stops a little before the pictures, or a last frame without a duration, are no loss;
// a movie that stops this much short of what its tracks declare was cut short.
constexpr double kLargestShortfall = 0.5;

// A movie cut short between its pieces (a Matroska file that stops between clusters) reads to its
// end without an error: what was read falls short of what its tracks declare.
// Judged only on sides read to their end: a stopped or failed side has a cause of its own.
std::optional<Error> shortfall(const Reach& video, const Reach& audio) {
    if (!video.readToEnd) {
        return std::nullopt;
    }
    const auto later = [](const Time& a, const Time& b) {
        return !b.isNumeric() || (a.isNumeric() && a > b) ? a : b;
    };
    const Time declared = audio.readToEnd ? later(video.declaredEnd, audio.declaredEnd) : video.declaredEnd;
    const Time reached = audio.readToEnd ? later(video.reached, audio.reached) : video.reached;
    if (!declared.isNumeric()) {
        return std::nullopt;
    }
    const double missing = declared.seconds() - (reached.isNumeric() ? reached.seconds() : 0.0);
    if (!(missing > kLargestShortfall)) {
        return std::nullopt;
    }
    return Error(kMediaErrorDomain, kMediaErrorUnknown, cutShortDescription(missing, declared.seconds()));
}

// What the two drains and the finishing step of one rewrite share.
struct TaggedMovieRun {
    AssetWriterPtr writer;
    AssetReaderPtr videoReader;
    AssetReaderPtr audioReader;
    AssetWriterInputPtr videoInput;
    AssetReaderTrackOutputPtr videoOutput;
    AssetWriterInputPtr audioInput;
    AssetReaderTrackOutputPtr audioOutput;
    Url destination;
    LivePhoto::Progress progress;
    LivePhoto::MovieCompletion completion;
    std::int64_t frameCount = 0;
    std::int64_t appendedVideoSamples = 0;  // video drain only

    // How far each side's reading got and how far its track says it goes; each touched by its own
    // drain until that side is finished.
    Reach videoReach;
    Reach audioReach;

    std::mutex mutex;  // guards the flags below
    bool videoFinished = false;
    bool audioFinished = false;
    bool finishing = false;
    // A reader that failed ends its track early: the movie would be shorter than its source, or
    // broken, so the run ends without one.
    std::optional<Error> readFailure;
};

enum class Side { Video, Audio };

// Records that one side is done and, once both are, finishes the writer: exactly once, and never
// before both inputs are marked finished. A side whose reader failed, or a source that read well
// short of its declared length, has the writer cancelled instead, so no movie is left.
void sideFinished(const std::shared_ptr<TaggedMovieRun>& run, Side side, const AssetReaderPtr& reader) {
    std::optional<Error> readFailure;
    {
        std::lock_guard lock(run->mutex);
        (side == Side::Video ? run->videoFinished : run->audioFinished) = true;
        const auto status = reader ? reader->status() : AssetReader::Status::Unknown;
        (side == Side::Video ? run->videoReach : run->audioReach).readToEnd =
            status == AssetReader::Status::Completed;
        if (status == AssetReader::Status::Failed && !run->readFailure) {
            run->readFailure = reader->error().value_or(Error());
        }
        if (!run->videoFinished || !run->audioFinished || run->finishing) {
            return;
        }
        run->finishing = true;
        readFailure = run->readFailure ? run->readFailure : shortfall(run->videoReach, run->audioReach);
    }
    if (readFailure) {
        run->writer->cancelWriting();
    }
    run->writer->finishWriting([run, readFailure] {
        const bool complete = run->writer->status() == AssetWriter::Status::Completed;
        // The completion carries no error: the console line is the only record of the cause. A
        // source that could not be read whole is the cause itself, and its error names the file.
        if (readFailure) {
            consoleLog(readFailure->localizedDescription());
        } else if (!complete) {
            auto error = run->writer->error();
            consoleLog("Cannot finish " + run->destination.path() + ": " +
                       (error ? error->localizedDescription() : std::string("nil")));
        }
        run->completion(complete ? std::optional<Url>(run->destination) : std::nullopt);
    });
}

void drainVideo(const std::shared_ptr<TaggedMovieRun>& run) {
    while (run->videoInput->isReadyForMoreMediaData()) {
        SampleBufferPtr buffer = run->videoOutput->copyNextSampleBuffer();
        if (!buffer) {
            run->videoInput->markAsFinished();
            sideFinished(run, Side::Video, run->videoReader);
            return;
        }
        ++run->appendedVideoSamples;
        run->videoReach.extend(*buffer);
        if (run->progress && run->frameCount > 0) {
            run->progress(static_cast<double>(run->appendedVideoSamples) /
                          static_cast<double>(run->frameCount));
        }
        if (!run->videoInput->appendSampleBuffer(buffer)) {
            auto error = run->writer->error();
            consoleLog("Cannot write: " + (error ? error->localizedDescription() : std::string("nil")));
            run->videoReader->cancelReading();
        }
    }
}

void drainAudio(const std::shared_ptr<TaggedMovieRun>& run) {
    while (run->audioInput->isReadyForMoreMediaData()) {
        SampleBufferPtr buffer = run->audioOutput->copyNextSampleBuffer();
        if (!buffer) {
            run->audioInput->markAsFinished();
            sideFinished(run, Side::Audio, run->audioReader);
            return;
        }
        run->audioReach.extend(*buffer);
        (void)run->audioInput->appendSampleBuffer(buffer);
    }
}

// Nothing for sound the movie can carry as it is: that is copied bit for bit. Anything else (Vorbis
// or Opus from WebM and Matroska) is encoded as AAC at the source's rate where AAC has it, else 48 kHz,
// with at most two channels: a Live Photo's sound is heard through a phone's speakers.
std::optional<AudioOutputSettings> transcodedAudioSettings(const AssetTrack& track) {
    const auto formats = track.formatDescriptions();
    if (!formats.empty() && formats.front() && quickTimeCarriesUnchanged(*formats.front())) {
        return std::nullopt;
    }
    static const int kAacRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const int sourceRate = formats.empty() || !formats.front() ? 0 : formats.front()->sampleRate;
    const int sourceChannels = formats.empty() || !formats.front() ? 0 : formats.front()->channels;
    AudioOutputSettings settings;
    settings.format = AudioFormatType::AAC;
    settings.sampleRate =
        std::find(std::begin(kAacRates), std::end(kAacRates), sourceRate) != std::end(kAacRates) ? sourceRate
                                                                                                 : 48000;
    settings.channelCount = sourceChannels == 1 ? 1 : 2;
    settings.bitRate = settings.channelCount == 1 ? 128000 : 160000;
    return settings;
}

// The pictures a Live Photo movie carries as they are: H.264 or HEVC whose parameter sets are in
// the sample description ('avc1', 'hvc1'; another container's codec configuration becomes one).
std::optional<std::string> videoCodingProblem(const FormatDescription& format) {
    const std::string codec = format.codecName.empty() ? fourCCText(format.codecType) : format.codecName;
    if (format.codecName != "h264" && format.codecName != "hevc") {
        return "its video is " + codec + ", not H.264 or HEVC";
    }
    // A QuickTime-family file's sample description is copied as it stands.
    const bool describedInEntry = format.sampleEntry.empty() || format.codecType == fourCC("avc1") ||
                                  format.codecType == fourCC("hvc1");
    if (!describedInEntry) {
        return "its " + codec + " video is stored as '" + fourCCText(format.codecType) +
               "', which a Live Photo movie does not carry as it is";
    }
    if (!quickTimeCarriesUnchanged(format)) {
        return "its " + codec + " video has no codec configuration to copy";
    }
    return std::nullopt;
}

void postEmptyResult(const LivePhoto::Completion& completion) {
    DispatchQueue::main()->async([completion] { completion(nullptr, std::nullopt); });
}

}  // namespace

std::string cutShortDescription(double missingSeconds, double declaredSeconds) {
    const auto seconds = [](double value) {
        if (value < 0.05) {
            return std::string("less than 0.1 s");
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", value);
        return std::string(text);
    };
    return std::string(kCutShortMovie) + ": " + seconds(missingSeconds) + " of its " +
           seconds(declaredSeconds) + " are missing";
}

LivePhoto& LivePhoto::shared() {
    // Never destroyed (see DispatchQueue.h); destroying it would also empty the working directory.
    static auto* generator = new LivePhoto();
    return *generator;
}

MetadataItem LivePhoto::makeStillImageTimeItem() {
    return korvane::makeStillImageTimeItem();
}

std::shared_ptr<AssetWriterInputMetadataAdaptor> LivePhoto::makeStillImageTimeAdaptor() {
    auto format = makeMetadataFormatDescription({stillImageTimeSpecification()});
    auto input = AssetWriterInput::make(MediaType::Metadata, std::nullopt, format ? *format : nullptr);
    return AssetWriterInputMetadataAdaptor::make(input);
}

void LivePhoto::writeTaggedMovie(const std::string& identifier, const Url& source, const Url& destination,
                                 Progress progress, MovieCompletion completion, PairSettings settings) {
    auto run = std::make_shared<TaggedMovieRun>();
    run->destination = destination;
    run->progress = std::move(progress);
    run->completion = std::move(completion);

    AssetPtr asset = Asset::make(source);
    const std::int64_t estimate = videoFrameCount(asset, false);
    auto videoTracks = asset->tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty()) {
        run->completion(std::nullopt);
        return;
    }
    const AssetTrackPtr videoTrack = videoTracks.front();
    run->videoReach.declaredEnd = videoTrack->timeRange().end();

    auto writer = AssetWriter::make(destination, FileType::QuickTimeMovie);
    if (!writer) {
        consoleLog(writer.error().localizedDescription());
        run->completion(std::nullopt);
        return;
    }
    m_assetWriter = run->writer = *writer;

    auto videoReader = AssetReader::make(asset);
    if (!videoReader) {
        consoleLog(videoReader.error().localizedDescription());
        run->completion(std::nullopt);
        return;
    }
    m_videoReader = run->videoReader = *videoReader;
    if (settings.coding == SourceCoding::Keep) {
        const auto formats = videoTrack->formatDescriptions();
        run->videoOutput = AssetReaderTrackOutput::make(videoTrack, std::nullopt);
        run->videoInput = AssetWriterInput::make(MediaType::Video, std::nullopt,
                                                 formats.empty() ? nullptr : formats.front());
    } else {
        const Size natural = videoTrack->naturalSize();
        run->videoOutput =
            AssetReaderTrackOutput::make(videoTrack, ReaderOutputSettings{PixelFormat::BGRA32});
        run->videoInput = AssetWriterInput::make(
            MediaType::Video, VideoOutputSettings{VideoCodecType::H264, natural.width, natural.height, false,
                                                  videoTrack->nominalFrameRate()});
    }
    run->videoReader->addOutput(run->videoOutput);
    run->videoInput->setTransform(videoTrack->preferredTransform());
    run->videoInput->setExpectsMediaDataInRealTime(true);
    run->writer->addInput(run->videoInput);

    m_audioReader = nullptr;
    if (auto audioTracks = asset->tracksWithMediaType(MediaType::Audio); !audioTracks.empty()) {
        if (auto audioReader = AssetReader::make(asset); !audioReader) {
            consoleLog(audioReader.error().localizedDescription());
        } else {
            m_audioReader = run->audioReader = *audioReader;
            const AssetTrackPtr& audioTrack = audioTracks.front();
            run->audioReach.declaredEnd = audioTrack->timeRange().end();
            if (const auto aac = transcodedAudioSettings(*audioTrack)) {
                run->audioOutput = AssetReaderTrackOutput::make(
                    audioTrack, ReaderOutputSettings(LinearPcmFormat{aac->sampleRate, aac->channelCount}));
                run->audioInput = AssetWriterInput::make(MediaType::Audio, *aac);
            } else {
                run->audioOutput = AssetReaderTrackOutput::make(audioTrack, std::nullopt);
                run->audioInput = AssetWriterInput::make(MediaType::Audio, std::nullopt);
            }
            run->audioReader->addOutput(run->audioOutput);
            run->audioInput->setExpectsMediaDataInRealTime(false);
            run->writer->addInput(run->audioInput);
        }
    }

    run->writer->setMetadata({makeContentIdentifierItem(identifier)});
    auto stillImageTime = makeStillImageTimeAdaptor();
    run->writer->addInput(stillImageTime->assetWriterInput());

    if (!run->writer->startWriting()) {
        auto error = run->writer->error();
        consoleLog(error ? error->localizedDescription() : "Cannot start writing");
        run->completion(std::nullopt);
        return;
    }
    run->writer->startSessionAtSourceTime(Time::zero());

    // A source whose estimate comes to nothing is counted exactly, so progress and the still
    // frame still have a denominator.
    run->frameCount = estimate > 0 ? estimate : videoFrameCount(asset, true);
    // Without a moment for the still the movie would be no Live Photo's: a source of no length or
    // no frames has none, and one timed in ticks longer than a frame cannot mark one frame.
    const TimeRange range = stillImageTimeRange(asset, settings.stillImageFraction, run->frameCount);
    if (!range.isValid() || !(range.duration > Time::zero())) {
        consoleLog("Cannot mark where the still lies in " + source.lastPathComponent() +
                   (range.isValid() ? ": the movie's timing counts in steps longer than a frame"
                                    : ": the video has no length or no frames"));
        run->writer->cancelWriting();
        run->completion(std::nullopt);
        return;
    }
    (void)stillImageTime->appendTimedMetadataGroup(TimedMetadataGroup{{makeStillImageTimeItem()}, range});
    stillImageTime->assetWriterInput()->markAsFinished();

    if (run->videoReader->startReading()) {
        run->videoInput->requestMediaDataWhenReady(DispatchQueue::make("videoWriterInputQueue"),
                                                   [run] { drainVideo(run); });
    } else {
        run->videoInput->markAsFinished();
        sideFinished(run, Side::Video, nullptr);
    }
    if (run->audioReader && run->audioInput && run->audioReader->startReading()) {
        run->audioInput->requestMediaDataWhenReady(DispatchQueue::make("audioWriterInputQueue"),
                                                   [run] { drainAudio(run); });
    } else {
        if (run->audioInput)
            run->audioInput->markAsFinished();
        sideFinished(run, Side::Audio, nullptr);
    }
}

LivePhoto::~LivePhoto() {
    clearCacheDirectory();
}

DispatchQueuePtr LivePhoto::workQueue() {
    // Never destroyed: see DispatchQueue.h.
    static auto* queue =
        new DispatchQueuePtr(DispatchQueue::make(kBundleIdentifier, DispatchQueue::Kind::Concurrent));
    return *queue;
}

std::optional<Url> LivePhoto::cacheDirectory() {
    std::call_once(m_cacheDirectoryOnce, [this] { m_cacheDirectory = FileSystem::shared().tempURL(); });
    return m_cacheDirectory;
}

std::optional<std::string> LivePhoto::reasonToReencode(const Url& video) {
    AssetPtr asset = Asset::make(video);
    const auto tracks = asset->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        return std::string("it has no video track");
    }
    const auto formats = tracks.front()->formatDescriptions();
    if (formats.empty() || !formats.front()) {
        return std::string("its video has no description");
    }
    return videoCodingProblem(*formats.front());
}

std::string LivePhoto::keptStillExtension(const Url& still) {
    // The leading bytes tell, as they tell the image codecs; the photo is read whole later, once.
    auto kind = sniffMediaKind(still);
    return kind && *kind == MediaKind::heif ? "heic" : "jpg";
}

void LivePhoto::createLivePhoto(const std::optional<Url>& still, const Url& video, Progress progress,
                                Completion completion, PairSettings settings) {
    LivePhoto& generator = shared();
    auto directory = generator.cacheDirectory();
    if (!directory) {
        postEmptyResult(completion);
        return;
    }
    const std::string identifier = Uuid::random().uuidString();
    std::optional<Url> sourceStill = still ? still : generator.extractStillImage(video);
    if (!sourceStill) {
        postEmptyResult(completion);
        return;
    }
    const bool keep = settings.coding == SourceCoding::Keep;
    const Url stillDestination = directory->appendingPathComponent(
        identifier + "." + (keep ? keptStillExtension(*sourceStill) : std::string("jpg")));
    auto taggedStill = keep ? generator.copyTaggedStill(*sourceStill, identifier, stillDestination)
                            : generator.writeTaggedStill(*sourceStill, identifier, stillDestination);
    if (!taggedStill) {
        postEmptyResult(completion);
        return;
    }
    generator.writeTaggedMovie(
        identifier, video, directory->appendingPathComponent(identifier + ".mov"), std::move(progress),
        [taggedStill, completion](std::optional<Url> movie) {
            shared().requestLivePhoto(movie, *taggedStill, completion);
        },
        settings);
}

std::optional<Url> LivePhoto::extractStillImage(const Url& video) {
    AssetPtr asset = Asset::make(video);
    float fraction = 0.5f;
    if (auto stillTime = readStillImageTime(asset)) {
        // Raw values, as the still-image time and the duration share the movie's timescale.
        fraction = static_cast<float>(stillTime->value) / static_cast<float>(asset->duration().value);
    }
    auto image = frameImage(asset, fraction);
    if (!image) {
        return std::nullopt;
    }
    auto jpeg = image->jpegRepresentation(1.0);
    auto directory = cacheDirectory();
    if (!jpeg || !directory) {
        return std::nullopt;
    }
    Url url = directory->appendingPathComponent(Uuid::random().uuidString() + ".jpg");
    if (Status written = FileManager::writeAtomically(url, *jpeg); !written) {
        // The tagging step that reads it will find nothing and end the run.
        consoleLog(written.error().localizedDescription());
    }
    return url;
}

std::optional<Url> LivePhoto::writeTaggedStill(const Url& source, const std::string& identifier,
                                               const Url& destination) {
    auto output = ImageDestination::createWithURL(destination, ImageType::jpeg, 1);
    if (!output) {
        return std::nullopt;
    }
    auto input = ImageSource::createWithURL(source);
    if (!input) {
        return std::nullopt;
    }
    auto image = (*input)->createImageAtIndex(0);
    auto properties = (*input)->copyPropertiesAtIndex(0);
    if (!image || !properties) {
        return std::nullopt;
    }
    properties->setDictionary(
        MetadataNamespace::MakerApple,
        {MetadataAttribute::text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag, identifier)});
    if (!(*output)->addImage(*image, *properties) || !(*output)->finalize()) {
        // A still that was not written cannot be paired: report nothing rather than a missing file.
        auto error = (*output)->lastError();
        consoleLog(error ? error->localizedDescription() : "Cannot write " + destination.path());
        return std::nullopt;
    }
    return destination;
}

std::optional<Url> LivePhoto::copyTaggedStill(const Url& source, const std::string& identifier,
                                              const Url& destination) {
    auto input = ImageSource::createWithURL(source);
    if (!input) {
        consoleLog(input.error().localizedDescription());
        return std::nullopt;
    }
    const ImageType type = (*input)->type() == ImageType::heic ? ImageType::heic : ImageType::jpeg;
    auto output = ImageDestination::createWithURL(destination, type, 1);
    auto properties = (*input)->copyPropertiesAtIndex(0);
    if (!output || !properties) {
        consoleLog((!output ? output.error() : properties.error()).localizedDescription());
        return std::nullopt;
    }
    properties->setDictionary(
        MetadataNamespace::MakerApple,
        {MetadataAttribute::text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag, identifier)});
    if (!(*output)->addImageFromSource(**input, 0, *properties) || !(*output)->finalize()) {
        auto error = (*output)->lastError();
        consoleLog(error ? error->localizedDescription() : "Cannot write " + destination.path());
        return std::nullopt;
    }
    return destination;
}

void LivePhoto::requestLivePhoto(const std::optional<Url>& movie, const Url& still, Completion completion) {
    if (!movie) {
        postEmptyResult(completion);
        return;
    }
    LivePhotoResources resources{still, *movie};
    LivePhotoObject::requestLivePhotoWithResourceFileURLs(
        {*movie, still}, Size{0, 0}, ContentMode::AspectFit,
        [resources, completion](LivePhotoObjectPtr livePhoto, LivePhotoRequestInfo info) {
            if (info.degraded) {
                return;
            }
            DispatchQueue::main()->async(
                [livePhoto, resources, completion] { completion(livePhoto, resources); });
        });
}

void LivePhoto::saveToPhotoLibrary(const LivePhotoResources& resources,
                                   std::function<void(bool success)> completion) {
    PhotoLibrary::shared().performChanges(
        [resources](PhotoLibraryChanges& changes) {
            AssetResourceCreationOptions options;
            auto& request = changes.creationRequestForAsset();
            request.addResourceWithType(AssetResourceType::Photo, resources.pairedImage, options);
            request.addResourceWithType(AssetResourceType::PairedVideo, resources.pairedVideo, options);
        },
        [completion = std::move(completion)](bool success, std::optional<Error> error) {
            if (error) {
                consoleLog(error->localizedDescription());
            }
            completion(success);
        });
}

void LivePhoto::clearCacheDirectory() {
    if (m_cacheDirectory) {
        (void)FileManager::removeItem(*m_cacheDirectory);
    }
}

}  // namespace korvane
