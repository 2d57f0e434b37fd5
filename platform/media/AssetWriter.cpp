/*
 * Takes samples, pictures, sound and metadata groups from several inputs and writes them as the
 * tracks of one movie file. Encoding inputs pass their buffers to a serial queue each, where an
 * encoder turns them into packets; other inputs go straight to the movie writer. Tracks are
 * created together once each input is described or drained, and samples that come earlier are held
 * in arrival order. One mutex guards the phase and the shared input state, and methods ending in
 * Locked expect it to be held. After startWriting come the appends, then finishWriting, which
 * drains the inputs and commits the file on a global queue.
 */
#include "platform/media/AssetWriter.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "platform/media/Asset.h"
#include "platform/media/AssetWriterTrack.h"
#include "platform/media/AudioEncoder.h"
#include "platform/media/VideoEncoder.h"
#include "platform/quicktime/MovieWriter.h"

namespace korvane {

namespace {

// Buffers waiting for an encoder: a few pictures keep both cores busy; more would only hold
// memory (a 1080 × 1920 BGRA picture is 8 MB).
constexpr int kMaxQueuedBuffers = 3;
// Samples held back while the file's tracks cannot be created yet (an input still waits for its
// first sample to say what it carries).
constexpr int kMaxHeldSamples = 64;
// How far one input may run ahead of the slowest other one; the QuickTime writer cuts chunks of
// half a second, so the file interleaves tracks at least this finely.
const Time kInterleaveWindow = Time::make(1, 1);

Error writerError(int code, const std::string& text) {
    return Error(kMediaErrorDomain, code, text);
}

Time shifted(const Time& time, const Time& origin) {
    return time.isNumeric() ? time - origin : time;
}

}  // namespace

// The writer's side of one input, at the same index in m_states as the input has in m_inputs. The
// encoders and `uncoded` belong to the encoding queue; stage, counters, descriptions and blocks
// change under the writer's lock.
struct AssetWriter::InputState {
    enum class Kind { Encode, Passthrough, Metadata };
    Kind kind = Kind::Passthrough;
    MediaType mediaType = MediaType::Other;
    AffineTransform transform;
    std::optional<VideoOutputSettings> settings;
    std::optional<AudioOutputSettings> audioSettings;

    // Where the input is: taking samples, finished with its encoder still flushing, or done.
    enum class Stage { Open, Flushing, Drained };
    Stage stage = Stage::Open;

    // What the track will be, once known.
    std::optional<quicktime::VideoTrackSettings> video;
    std::optional<quicktime::PassthroughTrackSettings> passthrough;
    std::optional<quicktime::AacTrackSettings> aac;
    std::optional<MetadataFormatDescription> metadataFormat;  // the key table, for groups
    bool timedMetadataTrack = false;
    std::optional<quicktime::TrackId> track;

    // Encoding inputs: the encoder lives on its serial queue.
    DispatchQueuePtr encodeQueue;
    std::unique_ptr<media_detail::VideoEncoder> encoder;
    std::unique_ptr<media_detail::AudioEncoder> audioEncoder;
    // Buffers handed to encodeQueue and not yet dealt with. Each path out of the queue's job must
    // give its count back, or the input would stop being ready for good.
    int queuedBuffers = 0;
    std::function<void(const Time&)> encodedHandler;  // video, called outside the writer's lock
    // Times of the pictures the video encoder has taken and not yet given back coded, in the
    // order they were appended; only touched on the encoding queue.
    std::deque<Time> uncoded;

    // This input's share of m_held, counted up in writeOrHoldLocked and down when the tracks exist
    // and the sample is written.
    int heldSamples = 0;
    // Source time of the last append, not shifted by the session start, because readyLocked
    // compares it with m_sessionStart and with the other inputs' source times.
    Time lastTime = Time::invalid();

    DispatchQueuePtr requestQueue;
    std::function<void()> block;
    // True from the moment the block is queued until it has returned, so one input never has two
    // runs of its block pending.
    bool blockScheduled = false;

    // Tells whether a track can be made. A metadataFormat alone is not enough: createTrackLocked
    // also needs timedMetadataTrack or a passthrough description.
    bool described() const { return video || passthrough || aac || timedMetadataTrack; }
    bool finished() const { return stage != Stage::Open; }
    bool drained() const { return stage == Stage::Drained; }
};

// One sample on its way to the movie, with times already relative to the session start. It carries
// either coded bytes in `data` or a metadata group, which writeLocked encodes if the track needs
// bytes.
struct AssetWriter::Held {
    std::vector<std::uint8_t> data;
    Time presentationTime;
    Time decodeTime;
    Time duration;
    bool sync = true;
    std::optional<TimedMetadataGroup> group;
};

// --- AssetWriter: its life ----------------------------------------------------------------------

namespace media_detail {

enum class WriterPhase {
    Configuring,  // inputs and settings may change; no file yet
    Writing,      // the temporary file is open and appends are taken
    Draining,     // finishWriting came: inputs are finished, encoders flush what they hold
    Committing,   // every input drained: the movie's tables are being written and the file renamed
    Completed,
    Failed,
    Cancelled,
};

}  // namespace media_detail

namespace {

using Phase = media_detail::WriterPhase;

// Every step the writer may take. Cancelling stops at Draining: once finishWriting was called the
// finish decides, so a cancel can never leave a renamed movie behind a cancelled status. Failure
// while committing is the commit's own verdict; nothing else reaches that phase.
bool allowedStep(Phase from, Phase to) {
    switch (from) {
        case Phase::Configuring:
            return to == Phase::Writing || to == Phase::Failed || to == Phase::Cancelled;
        case Phase::Writing:
            return to == Phase::Draining || to == Phase::Failed || to == Phase::Cancelled;
        case Phase::Draining:
            return to == Phase::Committing || to == Phase::Failed;
        case Phase::Committing:
            return to == Phase::Completed || to == Phase::Failed;
        case Phase::Completed:
        case Phase::Failed:
        case Phase::Cancelled:
            break;
    }
    return false;
}

// The phases that allowedStep lets nothing leave.
bool isEnd(Phase phase) {
    return phase == Phase::Completed || phase == Phase::Failed || phase == Phase::Cancelled;
}

// Draining and Committing still show as Writing, so a caller polling the status sees Completed
// only after the movie has been finished.
AssetWriter::Status publicStatus(Phase phase) {
    switch (phase) {
        case Phase::Configuring:
            return AssetWriter::Status::Unknown;
        case Phase::Writing:
        case Phase::Draining:
        case Phase::Committing:
            return AssetWriter::Status::Writing;
        case Phase::Completed:
            return AssetWriter::Status::Completed;
        case Phase::Failed:
            return AssetWriter::Status::Failed;
        case Phase::Cancelled:
            return AssetWriter::Status::Cancelled;
    }
    return AssetWriter::Status::Failed;
}

}  // namespace

// The one place where the phase changes after construction, together with the work each change
// brings. A step that allowedStep refuses returns false and changes nothing, and several callers
// rely on that instead of checking the phase first.
bool AssetWriter::enterLocked(Phase next) {
    if (!allowedStep(m_phase, next)) {
        return false;
    }
    m_phase = next;
    if (next == Phase::Committing) {
        // The commit takes the writer's lock itself and does the long file work, so it cannot run
        // inside this call. The captured pointer keeps the writer alive until it is done.
        DispatchQueue::global(QualityOfService::UserInitiated)->async([self = shared_from_this()] {
            self->commit();
        });
        return true;
    }
    if (!isEnd(next)) {
        return true;
    }
    // There is no movie yet when the writer fails or is cancelled before startWriting has created
    // one.
    if (next != Phase::Completed && m_movie) {
        m_movie->cancel();
    }
    m_held.clear();
    // Producers waiting for readiness are run once more so they reach their end (their appends
    // now answer false); then their blocks are let go.
    notifyLocked();
    // This must follow notifyLocked: it drops just the blocks that were not scheduled, so in the
    // reverse order the waiting producers would lose their last run.
    releaseBlocksLocked();
    dispatchCompletionsLocked();
    return true;
}

// Appends are taken in Writing alone, but encoders still deliver packets while Draining, so code
// that writes samples or reports failures tests for both phases.
bool AssetWriter::liveLocked() const {
    return m_phase == Phase::Writing || m_phase == Phase::Draining;
}

// Completions run on a global queue and not under the lock, so they can call back into the writer.
// Clearing the list makes each run once.
void AssetWriter::dispatchCompletionsLocked() {
    const auto global = DispatchQueue::global(QualityOfService::UserInitiated);
    for (auto& completion : m_completions) {
        global->async(std::move(completion));
    }
    m_completions.clear();
}

// --- AssetWriter: set-up -----------------------------------------------------------------------

Result<AssetWriterPtr> AssetWriter::make(const Url& url, FileType fileType) {
    if (!url.isFileURL() || url.path().empty()) {
        return writerError(kMediaErrorOperationNotAllowed,
                           "an asset writer needs a file URL, not " + url.absoluteString());
    }
    return AssetWriterPtr(new AssetWriter(url, fileType));
}

AssetWriter::AssetWriter(Url url, FileType fileType)
    : m_url(std::move(url)), m_fileType(fileType), m_phase(Phase::Configuring) {}

// Defined here because destroying the unique pointers to InputState needs its full definition.
AssetWriter::~AssetWriter() = default;

// An input belongs to one writer at a time: an m_writer that has not expired means it was already
// added, here or elsewhere. Inputs without output settings are accepted with any media type.
bool AssetWriter::canAddInput(const AssetWriterInputPtr& input) const {
    std::lock_guard lock(m_mutex);
    if (!input || m_phase != Phase::Configuring || !input->m_writer.expired()) {
        return false;
    }
    // Pictures need a size to be encoded at; only video inputs encode.
    if (input->outputSettings()) {
        // Sizes are tested after the same rounding the encoder is opened with: a width of 0.4
        // rounds to 0 and is refused, while 0.5 rounds to 1 and is accepted.
        const auto& settings = *input->outputSettings();
        return input->mediaType() == MediaType::Video && std::lround(settings.width) > 0 &&
               std::lround(settings.height) > 0;
    }
    // Sound is encoded as AAC-LC, which has no channel layouts past 7.1 and no rates past 96 kHz.
    if (input->audioOutputSettings()) {
        const auto& settings = *input->audioOutputSettings();
        return input->mediaType() == MediaType::Audio && settings.sampleRate > 0 &&
               settings.sampleRate <= 96000 && settings.channelCount > 0 && settings.channelCount <= 8 &&
               settings.bitRate > 0;
    }
    return true;
}

void AssetWriter::addInput(const AssetWriterInputPtr& input) {
    // canAddInput takes the lock itself, so it has to return before the lock is taken below. An
    // input it refuses is ignored without an error.
    if (!canAddInput(input)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    input->m_writer = weak_from_this();
    // The input passes this index back with its later calls; it stays valid because inputs are
    // appended and not removed.
    input->m_index = m_inputs.size();
    m_inputs.push_back(input);
    auto state = std::make_unique<InputState>();
    state->mediaType = input->mediaType();
    state->settings = input->outputSettings();
    state->audioSettings = input->audioOutputSettings();
    // The handler and the settings are copied now, so a handler set on the input after this is not
    // heard. The transform and the format hint are read later, in startWriting.
    state->encodedHandler = input->m_encodedHandler;
    state->kind = input->outputSettings() || input->audioOutputSettings() ? InputState::Kind::Encode
                  : input->mediaType() == MediaType::Metadata             ? InputState::Kind::Metadata
                                                                          : InputState::Kind::Passthrough;
    m_states.push_back(std::move(state));
}

// The items reach the movie when the tracks are created, so a call after that has no effect on the
// file.
void AssetWriter::setMetadata(std::vector<MetadataItem> items) {
    std::lock_guard lock(m_mutex);
    m_metadata = std::move(items);
}

// Read once, in startWriting; later calls change nothing in the file being written.
void AssetWriter::setShouldOptimizeForNetworkUse(bool optimize) {
    std::lock_guard lock(m_mutex);
    m_optimizeForNetworkUse = optimize;
}

// Opens the movie and prepares each input for its kind. It returns false if writing was already
// started or if anything here fails, including a track that cannot be created at the end.
bool AssetWriter::startWriting() {
    std::lock_guard lock(m_mutex);
    if (m_phase != Phase::Configuring) {
        return false;
    }
    auto movie = quicktime::MovieWriter::create(m_url.path(), m_fileType == FileType::MPEG4
                                                                  ? quicktime::MovieFileType::MPEG4
                                                                  : quicktime::MovieFileType::QuickTime);
    if (!movie) {
        // Set directly because failLocked ignores a writer that is not live yet, and the phase is
        // still Configuring.
        m_error = movie.error().withContext("cannot write " + m_url.path());
        enterLocked(Phase::Failed);
        return false;
    }
    m_movie = std::move(movie.value());
    m_movie->setFastStart(m_optimizeForNetworkUse);
    // The phase has to be Writing before the inputs are described: failLocked and
    // tryCreateTracksLocked both do nothing for a writer that is not live.
    enterLocked(Phase::Writing);
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        InputState& state = *m_states[i];
        state.transform = m_inputs[i]->transform();
        // No encoder is opened yet. That waits for the first buffer, which for video also supplies
        // the track's timescale.
        if (state.kind == InputState::Kind::Encode) {
            state.encodeQueue = DispatchQueue::make("AssetWriterInput.encoder", DispatchQueue::Kind::Serial,
                                                    QualityOfService::UserInitiated);
            continue;
        }
        const FormatDescriptionPtr hint = m_inputs[i]->sourceFormatHint();
        // Without a hint the first sample describes the track, in appendSample. A metadata input
        // fed with groups has no such chance, since appendGroup refuses groups until
        // metadataFormat is set.
        if (!hint) {
            continue;
        }
        // Qualified because a plain Status means the nested AssetWriter::Status inside these
        // methods. No sample has been seen yet, so 600 goes where appendSample passes the first
        // sample's own timescale.
        const korvane::Status described =
            media_detail::describePassthrough(*hint, state.mediaType, state.transform, 600, state.passthrough,
                                              state.video, state.metadataFormat, state.timedMetadataTrack);
        if (!described) {
            failLocked(described.error());
            return false;
        }
    }
    // If hints already described each input, the tracks exist from here on and nothing needs to be
    // held.
    tryCreateTracksLocked();
    return m_phase == Phase::Writing;
}

// Source times at this point become zero in the movie. Samples are shifted by the value in force
// when they are appended or, for encoding inputs, when their job runs, so set it before the first
// append.
void AssetWriter::startSessionAtSourceTime(Time time) {
    std::lock_guard lock(m_mutex);
    if (time.isNumeric()) {
        m_sessionStart = time;
    }
}

// Kept until commit, which turns it into the movie's presentation end; samples appended past it
// are still written.
void AssetWriter::endSessionAtSourceTime(Time time) {
    std::lock_guard lock(m_mutex);
    if (time.isNumeric()) {
        m_sessionEnd = time;
    }
}

AssetWriter::Status AssetWriter::status() const {
    std::lock_guard lock(m_mutex);
    return publicStatus(m_phase);
}

std::optional<Error> AssetWriter::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

// --- Readiness and scheduling ----------------------------------------------------------------

bool AssetWriter::isReady(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return readyLocked(*m_states[index]);
}

// Decides whether an input should be given more data. It only advises: the append methods do not
// call it, so a sample appended while the input is not ready is still taken.
bool AssetWriter::readyLocked(const InputState& state) const {
    if (state.finished()) {
        return false;
    }
    if (m_phase == Phase::Failed || m_phase == Phase::Cancelled) {
        // Waiting producers must wake up after a failure or a cancel; their next append answers
        // false and tells them to stop.
        return true;
    }
    if (m_phase != Phase::Writing) {
        return false;
    }
    if (state.queuedBuffers >= kMaxQueuedBuffers || state.heldSamples >= kMaxHeldSamples) {
        return false;
    }
    // An input with no samples yet is not held to the interleave window, because its first sample
    // may be what the track creation is waiting for.
    if (!state.lastTime.isNumeric()) {
        return true;
    }
    // Timed metadata is sparse (one group may cover the whole movie), so it never holds others back.
    for (const auto& other : m_states) {
        if (other.get() == &state || other->finished() || other->mediaType == MediaType::Metadata) {
            continue;
        }
        // An input that has not delivered anything counts as standing at the session start. With a
        // start of 0 s and silent audio, video stays ready up to a last time of exactly 1 s and
        // stops at the next later picture, until audio arrives or is marked finished.
        const Time otherTime = other->lastTime.isNumeric() ? other->lastTime : m_sessionStart;
        if (state.lastTime > otherTime + kInterleaveWindow) {
            return false;
        }
    }
    return true;
}

// Stores the block, replacing an earlier one, and runs it on the caller's queue whenever the input
// is ready. If the input is ready now, the first run is queued at once.
void AssetWriter::requestMediaData(std::size_t index, const DispatchQueuePtr& queue,
                                   std::function<void()> block) {
    std::lock_guard lock(m_mutex);
    InputState& state = *m_states[index];
    state.requestQueue = queue;
    state.block = std::move(block);
    scheduleLocked(index);
}

// Called after any change that may have made an input ready; it does nothing when there is no
// block, a run is pending or the input is not ready.
void AssetWriter::scheduleLocked(std::size_t index) {
    InputState& state = *m_states[index];
    if (!state.block || state.blockScheduled || !readyLocked(state)) {
        return;
    }
    state.blockScheduled = true;
    state.requestQueue->async([self = shared_from_this(), index] { self->runBlock(index); });
}

// Runs the producer's block once, then decides between running it again, waiting for notifyLocked
// and letting it go.
void AssetWriter::runBlock(std::size_t index) {
    std::function<void()> block;
    bool endedBeforeRun = false;
    {
        std::lock_guard lock(m_mutex);
        block = m_states[index]->block;
        // Read before the block runs, since the writer may end while it is running. In that case
        // the block may not have seen an append refused and gets another run.
        endedBeforeRun = isEnd(m_phase);
    }
    // Called without the lock, because the block calls isReady and the append methods, which take
    // it.
    block();
    std::lock_guard lock(m_mutex);
    InputState& state = *m_states[index];
    // Cleared only after the block has returned, so a notifyLocked from one of its own appends
    // cannot queue a second run beside it.
    state.blockScheduled = false;
    // A producer that has run once since the writer ended has seen the end; running it again would
    // only spin. One that saw the writer live while it ended runs once more.
    if (state.finished() || endedBeforeRun) {
        // Blocks usually hold the writer; letting go of them here breaks that cycle.
        state.block = nullptr;
        state.requestQueue.reset();
        return;
    }
    // If the block returned while there was still room, it is queued again straight away;
    // otherwise the next notifyLocked does it.
    scheduleLocked(index);
}

void AssetWriter::notifyLocked() {
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        scheduleLocked(i);
    }
}

// --- Tracks and samples ------------------------------------------------------------------------

korvane::Status AssetWriter::createTrackLocked(InputState& state) {
    Result<quicktime::TrackId> track = writerError(kMediaErrorUnknown, "no track description");
    if (state.video) {
        track = m_movie->addVideoTrack(*state.video);
    } else if (state.passthrough) {
        track = m_movie->addPassthroughTrack(*state.passthrough);
    } else if (state.aac) {
        track = m_movie->addAacTrack(*state.aac);
    } else if (state.timedMetadataTrack && state.metadataFormat) {
        track = m_movie->addTimedMetadataTrack(*state.metadataFormat, 600);
    }
    if (!track) {
        return track.error();
    }
    state.track = track.value();
    return {};
}

// Creates the tracks in the order the inputs were added, then writes what was held meanwhile. It
// is called after each event that may complete the set, and returns early until the last input is
// ready and again once the tracks exist.
void AssetWriter::tryCreateTracksLocked() {
    if (m_tracksCreated || !liveLocked()) {
        return;
    }
    for (const auto& state : m_states) {
        // A drained input without a description never got a usable sample; it gets no track and
        // blocks nobody. One that is still Flushing is waited for, as a buffer left on its queue
        // can still open the encoder and describe it.
        if (!state->described() && !state->drained()) {
            return;
        }
    }
    std::optional<quicktime::TrackId> firstVideo;
    for (const auto& state : m_states) {
        if (!state->described()) {
            continue;
        }
        if (const korvane::Status created = createTrackLocked(*state); !created) {
            failLocked(
                created.error().withContext("cannot add a " + mediaTypeName(state->mediaType) + " track"));
            return;
        }
        if (state->mediaType == MediaType::Video && !firstVideo) {
            firstVideo = state->track;
        }
    }
    // Timed metadata describes the picture: the 'cdsc' reference says so to readers.
    for (const auto& state : m_states) {
        // The reference goes to the first video track; without one, metadata tracks stand alone.
        if (state->track && state->mediaType == MediaType::Metadata && firstVideo) {
            if (const korvane::Status referenced =
                    m_movie->addTrackReference(*state->track, quicktime::fourCC("cdsc"), *firstVideo);
                !referenced) {
                failLocked(referenced.error());
                return;
            }
        }
    }
    if (const korvane::Status set = m_movie->setMetadata(m_metadata); !set) {
        failLocked(set.error().withContext("cannot write the movie metadata"));
        return;
    }
    m_tracksCreated = true;
    // Held samples are written in the order they came, across all inputs. A failure ends the live
    // phase and with it the loop.
    while (!m_held.empty() && liveLocked()) {
        // The entry is moved out and popped before it is written, because failLocked clears m_held
        // and would otherwise destroy the sample in use.
        auto [index, held] = std::move(m_held.front());
        m_held.pop_front();
        InputState& state = *m_states[index];
        --state.heldSamples;
        if (const korvane::Status written = writeLocked(state, *held); !written) {
            failLocked(written.error());
        }
    }
    m_held.clear();
}

// Hands one sample to the movie in the form its track takes: a whole group for a timed metadata
// track, bytes for the others.
korvane::Status AssetWriter::writeLocked(InputState& state, const Held& held) {
    if (!state.track) {
        return writerError(kMediaErrorUnknown, "a sample came for a track that was never made");
    }
    if (held.group && state.timedMetadataTrack) {
        return m_movie->appendTimedMetadataGroup(*state.track, *held.group);
    }
    std::vector<std::uint8_t> encoded;
    // Points at the held bytes to avoid a copy; for a group it is redirected to `encoded`, which
    // therefore has to live until appendSample returns.
    const std::vector<std::uint8_t>* data = &held.data;
    if (held.group) {
        auto bytes = state.metadataFormat->encodeSample(held.group->items);
        if (!bytes) {
            return bytes.error();
        }
        encoded = std::move(bytes.value());
        data = &encoded;
    }
    quicktime::SampleInput sample;
    sample.data = data->data();
    sample.size = data->size();
    sample.presentationTime = held.presentationTime;
    sample.decodeTime = held.decodeTime;
    sample.duration = held.duration;
    sample.sync = held.sync;
    return m_movie->appendSample(*state.track, sample);
}

// The common way into the file for appended samples and encoder packets. Once the writer is no
// longer live the sample is dropped silently, so packets from jobs that were under way at a cancel
// do no harm.
void AssetWriter::writeOrHoldLocked(std::size_t index, Held held) {
    if (!liveLocked()) {
        return;
    }
    InputState& state = *m_states[index];
    if (!m_tracksCreated) {
        ++state.heldSamples;
        m_held.emplace_back(index, std::make_unique<Held>(std::move(held)));
        return;
    }
    if (const korvane::Status written = writeLocked(state, held); !written) {
        failLocked(
            written.error().withContext("cannot write a " + mediaTypeName(state.mediaType) + " sample"));
    }
}

// Takes coded samples as they are, and linear PCM for inputs that encode sound. Video inputs that
// encode are refused here, as their pictures come through appendPicture.
bool AssetWriter::appendSample(std::size_t index, const SampleBufferPtr& sample) {
    std::lock_guard lock(m_mutex);
    InputState& state = *m_states[index];
    if (state.audioSettings) {
        return appendSoundLocked(index, sample);
    }
    if (m_phase != Phase::Writing || state.finished() || state.kind == InputState::Kind::Encode ||
        sample->data().empty()) {
        return false;
    }
    if (!state.described()) {
        const korvane::Status described =
            media_detail::describePassthrough(*sample->formatDescription(), state.mediaType, state.transform,
                                              sample->presentationTimeStamp().timescale, state.passthrough,
                                              state.video, state.metadataFormat, state.timedMetadataTrack);
        if (!described) {
            failLocked(described.error());
            return false;
        }
        // If this fails the writer, the steps below still run: writeOrHoldLocked drops the sample
        // and the return value reports the failure.
        tryCreateTracksLocked();
    }
    Held held;
    held.data = sample->data();
    held.presentationTime = shifted(sample->presentationTimeStamp(), m_sessionStart);
    held.decodeTime = shifted(sample->decodeTimeStamp(), m_sessionStart);
    held.duration = sample->duration();
    held.sync = sample->isSync();
    state.lastTime = sample->presentationTimeStamp();
    writeOrHoldLocked(index, std::move(held));
    // This input has moved forward, which may bring others back inside the interleave window.
    notifyLocked();
    return m_phase == Phase::Writing;
}

// Takes a metadata group for an input whose format is already known. The group is copied, so its
// start can be shifted without touching the caller's.
bool AssetWriter::appendGroup(std::size_t index, const TimedMetadataGroup& group) {
    std::lock_guard lock(m_mutex);
    InputState& state = *m_states[index];
    if (m_phase != Phase::Writing || state.finished() || state.kind != InputState::Kind::Metadata ||
        !state.metadataFormat) {
        return false;
    }
    Held held;
    held.group = group;
    held.group->timeRange.start = shifted(group.timeRange.start, m_sessionStart);
    held.presentationTime = held.group->timeRange.start;
    held.decodeTime = Time::invalid();
    held.duration = group.timeRange.duration;
    state.lastTime = group.timeRange.start;
    // No notifyLocked follows, because readyLocked does not let metadata inputs hold others back.
    writeOrHoldLocked(index, std::move(held));
    return m_phase == Phase::Writing;
}

// True means the picture was queued, not that it was encoded. A later encoding error shows in the
// writer's status and makes the next append answer false.
bool AssetWriter::appendPicture(std::size_t index, PixelBufferPtr picture, Time time) {
    std::lock_guard lock(m_mutex);
    InputState& state = *m_states[index];
    if (m_phase != Phase::Writing || state.finished() || state.kind != InputState::Kind::Encode ||
        !time.isNumeric()) {
        return false;
    }
    ++state.queuedBuffers;
    state.lastTime = time;
    state.encodeQueue->async([self = shared_from_this(), index, picture = std::move(picture), time] {
        self->encodeOnQueue(index, picture, time);
    });
    return true;
}

// --- Encoding ----------------------------------------------------------------------------------

void AssetWriter::encodeOnQueue(std::size_t index, PixelBufferPtr picture, Time time) {
    // The reference holds without the lock: states are kept by pointer, and inputs are added only
    // while Configuring.
    InputState& state = *m_states[index];
    Time sessionStart;
    {
        std::lock_guard lock(m_mutex);
        sessionStart = m_sessionStart;
        if (!liveLocked()) {
            --state.queuedBuffers;
            notifyLocked();
            return;
        }
    }
    const Time movieTime = time - sessionStart;
    std::vector<media_detail::EncodedPacket> packets;
    korvane::Status encoded;
    // Pictures before the session start are not part of the movie.
    if (movieTime >= Time::zero()) {
        if (!state.encoder) {
            const auto& settings = *state.settings;
            auto encoder = media_detail::VideoEncoder::open(
                settings.codec == VideoCodecType::H264 ? media_detail::VideoCodecKind::H264
                                                       : media_detail::VideoCodecKind::HEVC,
                static_cast<int>(std::lround(settings.width)), static_cast<int>(std::lround(settings.height)),
                media_detail::trackTimescaleFor(movieTime.timescale),
                settings.intermediate ? media_detail::EncoderUse::Intermediate
                                      : media_detail::EncoderUse::Delivery,
                settings.expectedSourceFrameRate);
            if (!encoder) {
                std::lock_guard lock(m_mutex);
                --state.queuedBuffers;
                failLocked(encoder.error());
                return;
            }
            state.encoder = std::move(encoder.value());
            quicktime::VideoTrackSettings track =
                media_detail::encodedVideoTrack(settings, *state.encoder, state.transform);
            // Other threads read the description under the lock, so it is set under it. The lock
            // ends with this block, before the picture is encoded.
            std::lock_guard lock(m_mutex);
            state.video = std::move(track);
            tryCreateTracksLocked();
        }
        encoded = state.encoder->encode(*picture, movieTime, packets);
        if (encoded) {
            // The source time is kept, not the movie time, so that the handler hears the times its
            // producer appended.
            state.uncoded.push_back(time);
        }
    }
    picture.reset();  // back to the pool before anyone is told there is room
    // An encoder may hold pictures back, so the number of packets can differ from the one picture
    // just given. With 0, 1 and 2 s waiting and two packets out, 0 and 1 are taken and 1 s is
    // reported.
    const Time codedEnd = takeCoded(state, packets.size());
    {
        std::lock_guard lock(m_mutex);
        --state.queuedBuffers;
        if (!encoded) {
            failLocked(encoded.error());
            return;
        }
        writeAllLocked(index, packets);
        notifyLocked();
    }
    // Called after the lock is released, so the handler can call the writer.
    tellEncoded(state, codedEnd);
}

// Packet times are already relative to the session start, because the encoder was given shifted
// times; they must not be shifted again.
void AssetWriter::writePacketLocked(std::size_t index, media_detail::EncodedPacket& packet) {
    writeOrHoldLocked(index, Held{std::move(packet.data), packet.presentationTime, packet.decodeTime,
                                  packet.duration, packet.isSync, std::nullopt});
}

void AssetWriter::writeAllLocked(std::size_t index, std::vector<media_detail::EncodedPacket>& packets) {
    for (auto& packet : packets) {
        writePacketLocked(index, packet);
    }
}

// Drops one waiting time per packet and returns the last one dropped, or an invalid time if there
// was none, which tellEncoded then ignores. It goes by count because coded pictures may come out
// in another order than they were appended.
Time AssetWriter::takeCoded(InputState& state, std::size_t count) {
    Time reached = Time::invalid();
    for (; count > 0 && !state.uncoded.empty(); --count) {
        reached = state.uncoded.front();
        state.uncoded.pop_front();
    }
    return reached;
}

void AssetWriter::tellEncoded(const InputState& state, const Time& end) {
    if (state.encodedHandler && state.encoder && end.isNumeric()) {
        state.encodedHandler(end);
    }
}

// Queues linear PCM for the encoder and refuses other codecs, empty buffers and formats without a
// rate or channels. As with pictures, true means queued.
bool AssetWriter::appendSoundLocked(std::size_t index, const SampleBufferPtr& sample) {
    InputState& state = *m_states[index];
    const FormatDescriptionPtr format = sample->formatDescription();
    const Time time = sample->presentationTimeStamp();
    if (m_phase != Phase::Writing || state.finished() || !format || format->codecType != fourCC("lpcm") ||
        format->sampleRate <= 0 || format->channels <= 0 || sample->data().empty() || !time.isNumeric()) {
        return false;
    }
    ++state.queuedBuffers;
    state.lastTime = time;
    state.encodeQueue->async(
        [self = shared_from_this(), index, sample] { self->encodeSoundOnQueue(index, sample); });
    return true;
}

// The counterpart of encodeOnQueue for sound: the first buffer opens the encoder and describes the
// AAC track, and the resulting packets are written or held.
void AssetWriter::encodeSoundOnQueue(std::size_t index, const SampleBufferPtr& sample) {
    InputState& state = *m_states[index];
    Time sessionStart;
    {
        std::lock_guard lock(m_mutex);
        sessionStart = m_sessionStart;
        if (!liveLocked()) {
            --state.queuedBuffers;
            notifyLocked();
            return;
        }
    }
    if (!state.audioEncoder) {
        const AudioOutputSettings& settings = *state.audioSettings;
        auto encoder =
            media_detail::AudioEncoder::open(settings.sampleRate, settings.channelCount, settings.bitRate);
        std::lock_guard lock(m_mutex);
        if (!encoder) {
            --state.queuedBuffers;
            failLocked(encoder.error());
            return;
        }
        state.audioEncoder = std::move(encoder.value());
        state.aac = media_detail::encodedAacTrack(*state.audioEncoder);
        tryCreateTracksLocked();
    }
    // Sound before the session start is encoded too: the track's edit skips it along with the
    // encoder's priming, so the first sound shown is the one at the start.
    const FormatDescription& format = *sample->formatDescription();
    std::vector<media_detail::EncodedPacket> packets;
    const korvane::Status encoded = state.audioEncoder->encode(
        sample->data().data(), sample->numSamples(), LinearPcmFormat{format.sampleRate, format.channels},
        sample->presentationTimeStamp() - sessionStart, packets);
    std::lock_guard lock(m_mutex);
    --state.queuedBuffers;
    if (!encoded) {
        failLocked(encoded.error());
        return;
    }
    for (auto& packet : packets) {
        writeOrHoldLocked(index, Held{std::move(packet.data), packet.presentationTime, packet.decodeTime,
                                      packet.duration, packet.isSync, std::nullopt});
    }
    notifyLocked();
}

// Gets the last packets out of an input's encoder. The queue is serial and a finished input takes
// no more appends, so this runs after the input's last buffer.
void AssetWriter::flushOnQueue(std::size_t index) {
    InputState& state = *m_states[index];
    std::vector<media_detail::EncodedPacket> packets;
    korvane::Status flushed;
    bool writing = false;
    {
        std::lock_guard lock(m_mutex);
        writing = liveLocked();
    }
    // There is no encoder when no usable buffer came, or when the writer ended first; the input is
    // then simply drained.
    if (writing && state.encoder) {
        // Video packets are written one by one as they appear, with the lock taken for each, so
        // the handler can report progress during a long flush. Sound packets are collected and
        // written below.
        flushed = state.encoder->flush([&](media_detail::EncodedPacket packet) {
            const Time codedEnd = takeCoded(state, 1);
            {
                std::lock_guard lock(m_mutex);
                writePacketLocked(index, packet);
            }
            tellEncoded(state, codedEnd);
        });
    } else if (writing && state.audioEncoder) {
        flushed = state.audioEncoder->flush(packets);
    }
    std::lock_guard lock(m_mutex);
    if (!flushed) {
        failLocked(flushed.error());
    }
    writeAllLocked(index, packets);
    // Set only after the last packets were handed over: advanceLocked takes Drained to mean that
    // the movie can be closed.
    state.stage = InputState::Stage::Drained;
    tryCreateTracksLocked();
    notifyLocked();
    advanceLocked();
}

// --- Finishing ---------------------------------------------------------------------------------

void AssetWriter::markFinished(std::size_t index) {
    std::lock_guard lock(m_mutex);
    finishMarkedLocked(index);
    tryCreateTracksLocked();
    notifyLocked();
    advanceLocked();
}

// Does nothing for an input already finished, so finishWriting after markFinished does not flush
// an encoder twice. Inputs with an encoding queue become Drained later, in flushOnQueue; the
// others do so here.
void AssetWriter::finishMarkedLocked(std::size_t index) {
    InputState& state = *m_states[index];
    if (state.finished()) {
        return;
    }
    if (state.kind == InputState::Kind::Encode && state.encodeQueue) {
        state.stage = InputState::Stage::Flushing;
        state.encodeQueue->async([self = shared_from_this(), index] { self->flushOnQueue(index); });
        return;
    }
    state.stage = InputState::Stage::Drained;
}

// Ends all inputs and starts the way to the commit. The completion runs once the writer has ended,
// whether it completed, failed or was cancelled, so it has to look at the status.
void AssetWriter::finishWriting(std::function<void()> completion) {
    std::lock_guard lock(m_mutex);
    if (completion) {
        m_completions.push_back(std::move(completion));
    }
    if (m_phase == Phase::Configuring) {
        m_error = writerError(kMediaErrorOperationNotAllowed, "finishWriting came before startWriting");
        enterLocked(Phase::Failed);
        return;
    }
    if (isEnd(m_phase)) {
        dispatchCompletionsLocked();
        return;
    }
    // Entering Draining first makes later appends answer false before the inputs are finished one
    // by one.
    if (!enterLocked(Phase::Draining)) {
        return;  // already finishing: the completion waits for the same end
    }
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        finishMarkedLocked(i);
    }
    // With no encoder to flush, no later call would come to create the tracks or start the commit,
    // so both are tried here.
    tryCreateTracksLocked();
    advanceLocked();
}

// Starts the commit once finishWriting was called and the last input is drained. With no inputs at
// all that is true at once.
void AssetWriter::advanceLocked() {
    if (m_phase != Phase::Draining) {
        return;
    }
    for (const auto& state : m_states) {
        if (!state->drained()) {
            return;
        }
    }
    tryCreateTracksLocked();
    // If creating the tracks just failed the writer, allowedStep refuses this step and the failure
    // stands.
    enterLocked(Phase::Committing);
}

// Closes the movie and gives the writer its final phase. It runs once, as Committing can be
// entered only from Draining.
void AssetWriter::commit() {
    // Nothing else touches the movie while committing (cancel is refused, appends are over), so
    // the tables and the copy for fast start are written without holding the writer's lock.
    korvane::Status finished;
    if (m_sessionEnd) {
        // With a session from 10 to 14 s the movie ends at 4 s; an end at 8 s would give -2 s and
        // is raised to zero.
        finished = m_movie->setPresentationEnd(std::max(*m_sessionEnd - m_sessionStart, Time::zero()));
    }
    if (finished) {
        finished = m_movie->finish();
    } else {
        m_movie->cancel();
    }
    std::lock_guard lock(m_mutex);
    if (!finished) {
        // Set directly because failLocked ignores the Committing phase.
        m_error = finished.error().withContext("cannot finish " + m_url.path());
        enterLocked(Phase::Failed);
        return;
    }
    enterLocked(Phase::Completed);
}

// Drops idle blocks, which may hold the writer alive. A block with a run pending is left for
// runBlock to release after that run.
void AssetWriter::releaseBlocksLocked() {
    for (const auto& state : m_states) {
        if (!state->blockScheduled) {
            state->block = nullptr;
            state->requestQueue.reset();
        }
    }
}

void AssetWriter::failLocked(const Error& error) {
    // Only an open file can fail here; a commit under way gives its own verdict.
    if (!liveLocked()) {
        return;
    }
    // The error is stored before the phase changes, and a later failure cannot replace it because
    // the writer is then no longer live.
    m_error = error;
    enterLocked(Phase::Failed);
}

// Takes effect while Configuring or Writing; in other phases the step is refused and nothing
// changes. Encoding jobs already queued find the writer no longer live and only give back their
// place.
void AssetWriter::cancelWriting() {
    std::lock_guard lock(m_mutex);
    enterLocked(Phase::Cancelled);
}

}  // namespace korvane
