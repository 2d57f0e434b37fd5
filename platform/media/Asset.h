// Assets and their tracks: a movie file opened by URL, with its duration in the movie's own
// timescale, its tracks (id, media type, natural size, preferred transform, nominal frame rate,
// time range, format description) and its movie-level metadata. Any container FFmpeg reads.
// platform/media.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/Time.h"

namespace korvane {

class Asset;
class AssetTrack;
using AssetPtr = std::shared_ptr<Asset>;
using AssetTrackPtr = std::shared_ptr<const AssetTrack>;

// Error domain of assets, readers, generators and writers; FFmpeg's and the QuickTime writer's
// own text is kept in the description.
inline constexpr const char* kMediaErrorDomain = "Media";
enum MediaErrorCode : int {
    kMediaErrorUnknown = 1,
    kMediaErrorFileFormatNotRecognized = 2,  // not a movie FFmpeg can read, or damaged beyond it
    kMediaErrorDecoderNotFound = 3,          // no decoder for the codec, or pictures it cannot convert
    kMediaErrorNoDataCaptured = 4,           // nothing could be decoded where it was asked for
    kMediaErrorOperationNotAllowed = 5,      // a call that does not fit the object's state or input
    kMediaErrorNoVideoTrack = 6,
    kMediaErrorEncoderFailed = 7,
};

// One track. Immutable, shared by the asset and everything reading it; any thread.
class AssetTrack {
public:
    struct Info {
        int trackID = 0;
        MediaType mediaType = MediaType::Other;
        Size naturalSize;
        AffineTransform preferredTransform;
        float nominalFrameRate = 0;
        TimeRange timeRange = TimeRange::zero();
        FormatDescriptionPtr formatDescription;
        int streamIndex = -1;    // where the demuxer finds it
        std::string sourcePath;  // the file the track is stored in
    };

    explicit AssetTrack(Info info) : m_info(std::move(info)) {}

    int trackID() const { return m_info.trackID; }
    MediaType mediaType() const { return m_info.mediaType; }
    // Width and height of the stored picture, before the preferred transform.
    Size naturalSize() const { return m_info.naturalSize; }
    // How the stored picture turns for display (the track matrix), translation included.
    AffineTransform preferredTransform() const { return m_info.preferredTransform; }
    // Samples per second over the track's duration, as a 32-bit float.
    float nominalFrameRate() const { return m_info.nominalFrameRate; }
    TimeRange timeRange() const { return m_info.timeRange; }
    // One description per track here (the first sample description).
    std::vector<FormatDescriptionPtr> formatDescriptions() const { return {m_info.formatDescription}; }
    int streamIndex() const { return m_info.streamIndex; }
    // The file that holds the track's samples (readers of compositions open it by itself).
    const std::string& sourcePath() const { return m_info.sourcePath; }

private:
    Info m_info;
};

using TrackCompletion = std::function<void(std::vector<AssetTrackPtr> tracks, std::optional<Error> error)>;

// A movie file. Making one does no I/O; the file is opened once, on the first question that
// needs it, and every later question gets the same answers. Thread-safe.
class Asset : public std::enable_shared_from_this<Asset> {
public:
    // Never fails; a file that cannot be read answers with an invalid duration, no tracks and
    // the Error from load().
    static AssetPtr make(const Url& url);

    const Url& url() const { return m_url; }

    // Opens and reads the file's structure (blocking). Ok, or why the file cannot be read.
    Status load() const;

    // Length in the movie's timescale (the QuickTime mvhd timescale when there is one, else 600);
    // invalid when the file cannot be read.
    Time duration() const;
    std::vector<AssetTrackPtr> tracks() const;
    // The tracks of one media type in track order (synchronous).
    std::vector<AssetTrackPtr> tracksWithMediaType(MediaType type) const;
    // The same, answered on a platform thread with the load error when the file cannot be read.
    void loadTracksWithMediaType(MediaType type, TrackCompletion completion) const;
    // Movie-level metadata of a format (kMetadataFormatQuickTimeMetadata); empty otherwise.
    std::vector<MetadataItem> metadataForFormat(const std::string& format) const;

private:
    explicit Asset(Url url) : m_url(std::move(url)) {}
    struct Loaded {
        Status status;
        Time duration = Time::invalid();
        std::vector<AssetTrackPtr> tracks;
        std::vector<MetadataItem> quickTimeMetadata;
    };
    const Loaded& loaded() const;

    Url m_url;
    mutable std::once_flag m_once;
    mutable Loaded m_loaded;
};

}  // namespace korvane
