// Asset readers and their track outputs: pull a track's samples one buffer at a time, either
// compressed as stored (no output settings) or decoded (output settings): pictures to BGRA/ARGB
// pixel buffers in presentation order, sound to linear PCM; over the whole asset or a time range.
// platform/media.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/SampleBuffer.h"

namespace korvane {

class AssetReader;
class AssetReaderTrackOutput;
using AssetReaderPtr = std::shared_ptr<AssetReader>;
using AssetReaderTrackOutputPtr = std::shared_ptr<AssetReaderTrackOutput>;

namespace media_detail {
class StreamDemuxer;
class VideoDecoder;
class AudioDecoder;
class PixelConverter;
class SegmentFrameReader;
class SegmentSampleReader;
}  // namespace media_detail

// Output settings of a track output; absent settings mean compressed samples unchanged. A video
// track decodes to pictures of `pixelFormat`, an audio track to `sound`; other tracks cannot be
// decoded.
struct ReaderOutputSettings {
    ReaderOutputSettings() = default;
    ReaderOutputSettings(PixelFormat format) : pixelFormat(format) {}  // NOLINT: reads as the format
    explicit ReaderOutputSettings(LinearPcmFormat format) : sound(format) {}

    PixelFormat pixelFormat = PixelFormat::BGRA32;  // kCVPixelBufferPixelFormatTypeKey
    LinearPcmFormat sound;                          // kAudioFormatLinearPCM, rate and channels
};

// Pulls samples of one track. copyNextSampleBuffer may be called from any one thread at a time
// (each output usually has its own serial queue); outputs of one reader are independent.
class AssetReaderTrackOutput {
public:
    // A new output; it reads once added to a reader that started reading.
    static AssetReaderTrackOutputPtr make(AssetTrackPtr track, std::optional<ReaderOutputSettings> settings);
    ~AssetReaderTrackOutput();

    AssetTrackPtr track() const { return m_track; }
    MediaType mediaType() const { return m_track->mediaType(); }
    const std::optional<ReaderOutputSettings>& outputSettings() const { return m_settings; }

    // The next buffer; null at the end of the track (or of the reader's time range), after
    // cancelReading, or after a failure (which the reader's status and error then tell).
    SampleBufferPtr copyNextSampleBuffer();

    // Decoding video outputs: hears, from inside copyNextSampleBuffer, where each picture ends that
    // was decoded only to reach the start of the range (decoding starts at the sync sample before
    // it, which can be seconds of pictures earlier). Set before reading starts.
    void setSkippedPictureHandler(std::function<void(const Time& end)> handler) {
        m_skippedPicture = std::move(handler);
    }

private:
    friend class AssetReader;
    AssetReaderTrackOutput(AssetTrackPtr track, std::optional<ReaderOutputSettings> settings);
    Status start(const AssetReader& reader, const TimeRange& range);
    Status openDemuxer(const std::string& path);
    Status openDecoder(const std::string& path);
    Status startOnComposition(const std::vector<CompositionTrackSegment>& segments, const TimeRange& range);
    SampleBufferPtr nextBuffer();
    SampleBufferPtr nextCompressed();
    SampleBufferPtr nextDecoded();
    SampleBufferPtr nextSound();
    void fail(const Error& error);

    AssetTrackPtr m_track;
    std::optional<ReaderOutputSettings> m_settings;
    std::function<void(const Time&)> m_skippedPicture;
    std::weak_ptr<AssetReader> m_reader;
    std::mutex m_mutex;  // one pull at a time, and cancel waits for it
    bool m_ended = false;
    TimeRange m_range = TimeRange::invalid();
    std::optional<std::int64_t> m_previousDecodeTimestamp;  // of the last compressed sample, in stream ticks
    std::unique_ptr<media_detail::StreamDemuxer> m_demuxer;
    std::unique_ptr<media_detail::VideoDecoder> m_decoder;
    std::unique_ptr<media_detail::PixelConverter> m_converter;
    std::unique_ptr<media_detail::AudioDecoder> m_sound;
    // Outputs of a composition reader read its segments instead.
    std::unique_ptr<media_detail::SegmentFrameReader> m_segmentFrames;
    std::unique_ptr<media_detail::SegmentSampleReader> m_segmentSamples;
};

class AssetReader : public std::enable_shared_from_this<AssetReader> {
public:
    enum class Status { Unknown, Reading, Completed, Failed, Cancelled };

    // A reader over the asset; an Error when the asset cannot be read. Caller owns it.
    static Result<AssetReaderPtr> make(AssetPtr asset);
    // A reader over a composition, which reads like an asset whose tracks are the composition's
    // (as they are when the reader is made: later edits are not seen). An Error for a null
    // composition or one with a track whose sources are missing.
    static Result<AssetReaderPtr> make(MutableCompositionPtr composition);

    // Null for a composition reader.
    AssetPtr asset() const { return m_asset; }
    MutableCompositionPtr composition() const { return m_composition; }
    // The tracks outputs can read: the asset's, or views of the composition's tracks.
    std::vector<AssetTrackPtr> tracks() const;
    // The part of the asset to read; the whole of it by default. Set before startReading.
    void setTimeRange(const TimeRange& range) { m_timeRange = range; }
    TimeRange timeRange() const { return m_timeRange; }

    // Outputs can be added before reading starts, for tracks of this asset, each once.
    bool canAddOutput(const AssetReaderTrackOutputPtr& output) const;
    void addOutput(const AssetReaderTrackOutputPtr& output);
    const std::vector<AssetReaderTrackOutputPtr>& outputs() const { return m_outputs; }

    // Opens every output's demuxer and decoder. False (status failed, error set) when one
    // cannot start, or when reading already started.
    bool startReading();
    // Stops reading: every later copyNextSampleBuffer answers null. Thread-safe.
    void cancelReading();

    Status status() const;
    std::optional<Error> error() const;

private:
    friend class AssetReaderTrackOutput;
    friend class ExportSession;
    explicit AssetReader(AssetPtr asset) : m_asset(std::move(asset)) {}
    // A reader of the asset's tracks as whole segments: pictures start exactly at the time
    // range's start, and stored video ends with the last frame shown in it, as exports need.
    static Result<AssetReaderPtr> makeSegmented(AssetPtr asset);
    void outputEnded();
    void outputFailed(const Error& error);
    struct CompositionTrack {
        AssetTrackPtr view;
        std::vector<CompositionTrackSegment> segments;
    };

    AssetPtr m_asset;
    MutableCompositionPtr m_composition;
    std::vector<CompositionTrack> m_compositionTracks;
    TimeRange m_timeRange = TimeRange::invalid();
    std::vector<AssetReaderTrackOutputPtr> m_outputs;
    mutable std::mutex m_mutex;
    Status m_status = Status::Unknown;
    std::optional<Error> m_error;
    std::size_t m_endedOutputs = 0;
};

}  // namespace korvane
