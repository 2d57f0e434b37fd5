// Export sessions: write an asset or a composition into a new movie file, either re-encoding the
// video at the source size or the video composition's render size, other tracks copied
// (HighestQuality: an H.264 working copy, quick to encode and decode again; HEVCHighestQuality: HEVC
// with the settings of a delivered movie), or copying every sample unchanged (Passthrough), over an
// optional time range cut at exact frames. platform/media.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/core/Time.h"

namespace korvane {

enum class ExportPreset { HighestQuality, HEVCHighestQuality, Passthrough };

class ExportSession;
using ExportSessionPtr = std::shared_ptr<ExportSession>;

class ExportSession : public std::enable_shared_from_this<ExportSession> {
public:
    enum class Status { Unknown, Waiting, Exporting, Completed, Failed, Cancelled };

    // A session over an asset or a composition; null when no session can be made (no source).
    static ExportSessionPtr make(AssetPtr asset, ExportPreset preset);
    static ExportSessionPtr make(MutableCompositionPtr composition, ExportPreset preset);

    // Set before exportAsynchronously.
    void setOutputURL(const Url& url);
    void setOutputFileType(FileType fileType);
    // The part of the source to export; the whole of it by default.
    void setTimeRange(const TimeRange& range);
    // Puts the movie header before the media data.
    void setShouldOptimizeForNetworkUse(bool optimize);
    // HighestQuality only; Passthrough fails with a video composition.
    void setVideoComposition(MutableVideoCompositionPtr videoComposition);

    // Starts the export on a platform thread and returns at once. The completion runs exactly
    // once, on a worker of the global user-initiated queue (never the calling thread), after
    // status() turned completed, failed or cancelled.
    // The movie is written under a temporary name beside the output URL and moved there only when
    // it is complete, never over a file: a file at the output URL, there at the start or appearing
    // while the export runs, fails the export ("a file already exists at ...") and is left
    // untouched. A failed or cancelled export leaves nothing behind.
    // A session exports once: a later call starts nothing, and its completion runs once as well,
    // when that one export has ended (at once, on the same queue, if it already has), so it sees
    // the export's final status.
    void exportAsynchronously(std::function<void()> completion);
    // Stops a running export (status cancelled) and removes what was written. Thread-safe. A
    // cancel that comes before the finished movie is moved to the output URL still wins.
    void cancelExport();

    Status status() const;
    std::optional<Error> error() const;
    // 0 to 1 while exporting.
    float progress() const;
    // Hears progress() each time it rises, one call at a time, from the export's threads (the
    // video track's reader, or its encoder). Reading the video counts for half and coding it for
    // the other half when it is encoded, the whole when it is copied; pictures decoded only to
    // reach the start count as reading. Set before exportAsynchronously.
    void setProgressHandler(std::function<void(float progress)> handler);

    // For tests only: runs on the export's thread once the movie is complete under its temporary
    // name, just before the session decides whether to move it to the output URL, so a test can
    // put a file in the way or cancel at that moment. Set before exportAsynchronously.
    void setBeforeMovingIntoPlaceForTesting(std::function<void()> hook);

private:
    struct Run;
    class ProgressMeter;
    // What the caller set, taken once when the export starts.
    struct Settings {
        std::optional<Url> url;
        FileType fileType = FileType::QuickTimeMovie;
        TimeRange timeRange = TimeRange::invalid();
        bool optimizeForNetworkUse = false;
        MutableVideoCompositionPtr videoComposition;
    };
    // A source track to export: re-encoded (`encode`), drawn through the video composition
    // (`draw`), or copied.
    struct Plan {
        AssetTrackPtr track;
        bool encode = false;
        bool draw = false;
    };
    // A reader output feeding a writer input (through the adaptor when drawn).
    struct Connection {
        AssetReaderTrackOutputPtr output;
        AssetWriterInputPtr input;
        std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    };
    ExportSession(AssetPtr asset, MutableCompositionPtr composition, ExportPreset preset)
        : m_asset(std::move(asset)), m_composition(std::move(composition)), m_preset(preset) {}
    // The export itself, on a platform thread.
    void run();
    korvane::Status start(const std::shared_ptr<Run>& run);
    Result<std::vector<Plan>> plan(const std::vector<AssetTrackPtr>& tracks,
                                   const MutableVideoComposition* videoComposition) const;
    // Every segment of a composition inside its source track.
    korvane::Status checkSegments() const;
    Result<std::vector<Connection>> connect(Run& run, const std::vector<Plan>& plans,
                                            const MutableVideoComposition* videoComposition) const;
    // Tells progress() and the handler how much of `range` is written.
    std::shared_ptr<ProgressMeter> makeProgressMeter(const TimeRange& range);
    // How the preset encodes pictures of `size` that come `framesPerSecond` a second.
    VideoOutputSettings encodingSettings(const Size& size, double framesPerSecond) const;
    void startPumps(const std::shared_ptr<Run>& run, const std::vector<Connection>& connections,
                    const MutableVideoCompositionPtr& videoComposition);
    void writerFinished(const std::shared_ptr<Run>& run);
    // Ends the export once: moves the movie into place when it completed (which can still fail),
    // removes what was written otherwise, then sets status and error and runs the completions.
    void end(Status status, std::optional<Error> error);
    bool cancelRequested() const;

    const AssetPtr m_asset;
    const MutableCompositionPtr m_composition;
    const ExportPreset m_preset;
    mutable std::mutex m_mutex;
    std::optional<Url> m_outputURL;
    FileType m_fileType = FileType::QuickTimeMovie;
    TimeRange m_timeRange = TimeRange::invalid();
    bool m_optimizeForNetworkUse = false;
    MutableVideoCompositionPtr m_videoComposition;
    Status m_status = Status::Unknown;
    std::optional<Error> m_error;
    std::atomic<float> m_progress{0.0F};
    bool m_cancelRequested = false;
    bool m_ended = false;  // the outcome is decided; the status follows once the file is settled
    // Run once, together, when the status turns final.
    std::vector<std::function<void()>> m_completions;
    std::shared_ptr<Run> m_run;  // while exporting
    std::function<void()> m_beforeMovingIntoPlace;
    std::function<void(float)> m_progressHandler;
};

}  // namespace korvane
