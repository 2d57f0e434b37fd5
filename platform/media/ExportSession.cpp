#include "platform/media/ExportSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

namespace korvane {

namespace {

Error exportError(int code, const std::string& text) {
    return Error(kMediaErrorDomain, code, text);
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

Error fileExistsError(const std::string& path) {
    return exportError(kMediaErrorOperationNotAllowed, "a file already exists at " + path);
}

// Reserves a name beside `destination` for the movie being written: created here, exclusively, so
// it is ours alone and the only thing a failed export ever removes.
Result<std::string> reserveTemporaryName(const std::string& destination) {
    auto file = FileManager::createTemporarySibling(destination, O_WRONLY);
    if (!file) {
        return file.error().withContext("cannot create a file in the folder of " + destination);
    }
    return file->path;
}

bool noReplaceRenameUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// Moves the finished movie to its destination unless something is there already; never replaces.
Status moveIntoPlace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno == EEXIST) {
        return fileExistsError(to);
    }
    if (!noReplaceRenameUnsupported(errno)) {
        return posixError(errno, "cannot move the movie to " + to);
    }
    // Filesystems without no-replace renames: a new hard link fails the same way when the name is
    // taken, and the temporary name goes once the movie has its own.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? fileExistsError(to) : posixError(errno, "cannot move the movie to " + to);
    }
    ::unlink(from.c_str());
    return {};
}

// Moves the samples of one reader output into one writer input whenever the input is ready.
// Decoded pictures go to an encoding input in strictly increasing times (rounding on a retimed
// timeline can give two pictures one time; the later one then wins nothing and is dropped).
class Pump {
public:
    Pump(AssetReaderTrackOutputPtr output, AssetWriterInputPtr input, std::shared_ptr<DispatchGroup> group,
         std::function<void(const Time&)> progress, Time start)
        : m_output(std::move(output)),
          m_input(std::move(input)),
          m_group(std::move(group)),
          m_progress(std::move(progress)),
          m_start(start) {}

    void pump() {
        while (!m_done && m_input->isReadyForMoreMediaData()) {
            SampleBufferPtr sample = startingInRange(m_output->copyNextSampleBuffer());
            if (!sample) {
                finish();
                return;
            }
            const Time time = sample->presentationTimeStamp();
            if (sample->imageBuffer() && m_last.isValid() && time.isValid() && time <= m_last) {
                continue;
            }
            if (!m_input->appendSampleBuffer(sample)) {
                finish();
                return;
            }
            m_last = time;
            if (m_progress && time.isValid()) {
                m_progress(time + sample->duration());
            }
        }
    }

private:
    // The picture on screen at the start of the range begins the movie: it is shown from the
    // start, for what is left of it.
    SampleBufferPtr startingInRange(SampleBufferPtr sample) const {
        if (!sample || !sample->imageBuffer() || !sample->presentationTimeStamp().isNumeric() ||
            sample->presentationTimeStamp() >= m_start) {
            return sample;
        }
        const Time end = sample->presentationTimeStamp() + sample->duration();
        const Time duration = end.isNumeric() && end > m_start ? end - m_start : sample->duration();
        return SampleBuffer::makeImage(sample->imageBuffer(), m_start, duration);
    }

    void finish() {
        m_done = true;
        m_input->markAsFinished();
        m_group->leave();
    }

    AssetReaderTrackOutputPtr m_output;
    AssetWriterInputPtr m_input;
    std::shared_ptr<DispatchGroup> m_group;
    std::function<void(const Time&)> m_progress;
    Time m_start;
    Time m_last = Time::invalid();
    bool m_done = false;
};

// Draws one output picture per frame duration from the source picture on screen at that time,
// through the layer transform in force then, on black.
class RenderPump {
public:
    struct Setup {
        AssetReaderPtr reader;
        AssetReaderTrackOutputPtr output;
        std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
        MutableVideoCompositionPtr videoComposition;
        int trackID = 0;
        TimeRange range;
        std::shared_ptr<DispatchGroup> group;
        std::function<void(const Time&)> progress;
    };

    explicit RenderPump(Setup setup) : m_setup(std::move(setup)) {}

    void pump() {
        const AssetWriterInputPtr input = m_setup.adaptor->assetWriterInput();
        const Time& frameDuration = m_setup.videoComposition->frameDuration;
        while (!m_done && input->isReadyForMoreMediaData()) {
            const Time time =
                m_setup.range.start + Time::make(frameDuration.value * m_frame, frameDuration.timescale);
            if (time >= m_setup.range.end() || !advanceTo(time)) {
                finish();
                return;
            }
            auto picture = drawn(time);
            if (!picture) {
                finish();
                return;
            }
            if (!m_setup.adaptor->appendPixelBuffer(picture.value(), time)) {
                finish();
                return;
            }
            ++m_frame;
            m_setup.progress(time + frameDuration);
        }
    }

private:
    // Takes source pictures up to the one on screen at `time`; false when reading failed.
    bool advanceTo(const Time& time) {
        while (!m_ended) {
            if (!m_upcoming) {
                m_upcoming = m_setup.output->copyNextSampleBuffer();
                if (!m_upcoming) {
                    m_ended = true;
                    break;
                }
            }
            if (m_upcoming->presentationTimeStamp() > time) {
                break;
            }
            m_current = std::move(m_upcoming);
        }
        return m_setup.reader->status() != AssetReader::Status::Failed;
    }

    // The output picture at `time`. Output frames often outnumber source frames (1/60 s frames
    // over a 30 fps source): the same source picture through the same transform is drawn once
    // and handed to the encoder again, which only reads it.
    Result<PixelBufferPtr> drawn(const Time& time) {
        const auto layer = layerAt(time);
        const PixelBufferPtr source = m_current && layer ? m_current->imageBuffer() : nullptr;
        const AffineTransform transform = layer ? layer->transformAtTime(time) : AffineTransform::identity();
        if (m_lastPicture && source == m_lastSource && transform == m_lastTransform) {
            return m_lastPicture;
        }
        auto picture = m_setup.adaptor->pixelBufferPool()->createPixelBuffer();
        if (!picture) {
            return picture;
        }
        draw(source, transform, *picture.value());
        m_lastPicture = picture.value();
        m_lastSource = source;
        m_lastTransform = transform;
        return picture;
    }

    static void draw(const PixelBufferPtr& source, const AffineTransform& transform, PixelBuffer& picture) {
        if (source) {
            renderVideoCompositionLayer(*source, transform, picture);
            return;
        }
        fillWithBlack(picture);
    }

    // The layer of the exported track in the instruction covering `time`; none leaves black.
    MutableVideoCompositionLayerInstructionPtr layerAt(const Time& time) const {
        for (const auto& instruction : m_setup.videoComposition->instructions) {
            if (!instruction.timeRange.containsTime(time)) {
                continue;
            }
            for (const auto& layer : instruction.layerInstructions) {
                if (layer && layer->trackID() == m_setup.trackID) {
                    return layer;
                }
            }
        }
        return nullptr;
    }

    void finish() {
        m_done = true;
        m_setup.adaptor->assetWriterInput()->markAsFinished();
        m_setup.group->leave();
    }

    Setup m_setup;
    std::int64_t m_frame = 0;
    PixelBufferPtr m_lastPicture;
    PixelBufferPtr m_lastSource;
    AffineTransform m_lastTransform;
    SampleBufferPtr m_current;
    SampleBufferPtr m_upcoming;
    bool m_ended = false;
    bool m_done = false;
};

// The video track a video composition draws: the one its first layer names, else the first.
AssetTrackPtr drawnTrack(const MutableVideoComposition& videoComposition,
                         const std::vector<AssetTrackPtr>& tracks) {
    for (const auto& instruction : videoComposition.instructions) {
        for (const auto& layer : instruction.layerInstructions) {
            for (const auto& track : tracks) {
                if (layer && track->trackID() == layer->trackID() && track->mediaType() == MediaType::Video) {
                    return track;
                }
            }
        }
    }
    for (const auto& track : tracks) {
        if (track->mediaType() == MediaType::Video) {
            return track;
        }
    }
    return nullptr;
}

Status checkVideoComposition(const MutableVideoComposition& videoComposition) {
    const Size size = videoComposition.renderSize;
    const Time& frameDuration = videoComposition.frameDuration;
    if (!(size.width >= 1 && size.height >= 1 && size.width <= PixelBuffer::kMaxDimension &&
          size.height <= PixelBuffer::kMaxDimension)) {
        return exportError(kMediaErrorOperationNotAllowed,
                           "the video composition's render size " + std::to_string(size.width) + " x " +
                               std::to_string(size.height) + " cannot be drawn");
    }
    if (!frameDuration.isNumeric() || !(frameDuration > Time::zero())) {
        return exportError(
            kMediaErrorOperationNotAllowed,
            "the video composition's frame duration " + frameDuration.description() + " is not positive");
    }
    return {};
}

}  // namespace

// How much of the range is written, from where the video track's pictures end. Where the video
// is encoded, reading counts for half and pictures the encoder has coded for the other half: the
// encoder holds pictures back before coding them, so either alone would stand still for a while,
// at the start or while the encoder drains at the end. Reading begins at the sync sample before
// the range, which can be seconds of pictures decoded only to reach its start; they count too.
class ExportSession::ProgressMeter {
public:
    ProgressMeter(TimeRange range, std::function<void(float)> tell)
        : m_start(range.start.seconds()),
          m_end(range.end().seconds()),
          m_readFrom(m_start),
          m_tell(std::move(tell)) {}

    void setEncoded(bool encoded) { m_encoded = encoded; }
    void skipped(const Time& end) {
        std::lock_guard lock(m_mutex);
        if (!m_skipping) {
            m_skipping = true;
            m_readFrom = std::min(m_readFrom, end.seconds());
        }
        update(m_read, end.seconds());
    }
    void appended(const Time& end) {
        std::lock_guard lock(m_mutex);
        update(m_read, end.seconds());
    }
    void coded(const Time& end) {
        std::lock_guard lock(m_mutex);
        update(m_coded, end.seconds());
    }

private:
    static double share(double from, double to, double at) {
        return std::clamp((at - from) / (to - from), 0.0, 1.0);
    }

    // Positions only rise: coded pictures come out of an encoder out of presentation order, and
    // two tracks may be written side by side.
    void update(double& position, double at) {
        if (!(at > position)) {
            return;
        }
        position = at;
        const double read = share(m_readFrom, m_end, m_read);
        const double fraction = m_encoded ? (read + share(m_start, m_end, m_coded)) / 2 : read;
        if (fraction > m_told) {
            m_told = fraction;
            m_tell(static_cast<float>(fraction));
        }
    }

    const double m_start;
    const double m_end;
    double m_readFrom;
    const std::function<void(float)> m_tell;
    bool m_encoded = false;  // set before any picture moves
    std::mutex m_mutex;
    bool m_skipping = false;
    double m_read = -std::numeric_limits<double>::infinity();
    double m_coded = -std::numeric_limits<double>::infinity();
    double m_told = 0;
};

struct ExportSession::Run {
    AssetReaderPtr reader;
    AssetWriterPtr writer;
    TimeRange range = TimeRange::invalid();
    std::shared_ptr<ProgressMeter> progress;
    std::string outputPath;
    // The name the writer writes to, reserved by this session; empty until then.
    std::string temporaryPath;
};

ExportSessionPtr ExportSession::make(AssetPtr asset, ExportPreset preset) {
    if (!asset) {
        return nullptr;
    }
    return ExportSessionPtr(new ExportSession(std::move(asset), nullptr, preset));
}

ExportSessionPtr ExportSession::make(MutableCompositionPtr composition, ExportPreset preset) {
    if (!composition) {
        return nullptr;
    }
    return ExportSessionPtr(new ExportSession(nullptr, std::move(composition), preset));
}

void ExportSession::setOutputURL(const Url& url) {
    std::lock_guard lock(m_mutex);
    m_outputURL = url;
}

void ExportSession::setOutputFileType(FileType fileType) {
    std::lock_guard lock(m_mutex);
    m_fileType = fileType;
}

void ExportSession::setTimeRange(const TimeRange& range) {
    std::lock_guard lock(m_mutex);
    m_timeRange = range;
}

void ExportSession::setShouldOptimizeForNetworkUse(bool optimize) {
    std::lock_guard lock(m_mutex);
    m_optimizeForNetworkUse = optimize;
}

void ExportSession::setVideoComposition(MutableVideoCompositionPtr videoComposition) {
    std::lock_guard lock(m_mutex);
    m_videoComposition = std::move(videoComposition);
}

ExportSession::Status ExportSession::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::optional<Error> ExportSession::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

float ExportSession::progress() const {
    return m_progress.load();
}

bool ExportSession::cancelRequested() const {
    std::lock_guard lock(m_mutex);
    return m_cancelRequested;
}

void ExportSession::setProgressHandler(std::function<void(float progress)> handler) {
    std::lock_guard lock(m_mutex);
    m_progressHandler = std::move(handler);
}

void ExportSession::setBeforeMovingIntoPlaceForTesting(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_beforeMovingIntoPlace = std::move(hook);
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
    const auto global = DispatchQueue::global(QualityOfService::UserInitiated);
    {
        std::lock_guard lock(m_mutex);
        const bool ended =
            m_status == Status::Completed || m_status == Status::Failed || m_status == Status::Cancelled;
        if (ended) {
            if (completion) {
                global->async(std::move(completion));
            }
            return;
        }
        if (completion) {
            m_completions.push_back(std::move(completion));
        }
        if (m_status != Status::Unknown) {
            return;  // already exporting: this completion waits for the same end
        }
        m_status = Status::Waiting;
    }
    global->async([self = shared_from_this()] { self->run(); });
}

void ExportSession::cancelExport() {
    AssetReaderPtr reader;
    AssetWriterPtr writer;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return;
        }
        m_cancelRequested = true;
        if (m_run) {
            reader = m_run->reader;
            writer = m_run->writer;
        }
    }
    // The pumps then run dry and the export ends as cancelled on its own thread; a start still
    // under way sees the request when its pumps finish.
    if (reader) {
        reader->cancelReading();
    }
    if (writer) {
        writer->cancelWriting();
    }
}

void ExportSession::run() {
    auto run = std::make_shared<Run>();
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelRequested) {
            m_status = Status::Cancelled;
        } else {
            m_status = Status::Exporting;
            m_run = run;
        }
    }
    if (cancelRequested()) {
        end(Status::Cancelled, std::nullopt);
        return;
    }
    const korvane::Status started = start(run);
    if (!started) {
        if (run->writer) {
            run->writer->cancelWriting();
        }
        if (run->reader) {
            run->reader->cancelReading();
        }
        // A cancel that lands while the export is being set up stops the reader or writer it
        // finds, which then refuse to start: that failure is the cancel's doing.
        end(cancelRequested() ? Status::Cancelled : Status::Failed, started.error());
    }
}

korvane::Status ExportSession::start(const std::shared_ptr<Run>& run) {
    Settings settings;
    {
        std::lock_guard lock(m_mutex);
        settings =
            Settings{m_outputURL, m_fileType, m_timeRange, m_optimizeForNetworkUse, m_videoComposition};
    }
    if (!settings.url || !settings.url->isFileURL() || settings.url->path().empty()) {
        return exportError(kMediaErrorOperationNotAllowed, "an export needs a file URL to write to");
    }
    run->outputPath = settings.url->path();
    // Checked again, atomically, when the movie is moved into place; this early look spares
    // writing a whole movie that could not be kept.
    if (fileExists(run->outputPath)) {
        return fileExistsError(run->outputPath);
    }
    if (m_preset == ExportPreset::Passthrough && settings.videoComposition) {
        return exportError(kMediaErrorOperationNotAllowed,
                           "a passthrough export cannot apply a video composition");
    }
    auto reader = m_composition ? AssetReader::make(m_composition) : AssetReader::makeSegmented(m_asset);
    if (!reader) {
        return reader.error().withContext("cannot read the source of the export");
    }
    {
        std::lock_guard lock(m_mutex);  // cancelExport reads it from another thread
        run->reader = reader.value();
    }
    auto plans = plan(run->reader->tracks(), settings.videoComposition.get());
    if (!plans) {
        return plans.error();
    }
    if (const korvane::Status fits = checkSegments(); !fits) {
        return fits;
    }
    const Time duration = m_composition ? m_composition->duration() : m_asset->duration();
    const TimeRange whole = TimeRange::make(Time::zero(), duration);
    run->range = settings.timeRange.isValid() ? whole.intersection(settings.timeRange) : whole;
    if (!run->range.isValid() || !(run->range.duration > Time::zero())) {
        return exportError(kMediaErrorOperationNotAllowed,
                           "nothing to export in " +
                               (settings.timeRange.isValid() ? settings.timeRange : whole).description());
    }
    auto temporary = reserveTemporaryName(run->outputPath);
    if (!temporary) {
        return temporary.error();
    }
    run->temporaryPath = temporary.value();
    auto writer = AssetWriter::make(Url::fileURLWithPath(run->temporaryPath), settings.fileType);
    if (!writer) {
        return writer.error();
    }
    {
        std::lock_guard lock(m_mutex);
        run->writer = writer.value();
    }
    run->writer->setShouldOptimizeForNetworkUse(settings.optimizeForNetworkUse);
    run->progress = makeProgressMeter(run->range);
    auto connections = connect(*run, plans.value(), settings.videoComposition.get());
    if (!connections) {
        return connections.error();
    }
    run->reader->setTimeRange(run->range);
    if (!run->reader->startReading()) {
        return run->reader->error().value_or(
            exportError(kMediaErrorUnknown, "cannot start reading the source"));
    }
    if (!run->writer->startWriting()) {
        return run->writer->error().value_or(
            exportError(kMediaErrorUnknown, "cannot start writing " + run->outputPath));
    }
    run->writer->startSessionAtSourceTime(run->range.start);
    // A part ends where it was asked to, even when a later picture comes along as a reference, and
    // a retimed composition where its timeline does, even when its last sample's end, rounded to
    // the track's ticks, falls a little past it.
    run->writer->endSessionAtSourceTime(run->range.end());
    startPumps(run, connections.value(), settings.videoComposition);
    return {};
}

Result<std::vector<ExportSession::Plan>> ExportSession::plan(
    const std::vector<AssetTrackPtr>& tracks, const MutableVideoComposition* videoComposition) const {
    std::vector<Plan> plans;
    for (const auto& track : tracks) {
        if (track->mediaType() == MediaType::Other || !track->formatDescriptions().front()) {
            continue;
        }
        const bool encode = m_preset != ExportPreset::Passthrough && track->mediaType() == MediaType::Video;
        plans.push_back(Plan{track, encode, false});
    }
    const bool hasVideo = std::any_of(plans.begin(), plans.end(), [](const Plan& item) {
        return item.track->mediaType() == MediaType::Video;
    });
    if (!hasVideo) {
        return exportError(kMediaErrorNoVideoTrack, "the source of the export has no video track");
    }
    if (videoComposition == nullptr) {
        return plans;
    }
    if (const korvane::Status checked = checkVideoComposition(*videoComposition); !checked) {
        return checked.error();
    }
    // One picture is drawn from one track; other video tracks are not part of it.
    const AssetTrackPtr drawn = drawnTrack(*videoComposition, tracks);
    std::erase_if(plans, [&](const Plan& item) { return item.encode && item.track != drawn; });
    for (auto& item : plans) {
        item.draw = item.encode;
    }
    return plans;
}

korvane::Status ExportSession::checkSegments() const {
    if (!m_composition) {
        return {};
    }
    for (const auto& track : m_composition->tracks()) {
        for (const auto& segment : track->segments()) {
            if (!segment.isEmpty() && !segment.sourceTrack->timeRange().containsRange(segment.source)) {
                return exportError(kMediaErrorOperationNotAllowed,
                                   "a segment of composition track " + std::to_string(track->trackID()) +
                                       " lies outside its source: " + segment.source.description());
            }
        }
    }
    return {};
}

std::shared_ptr<ExportSession::ProgressMeter> ExportSession::makeProgressMeter(const TimeRange& range) {
    std::weak_ptr<ExportSession> weak = weak_from_this();
    std::function<void(float)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_progressHandler;
    }
    return std::make_shared<ProgressMeter>(range, [weak, handler](float fraction) {
        if (auto self = weak.lock()) {
            self->m_progress.store(fraction);
            if (handler) {
                handler(fraction);
            }
        }
    });
}

VideoOutputSettings ExportSession::encodingSettings(const Size& size, double framesPerSecond) const {
    if (m_preset == ExportPreset::HEVCHighestQuality) {
        return VideoOutputSettings{VideoCodecType::HEVC, size.width, size.height, false, framesPerSecond};
    }
    return VideoOutputSettings{VideoCodecType::H264, size.width, size.height, true, framesPerSecond};
}

Result<std::vector<ExportSession::Connection>> ExportSession::connect(
    Run& run, const std::vector<Plan>& plans, const MutableVideoComposition* videoComposition) const {
    std::vector<Connection> connections;
    for (const auto& item : plans) {
        const AssetTrackPtr& track = item.track;
        std::optional<ReaderOutputSettings> readerSettings;
        std::optional<VideoOutputSettings> writerSettings;
        if (item.encode) {
            const Size size = item.draw ? videoComposition->renderSize : track->naturalSize();
            // Pictures stay in the encoder's 4:2:0 from decoder to encoder, drawn or not: moving
            // and scaling them needs no RGB, and the round trip through it would cost time and
            // blur the chroma.
            readerSettings = ReaderOutputSettings{PixelFormat::YUV420Planar};
            // Drawn pictures come at the composition's rate, the others at the track's.
            const double framesPerSecond =
                item.draw ? 1 / videoComposition->frameDuration.seconds() : track->nominalFrameRate();
            writerSettings = encodingSettings(size, framesPerSecond);
        }
        Connection connection;
        connection.output = AssetReaderTrackOutput::make(track, readerSettings);
        connection.input = AssetWriterInput::make(
            track->mediaType(), writerSettings, item.encode ? nullptr : track->formatDescriptions().front());
        // A drawn picture is already upright in render space.
        connection.input->setTransform(item.draw ? AffineTransform::identity() : track->preferredTransform());
        if (item.encode) {
            run.progress->setEncoded(true);
            connection.input->setEncodedHandler(
                [progress = run.progress](const Time& end) { progress->coded(end); });
            connection.output->setSkippedPictureHandler(
                [progress = run.progress](const Time& end) { progress->skipped(end); });
        }
        if (item.draw) {
            connection.adaptor =
                AssetWriterInputPixelBufferAdaptor::make(connection.input, PixelFormat::YUV420Planar);
        }
        if (!run.reader->canAddOutput(connection.output) || !run.writer->canAddInput(connection.input)) {
            return exportError(kMediaErrorOperationNotAllowed,
                               "cannot export track " + std::to_string(track->trackID()));
        }
        run.reader->addOutput(connection.output);
        run.writer->addInput(connection.input);
        connections.push_back(std::move(connection));
    }
    return connections;
}

void ExportSession::startPumps(const std::shared_ptr<Run>& run, const std::vector<Connection>& connections,
                               const MutableVideoCompositionPtr& videoComposition) {
    auto group = DispatchGroup::make();
    const TimeRange range = run->range;
    auto progress = [meter = run->progress](const Time& reached) { meter->appended(reached); };
    for (const auto& connection : connections) {
        group->enter();
        const int trackID = connection.output->track()->trackID();
        auto queue = DispatchQueue::make("ExportSession.track" + std::to_string(trackID),
                                         DispatchQueue::Kind::Serial, QualityOfService::UserInitiated);
        if (connection.adaptor) {
            auto pump = std::make_shared<RenderPump>(RenderPump::Setup{run->reader, connection.output,
                                                                       connection.adaptor, videoComposition,
                                                                       trackID, range, group, progress});
            connection.input->requestMediaDataWhenReady(queue, [pump] { pump->pump(); });
            continue;
        }
        const bool video = connection.input->mediaType() == MediaType::Video;
        auto pump =
            std::make_shared<Pump>(connection.output, connection.input, group,
                                   video ? std::function<void(const Time&)>(progress) : nullptr, range.start);
        connection.input->requestMediaDataWhenReady(queue, [pump] { pump->pump(); });
    }
    auto self = shared_from_this();
    group->notify(DispatchQueue::global(QualityOfService::UserInitiated),
                  [self, run] { self->writerFinished(run); });
}

void ExportSession::writerFinished(const std::shared_ptr<Run>& run) {
    if (cancelRequested()) {
        run->writer->cancelWriting();
        end(Status::Cancelled, std::nullopt);
        return;
    }
    if (run->reader->status() == AssetReader::Status::Failed) {
        run->writer->cancelWriting();
        end(Status::Failed,
            run->reader->error().value_or(exportError(kMediaErrorUnknown, "reading the source failed")));
        return;
    }
    if (run->writer->status() != AssetWriter::Status::Writing) {
        const auto error = run->writer->error();
        run->writer->cancelWriting();
        end(Status::Failed,
            error.value_or(exportError(kMediaErrorUnknown, "writing " + run->outputPath + " stopped")));
        return;
    }
    auto self = shared_from_this();
    run->writer->finishWriting([self, run] {
        if (run->writer->status() == AssetWriter::Status::Completed) {
            std::function<void()> hook;
            {
                std::lock_guard lock(self->m_mutex);
                hook = self->m_beforeMovingIntoPlace;
            }
            if (hook) {
                hook();
            }
            self->end(Status::Completed, std::nullopt);
            return;
        }
        self->end(self->cancelRequested() ? Status::Cancelled : Status::Failed, run->writer->error());
    });
}

void ExportSession::end(Status status, std::optional<Error> error) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return;
        }
        m_ended = true;
        // A cancel that came while the file was being finished still wins: nothing is kept.
        if (status == Status::Completed && m_cancelRequested) {
            status = Status::Cancelled;
        }
        run = std::move(m_run);
    }
    // Every other path to the writer has ended by now (the writer reported its end, or never
    // started), so the temporary file is settled and only this thread touches it.
    if (run && !run->temporaryPath.empty()) {
        if (status == Status::Completed) {
            if (const korvane::Status moved = moveIntoPlace(run->temporaryPath, run->outputPath); !moved) {
                status = Status::Failed;
                error = moved.error();
            }
        }
        if (status != Status::Completed) {
            ::unlink(run->temporaryPath.c_str());
        }
    }
    std::vector<std::function<void()>> completions;
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_error = status == Status::Failed ? error : std::nullopt;
        if (status == Status::Completed) {
            m_progress.store(1.0F);
        }
        completions = std::move(m_completions);
        m_completions.clear();
    }
    for (const auto& completion : completions) {
        completion();
    }
}

}  // namespace korvane
