// The asset writer: writes one QuickTime or MPEG-4 movie from its inputs (AssetWriterInput.h)
// through platform/quicktime, as a state machine from set-up through writing to one end
// (completed, failed or cancelled) whose completion fires exactly once. Encoding inputs encode
// BGRA/ARGB pictures as H.264 or HEVC and linear PCM as AAC on their own queues; passthrough
// inputs take samples that are already coded (audio, timed metadata, compressed video).
// Readiness is bounded by small queues, so memory stays bounded however fast producers are, and
// inputs are kept within about a second of each other so the file interleaves them.
// platform/media.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/AssetWriterSettings.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane {

namespace quicktime {
class MovieWriter;
}
namespace media_detail {
class VideoEncoder;
class AudioEncoder;
struct EncodedPacket;
// The phases of an AssetWriter's life and the steps between them: AssetWriter.cpp.
enum class WriterPhase;
}  // namespace media_detail

class AssetWriter;
using AssetWriterPtr = std::shared_ptr<AssetWriter>;

// Writes one movie from its inputs: set up (Unknown), startWriting (Writing), finishWriting, then
// one end: Completed, Failed or Cancelled. The status reads Writing from startWriting until the
// end is known. Cancelling is possible until finishWriting is called; from then on the finish owns
// the outcome and cancelWriting changes nothing. So the status and the disk always agree:
// Completed means the movie is at the output URL; Failed and Cancelled mean nothing was left
// there (the movie is written under a temporary name beside it and renamed into place only by a
// finish that succeeds). Thread-safe.
class AssetWriter : public std::enable_shared_from_this<AssetWriter> {
public:
    enum class Status { Unknown, Writing, Completed, Failed, Cancelled };

    // A writer for a file URL; an Error for other URLs. The file appears only when writing
    // completes (an existing file is replaced then).
    static Result<AssetWriterPtr> make(const Url& url, FileType fileType);
    ~AssetWriter();

    const Url& outputURL() const { return m_url; }
    FileType outputFileType() const { return m_fileType; }

    bool canAddInput(const AssetWriterInputPtr& input) const;
    // Inputs are added before writing starts, each to one writer.
    void addInput(const AssetWriterInputPtr& input);
    // Movie-level metadata; set before writing starts.
    void setMetadata(std::vector<MetadataItem> items);
    // Puts the movie header before the media data (one more copy of the data at the end); set
    // before writing starts.
    void setShouldOptimizeForNetworkUse(bool optimize);

    // Opens the file. False when it cannot be created (status failed, error set) or when the
    // writer is past its set-up (started, cancelled or failed already).
    bool startWriting();
    // Times of appended samples count from `time` (it becomes zero in the movie).
    void startSessionAtSourceTime(Time time);
    // The movie shows nothing from `time` on: samples appended that show later (a reference that
    // earlier pictures need) are stored but cut off by the tracks' edits. Call before finishWriting.
    void endSessionAtSourceTime(Time time);
    // Marks every input finished, waits for the encoders, writes the movie and calls `completion`
    // exactly once, on a worker of the global user-initiated queue, after the status turned
    // completed, failed or cancelled; never on the calling thread. On a writer that already ended
    // the completion runs at once (on that queue); a second call while finishing runs its
    // completion at the same end as the first.
    void finishWriting(std::function<void()> completion);
    // Stops writing and removes what was written (status cancelled); appends fail from now on.
    // Before startWriting it ends the writer unstarted. Once finishWriting was called, or the
    // writer has ended, it does nothing: the finish decides, and a completed movie stays.
    void cancelWriting();

    Status status() const;
    std::optional<Error> error() const;

private:
    friend class AssetWriterInput;
    using Phase = media_detail::WriterPhase;
    struct InputState;
    struct Held;
    AssetWriter(Url url, FileType fileType);

    // All below run with m_mutex held.
    // The one place the writer's phase changes: refuses steps the machine does not allow
    // (answering false) and does what entering the new phase means.
    bool enterLocked(Phase next);
    // While the file is open for samples: writing, or finishing with encoders still draining.
    bool liveLocked() const;
    // Moves from draining to committing once every input has drained.
    void advanceLocked();
    void dispatchCompletionsLocked();
    bool readyLocked(const InputState& state) const;
    void failLocked(const Error& error);
    void notifyLocked();
    void scheduleLocked(std::size_t index);
    void tryCreateTracksLocked();
    korvane::Status createTrackLocked(InputState& state);
    void writeOrHoldLocked(std::size_t index, Held held);
    korvane::Status writeLocked(InputState& state, const Held& held);
    // Drops the producers' blocks once writing is over (they usually hold the writer).
    void releaseBlocksLocked();
    void finishMarkedLocked(std::size_t index);

    bool appendSample(std::size_t index, const SampleBufferPtr& sample);
    bool appendPicture(std::size_t index, PixelBufferPtr picture, Time time);
    bool appendGroup(std::size_t index, const TimedMetadataGroup& group);
    void markFinished(std::size_t index);
    void encodeOnQueue(std::size_t index, PixelBufferPtr picture, Time time);
    // Takes linear PCM for an encoding audio input; m_mutex held.
    bool appendSoundLocked(std::size_t index, const SampleBufferPtr& sample);
    void encodeSoundOnQueue(std::size_t index, const SampleBufferPtr& sample);
    void flushOnQueue(std::size_t index);
    void writePacketLocked(std::size_t index, media_detail::EncodedPacket& packet);
    void writeAllLocked(std::size_t index, std::vector<media_detail::EncodedPacket>& packets);
    // How far `count` more coded pictures reach: the time of the last of as many pictures, in the
    // order they were appended; invalid for none. An encoder gives back one coded picture for
    // each it took, out of presentation order: counting moves on with every one, where the
    // latest presentation time would leap a group of pictures ahead and then stand still.
    static Time takeCoded(InputState& state, std::size_t count);
    static void tellEncoded(const InputState& state, const Time& end);
    // Writes the movie's tables and renames the file into place, off every producer's queue.
    void commit();
    void runBlock(std::size_t index);
    bool isReady(std::size_t index) const;
    void requestMediaData(std::size_t index, const DispatchQueuePtr& queue, std::function<void()> block);

    Url m_url;
    FileType m_fileType;
    mutable std::mutex m_mutex;
    Phase m_phase;
    std::optional<Error> m_error;
    std::vector<AssetWriterInputPtr> m_inputs;
    std::vector<std::unique_ptr<InputState>> m_states;
    std::vector<MetadataItem> m_metadata;
    bool m_optimizeForNetworkUse = false;
    Time m_sessionStart = Time::zero();
    std::optional<Time> m_sessionEnd;  // absent: the samples decide where the movie ends
    std::unique_ptr<quicktime::MovieWriter> m_movie;
    // The file's tracks exist; until then samples are held (an input may not know its format yet).
    bool m_tracksCreated = false;
    std::deque<std::pair<std::size_t, std::unique_ptr<Held>>> m_held;
    // Completions of finishWriting, run once when the writer ends.
    std::vector<std::function<void()>> m_completions;
};

}  // namespace korvane
