// The Live Photo generator: turns a source movie (and optionally a still) into a tagged JPEG and a
// tagged QuickTime movie sharing one fresh content identifier. This unit holds the movie rewrite:
// H.264 video at the source's size and orientation, audio copied, the content-identifier item,
// and a timed-metadata track marking the still-image time at half the clip.
// Live Photo generation.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Url.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/quicktime/Metadata.h"

namespace korvane {

// The two files of a generated Live Photo.
struct LivePhotoResources {
    Url pairedImage;  // the tagged still
    Url pairedVideo;  // the tagged movie
};

class LivePhoto {
public:
    using Progress = std::function<void(double fraction)>;
    using MovieCompletion = std::function<void(std::optional<Url> movie)>;

    // The one generator of the process, made on first use. Runs must not overlap: it keeps the
    // writer and readers of the current run.
    static LivePhoto& shared();

    // Rewrites `source` into `destination` (see the header comment). Set-up runs on the calling
    // thread; then the video and audio drains run on their own serial queues ("videoWriterInputQueue",
    // "audioWriterInputQueue"), `progress` on the video one. `completion` runs exactly once: on the
    // calling thread when set-up fails (no movie), otherwise on the writer's completion thread with
    // the destination when the movie is complete, nothing otherwise.
    void writeTaggedMovie(const std::string& identifier, const Url& source, const Url& destination,
                          Progress progress, MovieCompletion completion);

    // The timed-metadata input for the still-image-time track, with its adaptor.
    static std::shared_ptr<AssetWriterInputMetadataAdaptor> makeStillImageTimeAdaptor();
    // The still-image-time item: key "com.apple.quicktime.still-image-time", "mdta", int8 0.
    static MetadataItem makeStillImageTimeItem();

private:
    AssetWriterPtr m_assetWriter;
    AssetReaderPtr m_videoReader;
    AssetReaderPtr m_audioReader;
};

}  // namespace korvane
