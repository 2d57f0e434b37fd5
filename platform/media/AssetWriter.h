// Asset writers and their inputs: QuickTime or MPEG-4 movies written by platform/quicktime, with
// video inputs that encode BGRA/ARGB pictures as H.264 or HEVC, audio inputs that encode linear PCM
// as AAC, passthrough inputs for samples
// that are already coded (audio, timed metadata, compressed video), a pixel-buffer adaptor with a
// buffer pool and a timed-metadata adaptor. Readiness is bounded by small queues, so memory stays
// bounded however fast producers are, and inputs are kept within about a second of each other so
// the file interleaves them. platform/media.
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
#include "platform/media/MediaTypes.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/core/Geometry.h"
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
class AssetWriterInput;
using AssetWriterPtr = std::shared_ptr<AssetWriter>;
using AssetWriterInputPtr = std::shared_ptr<AssetWriterInput>;

enum class FileType { QuickTimeMovie, MPEG4 };
enum class VideoCodecType { H264, HEVC };

// Output settings of a video input that encodes: codec, and the movie's picture size in pixels
// (floating point as the settings carry it; rounded to whole pixels).
struct VideoOutputSettings {
    VideoCodecType codec = VideoCodecType::H264;
    double width = 0;
    double height = 0;
    // A working copy that is decoded and encoded again later (export sessions): kept closer to its
    // source than a delivery movie and quicker to encode and decode, at several times the size,
    // which a working file can afford.
    bool intermediate = false;
    // How many pictures a second will come (0: not known, taken as 30). The encoder's rate control
    // weighs each picture by how long it shows, so a movie of 60 a second described as 30 gets
    // more bits per picture than its quality asks for. The pictures' own times stay as appended.
    double expectedSourceFrameRate = 0;
};

enum class AudioFormatType { AAC };

// Output settings of an audio input that encodes: the track's format, rate, channels and bit rate.
// The input takes linear PCM sample buffers of any rate and channel count (the same for all of
// them) and converts them.
struct AudioOutputSettings {
    AudioFormatType format = AudioFormatType::AAC;
    int sampleRate = 48000;
    int channelCount = 2;
    int bitRate = 160000;  // bits per second
};

// True when samples of `format` can go into a QuickTime movie unchanged through a passthrough
// input: the source described them with a sample entry of a codec QuickTime plays, or they are
// H.264/HEVC with their configuration, or timed metadata with its key table. Anything else (Opus,
// Vorbis, sound from Matroska) must be decoded and encoded again.
bool quickTimeCarriesUnchanged(const FormatDescription& format);

// One track of the movie being written. Made alone, then added to a writer before it starts.
// Thread-safe: appends, readiness and markAsFinished may come from any thread.
class AssetWriterInput : public std::enable_shared_from_this<AssetWriterInput> {
public:
    // Video with settings encodes pictures; any input without settings passes coded samples
    // through. `sourceFormatHint` describes the samples to come (required for timed metadata
    // groups, optional otherwise: the first sample's description serves).
    static AssetWriterInputPtr make(MediaType mediaType, std::optional<VideoOutputSettings> outputSettings,
                                    FormatDescriptionPtr sourceFormatHint = nullptr);
    // An audio input that encodes the linear PCM buffers it is given (SampleBuffer::makeLinearPcm).
    static AssetWriterInputPtr make(MediaType mediaType, AudioOutputSettings outputSettings);

    MediaType mediaType() const { return m_mediaType; }
    const std::optional<VideoOutputSettings>& outputSettings() const { return m_settings; }
    const std::optional<AudioOutputSettings>& audioOutputSettings() const { return m_audioSettings; }
    FormatDescriptionPtr sourceFormatHint() const { return m_hint; }
    // The track matrix; set before writing starts.
    void setTransform(const AffineTransform& transform) { m_transform = transform; }
    AffineTransform transform() const { return m_transform; }
    // A hint that the producer is live; kept, and changes nothing in how samples are taken.
    void setExpectsMediaDataInRealTime(bool realTime) { m_realTime = realTime; }
    bool expectsMediaDataInRealTime() const { return m_realTime; }
    // Encoding video inputs: hears, from the encoding thread, how far the pictures coded so far
    // reach: the time of the n-th picture appended once n are coded. An encoder keeps pictures
    // back for a while before coding them, so this trails the appends and moves on while the
    // encoder drains at the end. Set before the input is added to a writer.
    void setEncodedHandler(std::function<void(const Time& end)> handler) {
        m_encodedHandler = std::move(handler);
    }

    // True while writing when this input's small queue has room and it is not too far ahead of
    // the others; also true once the writer has failed or was cancelled, so producers that wait
    // for readiness run to their end (their appends then answer false).
    bool isReadyForMoreMediaData() const;
    // Takes a sample: a picture (encoding video inputs), linear PCM (encoding audio inputs) or coded
    // bytes (passthrough inputs). False when
    // the writer is not writing, this input is finished, or the sample does not fit the input;
    // the writer's status and error tell why.
    bool appendSampleBuffer(const SampleBufferPtr& sampleBuffer);
    // No more samples will come. Idempotent.
    void markAsFinished();
    // Runs `block` on `queue` whenever this input is ready for more data, until it is marked
    // finished: again after each return while it is still ready, and again each time it becomes
    // ready. One block per input; never two runs at once.
    void requestMediaDataWhenReady(const DispatchQueuePtr& queue, std::function<void()> block);

private:
    friend class AssetWriter;
    friend class AssetWriterInputPixelBufferAdaptor;
    friend class AssetWriterInputMetadataAdaptor;
    AssetWriterInput(MediaType mediaType, std::optional<VideoOutputSettings> settings,
                     std::optional<AudioOutputSettings> audioSettings, FormatDescriptionPtr hint);
    bool appendPicture(PixelBufferPtr picture, Time presentationTime);
    bool appendGroup(const TimedMetadataGroup& group);

    MediaType m_mediaType;
    std::optional<VideoOutputSettings> m_settings;
    std::optional<AudioOutputSettings> m_audioSettings;
    FormatDescriptionPtr m_hint;
    AffineTransform m_transform;
    bool m_realTime = false;
    std::function<void(const Time&)> m_encodedHandler;
    std::weak_ptr<AssetWriter> m_writer;
    std::size_t m_index = 0;  // position in the writer's inputs
};

// Buffers for a pixel-buffer adaptor: pictures of the input's size, reused once released.
class PixelBufferPool {
public:
    PixelBufferPool(int width, int height, PixelFormat format)
        : m_width(width), m_height(height), m_format(format) {}
    // A buffer nobody else holds, or a new one. Thread-safe.
    Result<PixelBufferPtr> createPixelBuffer();

private:
    int m_width;
    int m_height;
    PixelFormat m_format;
    std::mutex m_mutex;
    std::vector<PixelBufferPtr> m_buffers;
};

// Appends pictures with their times to an encoding video input.
class AssetWriterInputPixelBufferAdaptor {
public:
    // `sourcePixelFormat` is what the pool hands out; the pool's size is the input's.
    static std::shared_ptr<AssetWriterInputPixelBufferAdaptor> make(
        AssetWriterInputPtr input, PixelFormat sourcePixelFormat = PixelFormat::BGRA32);
    AssetWriterInputPtr assetWriterInput() const { return m_input; }
    // The pool; null for an input without picture settings.
    std::shared_ptr<PixelBufferPool> pixelBufferPool() const { return m_pool; }
    // As appendSampleBuffer, for a picture shown at `presentationTime`.
    bool appendPixelBuffer(PixelBufferPtr pixelBuffer, Time presentationTime);

private:
    AssetWriterInputPtr m_input;
    std::shared_ptr<PixelBufferPool> m_pool;
};

// Appends timed metadata groups to a metadata input made with a boxed-metadata format hint.
class AssetWriterInputMetadataAdaptor {
public:
    static std::shared_ptr<AssetWriterInputMetadataAdaptor> make(AssetWriterInputPtr input);
    AssetWriterInputPtr assetWriterInput() const { return m_input; }
    // False when the writer is not writing or an item is not in the hint's key table.
    bool appendTimedMetadataGroup(const TimedMetadataGroup& group);

private:
    AssetWriterInputPtr m_input;
};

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
