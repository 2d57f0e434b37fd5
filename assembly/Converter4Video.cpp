/*
 * Rewrites a movie by pumping samples from two readers, one on the source and one on the metadata
 * template, into a single writer. writeWithDest() makes the three objects, loads the tracks and
 * turns each into an output and input pair; start() then opens everything and gives each pair its
 * own queue. A dispatch group counts the running pairs, and when the last has left, finish()
 * checks the statuses and closes the file or reports an error. A shared MovieWrite carries this
 * state from step to step. Inputs, outputs and movie metadata must all be in place before start().
 */
#include "assembly/Converter4Video.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/quicktime/PairingMetadata.h"
#include "preparation/PreparationSupport.h"

namespace korvane {

namespace {

// One track's route through the copy: samples leave the reader by the output and enter the writer
// by the input.
struct CopyPair {
    AssetWriterInputPtr input;
    AssetReaderTrackOutputPtr output;
    // Told the end time of each sample handed over, when someone listens.
    std::function<void(const Time&)> reached;
};

// What one write holds until its completion has been called.
struct MovieWrite {
    // The callbacks of the loading and finishing steps share this object, which keeps the readers
    // and the writer alive after writeWithDest() has returned.
    AssetReaderPtr source;
    AssetReaderPtr metadataTemplate;
    AssetWriterPtr writer;
    std::shared_ptr<DispatchGroup> group = DispatchGroup::make();
    std::vector<CopyPair> videoPairs;
    std::vector<CopyPair> metadataPairs;
    PreparationCompletion completion;
};

// Moves samples while the input takes them; at the end of the output, finishes the input and
// leaves the group. Runs on the pair's own serial queue whenever the input asks for data.
void copySamples(const CopyPair& pair, const std::shared_ptr<DispatchGroup>& group) {
    // The loop below takes a sample before it tests readiness, so this check keeps it from pulling
    // one that the input can't accept. Returning doesn't leave the group: the pair is still
    // unfinished and waits for the next request.
    if (!pair.input->isReadyForMoreMediaData()) {
        return;
    }
    do {
        SampleBufferPtr buffer = pair.output->copyNextSampleBuffer();
        // No buffer means either the end of the track or a reader that has failed. Both end the
        // pair here, and finish() tells them apart by the reader's status.
        if (!buffer) {
            pair.input->markAsFinished();
            group->leave();
            return;
        }
        // A refused sample shows in the writer's status, which the finish step checks.
        (void)pair.input->appendSampleBuffer(buffer);
        if (pair.reached) {
            // A sample starting at 2.0 s and lasting 0.5 s reaches 2.5 s. Without a numeric
            // duration its start time is reported instead.
            const Time start = buffer->presentationTimeStamp();
            pair.reached(buffer->duration().isNumeric() ? start + buffer->duration() : start);
        }
    } while (pair.input->isReadyForMoreMediaData());
}

void pump(const std::vector<CopyPair>& pairs, const char* label,
          const std::shared_ptr<DispatchGroup>& group) {
    for (const CopyPair& pair : pairs) {
        // Entered before the request, so the matching leave() can't come first even if the queue
        // starts at once.
        group->enter();
        // A separate serial queue for each pair keeps its own samples in order while a track whose
        // input isn't ready doesn't hold up the others.
        DispatchQueuePtr queue = DispatchQueue::make(label);
        pair.input->requestMediaDataWhenReady(queue, [pair, group] { copySamples(pair, group); });
    }
}

// Main queue, once every pair has run dry.
void finish(const std::shared_ptr<MovieWrite>& write) {
    // The writer has to be still Writing at this point, since it becomes Completed only through
    // finishWriting() below; the readers must already have delivered everything.
    if (write->source->status() != AssetReader::Status::Completed ||
        write->metadataTemplate->status() != AssetReader::Status::Completed ||
        write->writer->status() != AssetWriter::Status::Writing) {
        // The first error found is reported, in the order source, template, writer. The general
        // error covers a bad status that came with none, so a failure here always carries an
        // error.
        std::optional<Error> error = write->source->error();
        if (!error) {
            error = write->metadataTemplate->error();
        }
        if (!error) {
            error = write->writer->error();
        }
        if (!error) {
            error = preparation_detail::preparationError(preparation_detail::kVideoProcessingDomain,
                                                         "Unkown error");
        }
        write->completion(false, error);
        return;
    }
    AssetWriterPtr writer = write->writer;
    PreparationCompletion completion = write->completion;
    // Capturing the writer keeps it alive until its file is closed and lets the callback read the
    // final status.
    writer->finishWriting([writer, completion] {
        const bool completed = writer->status() == AssetWriter::Status::Completed;
        completion(completed, completed ? std::nullopt : writer->error());
    });
}

void start(const std::shared_ptr<MovieWrite>& write) {
    // Failures here show in the statuses that the finish step checks.
    (void)write->writer->startWriting();
    (void)write->source->startReading();
    (void)write->metadataTemplate->startReading();
    // The session can be opened only after startWriting(). Starting at zero keeps sample times as
    // they are in the source: one at 2.0 s stays at 2.0 s.
    write->writer->startSessionAtSourceTime(Time::zero());
    pump(write->videoPairs, "assetWriterQueue.video", write->group);
    pump(write->metadataPairs, "assetWriterQueue.metadata", write->group);
    // Registered after both pumps have entered their pairs; registered earlier, it could find the
    // group empty and finish before anything was copied.
    write->group->notify(DispatchQueue::main(), [write] { finish(write); });
}

// The share of `duration` that a sample ending at `reached` completes, for `progress`.
std::function<void(const Time&)> reportShare(const PreparationProgress& progress, const Time& duration) {
    // An empty function tells copySamples() to skip reporting. This also keeps a zero or unknown
    // duration out of the division below.
    if (!progress || !duration.isNumeric() || duration <= Time::zero()) {
        return {};
    }
    return [progress, seconds = duration.seconds()](const Time& reached) {
        if (reached.isNumeric()) {
            // With a duration of 10 s, a sample ending at 2.5 s reports 0.25. A last sample ending
            // at 10.02 s would give slightly more than 1, so the share is clamped.
            progress(std::clamp(reached.seconds() / seconds, 0.0, 1.0));
        }
    };
}

// HEVC with its parameter sets in the sample description, as our own encodes store it.
FormatDescriptionPtr hevcFormat(const AssetTrackPtr& track) {
    const auto formats = track->formatDescriptions();
    // Only the first format description is examined. A track with none, or with another codec
    // code, takes the encoding route.
    if (formats.empty() || !formats.front() || formats.front()->codecType != fourCC("hvc1")) {
        return nullptr;
    }
    return formats.front();
}

// A track already coded as HEVC (the resized working movie) is copied sample for sample: a second
// encode would cost most of the conversion's time and a generation of quality. Any other is
// decoded and encoded.
std::pair<AssetReaderTrackOutputPtr, AssetWriterInputPtr> videoConnection(const AssetTrackPtr& track) {
    if (const FormatDescriptionPtr format = hevcFormat(track)) {
        // Leaving out the settings on both ends passes coded samples through unchanged. The writer
        // then encodes nothing itself, so it is given the track's format.
        return {AssetReaderTrackOutput::make(track, std::nullopt),
                AssetWriterInput::make(MediaType::Video, std::nullopt, format)};
    }
    // This is the stored size, before rotation. A 1920 by 1080 track shown upright by its
    // transform is encoded as 1920 by 1080, and addVideoPairs() carries the transform over.
    const Size size = track->naturalSize();
    auto input = AssetWriterInput::make(
        MediaType::Video,
        VideoOutputSettings{VideoCodecType::HEVC, size.width, size.height, false, track->nominalFrameRate()});
    input->setExpectsMediaDataInRealTime(true);
    return {AssetReaderTrackOutput::make(track, ReaderOutputSettings{PixelFormat::BGRA32}), input};
}

void addVideoPairs(MovieWrite& write, const std::vector<AssetTrackPtr>& tracks,
                   const PreparationProgress& progress, const Time& duration) {
    for (const AssetTrackPtr& track : tracks) {
        auto [output, input] = videoConnection(track);
        write.source->addOutput(output);
        input->setTransform(track->preferredTransform());
        write.writer->addInput(input);
        // Each video track reports its own position against the same movie duration; the shares
        // aren't added up.
        write.videoPairs.push_back({input, output, reportShare(progress, duration)});
    }
}

void addMetadataPairs(MovieWrite& write, const std::vector<AssetTrackPtr>& tracks) {
    for (const AssetTrackPtr& track : tracks) {
        auto output = AssetReaderTrackOutput::make(track, std::nullopt);
        write.metadataTemplate->addOutput(output);
        auto input = AssetWriterInput::make(MediaType::Metadata, std::nullopt);
        write.writer->addInput(input);
        // Metadata pairs have no listener, so progress follows the video alone.
        write.metadataPairs.push_back({input, output, {}});
    }
}

}  // namespace

Converter4VideoPtr Converter4Video::initWithPath(std::string path) {
    return Converter4VideoPtr(new Converter4Video(std::move(path)));
}

AssetPtr Converter4Video::asset() const {
    // The asset is made inside a const method, hence the mutable members; call_once lets
    // concurrent first callers share one asset.
    std::call_once(m_assetOnce, [this] { m_asset = Asset::make(Url::fileURLWithPath(m_path)); });
    return m_asset;
}

std::optional<std::string> Converter4Video::readAssetIdentifier() const {
    for (const MetadataItem& item : asset()->metadataForFormat(kMetadataFormatQuickTimeMetadata)) {
        // Both the key and the key space must match, so an item with the same key in another space
        // is passed over.
        if (item.key != kKeyContentIdentifier || item.keySpace != kKeySpaceQuickTimeMetadata) {
            continue;
        }
        if (const std::string* text = item.stringValue()) {
            return *text;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void Converter4Video::writeWithDest(const std::string& dest, const std::string& assetIdentifier,
                                    const Url& metaURL, PreparationCompletion completion,
                                    PreparationProgress progress) const {
    AssetPtr metadataTemplate = Asset::make(metaURL);
    // Both readers and the writer are made before any asynchronous work begins, so a failure can
    // call the completion directly and return.
    auto source = AssetReader::make(asset());
    if (!source) {
        completion(false, source.error());
        return;
    }
    auto templateReader = AssetReader::make(metadataTemplate);
    if (!templateReader) {
        completion(false, templateReader.error());
        return;
    }
    auto writer = AssetWriter::make(Url::fileURLWithPath(dest), FileType::QuickTimeMovie);
    if (!writer) {
        completion(false, writer.error());
        return;
    }
    auto write = std::make_shared<MovieWrite>();
    write->source = *source;
    write->metadataTemplate = *templateReader;
    write->writer = *writer;
    // Moved only now, because the early returns above still needed it.
    write->completion = std::move(completion);
    // The two loads are nested so that start() runs once both sets of tracks have been added; a
    // writer takes no new inputs after writing has begun. Capturing the template asset keeps it
    // available for the second load.
    loadTracksOnMain(asset(), MediaType::Video,
                     [write, metadataTemplate, assetIdentifier, progress = std::move(progress),
                      duration = asset()->duration()](std::vector<AssetTrackPtr> video) {
                         addVideoPairs(*write, video, progress, duration);
                         loadTracksOnMain(
                             metadataTemplate, MediaType::Metadata,
                             [write, assetIdentifier](std::vector<AssetTrackPtr> metadata) {
                                 addMetadataPairs(*write, metadata);
                                 // Set before start(), because movie-level metadata can't be
                                 // changed once the writer has started.
                                 write->writer->setMetadata({makeContentIdentifierItem(assetIdentifier)});
                                 start(write);
                             });
                     });
}

}  // namespace korvane
