// The inputs of an asset writer and the adaptors that feed them: an input is one track of the
// movie being written, taking pictures, linear PCM or coded samples and handing them to its
// writer; the pixel-buffer adaptor appends pictures with their times from a pool of reusable
// buffers, the metadata adaptor appends timed metadata groups. The writer itself (AssetWriter.h)
// decides readiness and what happens to each sample. platform/media (no FFmpeg).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetWriterSettings.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane {

class AssetWriter;
class AssetWriterInput;
using AssetWriterInputPtr = std::shared_ptr<AssetWriterInput>;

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

}  // namespace korvane
