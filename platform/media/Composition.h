// Mutable compositions: tracks made of segments that point into the tracks of other assets, each
// segment showing a source time range at a place on the composition's timeline, possibly
// stretched. A composition is read (AssetReader) and exported (ExportSession) like an asset.
// Building one does no decoding, so hundreds of 1/30 s slices cost only their bookkeeping.
// platform/media.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/Asset.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/Time.h"

namespace korvane {

class MutableComposition;
class MutableCompositionTrack;
using MutableCompositionPtr = std::shared_ptr<MutableComposition>;
using MutableCompositionTrackPtr = std::shared_ptr<MutableCompositionTrack>;

// One piece of a composition track: `source` of `sourceTrack` plays over `target` on the
// composition's timeline (target.duration != source.duration when the segment was scaled). An
// empty segment (no source track) is a gap.
struct CompositionTrackSegment {
    AssetTrackPtr sourceTrack;
    TimeRange source = TimeRange::invalid();
    TimeRange target = TimeRange::invalid();
    bool isEmpty() const { return sourceTrack == nullptr; }
};

// A track of a mutable composition. Owned by its composition; edits are thread-safe but are
// expected from one thread while nothing reads or exports the composition.
class MutableCompositionTrack {
public:
    int trackID() const { return m_trackID; }
    MediaType mediaType() const { return m_mediaType; }

    // Inserts `range` of `ofTrack` at `atTime`, pushing later content back (and filling with a
    // gap when `atTime` lies after the current end). An Error, and nothing changed, when the
    // range is invalid, empty, outside the source track, or the media types differ.
    Status insertTimeRange(const TimeRange& range, const AssetTrackPtr& ofTrack, const Time& atTime);
    // Stretches or squeezes the content of `range` to last `toDuration`: every source frame is
    // kept, its timestamp and duration scaled; later content moves accordingly.
    void scaleTimeRange(const TimeRange& range, const Time& toDuration);

    void setPreferredTransform(const AffineTransform& transform);
    AffineTransform preferredTransform() const;
    // The natural size of the first segment's source track; zero without segments.
    Size naturalSize() const;
    // (zero, end of the last segment).
    TimeRange timeRange() const;
    std::vector<CompositionTrackSegment> segments() const;

private:
    friend class MutableComposition;
    MutableCompositionTrack(int trackID, MediaType mediaType) : m_trackID(trackID), m_mediaType(mediaType) {}

    const int m_trackID;
    const MediaType m_mediaType;
    mutable std::mutex m_mutex;
    std::vector<CompositionTrackSegment> m_segments;
    AffineTransform m_preferredTransform;
};

class MutableComposition : public std::enable_shared_from_this<MutableComposition> {
public:
    static MutableCompositionPtr make();

    // Adds an empty track. `preferredTrackID` 0 (invalid) lets the composition pick the next
    // free id; an id already in use gives null.
    MutableCompositionTrackPtr addMutableTrack(MediaType mediaType, int preferredTrackID);
    std::vector<MutableCompositionTrackPtr> tracks() const;
    std::vector<MutableCompositionTrackPtr> tracksWithMediaType(MediaType mediaType) const;

    // The end of the longest track; zero for an empty composition.
    Time duration() const;

private:
    MutableComposition() = default;
    mutable std::mutex m_mutex;
    std::vector<MutableCompositionTrackPtr> m_tracks;
};

}  // namespace korvane
