/*
 * Builds and edits the segment lists of composition tracks, and hands out copies of them. A
 * track's segments stay in timeline order and touch one another from time zero, gaps being
 * segments without a source track, so the last one gives the track's length. Both edits first cut
 * segments at the times they touch, then move or rescale whole segments; no media is read or
 * decoded. Each track guards its list with its own mutex, and the composition has another for its
 * list of tracks.
 */
#include "platform/media/Composition.h"

#include <algorithm>

#include "platform/media/CompositionSource.h"

namespace korvane {

namespace {

Error compositionError(const std::string& text) {
    return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed, text);
}

// The segments are in order, so the last one's end is the end of the track.
Time endOf(const std::vector<CompositionTrackSegment>& segments) {
    return segments.empty() ? Time::zero() : segments.back().target.end();
}

bool isPositive(const Time& time) {
    return time.isNumeric() && time > Time::zero();
}

// Cuts the segment that straddles `at` in two, the source in proportion, so that `at` becomes a
// segment boundary.
void splitAt(std::vector<CompositionTrackSegment>& segments, const Time& at) {
    // Segments don't overlap, so at most one holds the time strictly inside. A time already on a
    // boundary, or past the end, changes nothing.
    for (auto it = segments.begin(); it != segments.end(); ++it) {
        if (!(it->target.start < at && at < it->target.end())) {
            continue;
        }
        CompositionTrackSegment head = *it;
        CompositionTrackSegment tail = *it;
        head.target = TimeRange::fromTimeToTime(it->target.start, at);
        tail.target = TimeRange::fromTimeToTime(at, it->target.end());
        // A gap has no valid source range, so just its target is cut.
        if (!it->isEmpty()) {
            // Source 10 s to 14 s shown over 0 s to 2 s and cut at 0.5 s gives 10 + 0.5 × 4 / 2 =
            // 11 s.
            const Time cut =
                it->source.start +
                media_detail::scaledTime(at - it->target.start, it->source.duration, it->target.duration);
            head.source = TimeRange::fromTimeToTime(it->source.start, cut);
            tail.source = TimeRange::fromTimeToTime(cut, it->source.end());
        }
        *it = head;
        // The insertion may reallocate the vector and invalidate the iterator, so the head is
        // stored before it and the loop ends right after.
        segments.insert(it + 1, tail);
        return;
    }
}

}  // namespace

// Every check comes before the first change, so a refused insertion leaves the segments as they
// were.
Status MutableCompositionTrack::insertTimeRange(const TimeRange& range, const AssetTrackPtr& ofTrack,
                                                const Time& atTime) {
    if (!ofTrack) {
        return compositionError("cannot insert a time range of no track");
    }
    if (!range.isValid() || !range.start.isNumeric() || !isPositive(range.duration)) {
        return compositionError("cannot insert the time range " + range.description() +
                                ": it is invalid or empty");
    }
    if (!atTime.isNumeric() || atTime < Time::zero()) {
        return compositionError("cannot insert at " + atTime.description());
    }
    if (ofTrack->mediaType() != m_mediaType) {
        return compositionError("cannot insert " + mediaTypeName(ofTrack->mediaType()) + " into a " +
                                mediaTypeName(m_mediaType) + " track");
    }
    const TimeRange available = ofTrack->timeRange();
    if (!available.containsRange(range)) {
        return compositionError("the time range " + range.description() +
                                " lies outside the source track's " + available.description());
    }
    std::lock_guard lock(m_mutex);
    const Time end = endOf(m_segments);
    if (atTime > end) {
        // The gap moves the track's end to the insertion time, so the new segment still touches
        // its predecessor.
        m_segments.push_back(
            CompositionTrackSegment{nullptr, TimeRange::invalid(), TimeRange::fromTimeToTime(end, atTime)});
    }
    splitAt(m_segments, atTime);
    auto position = m_segments.end();
    // Inserting 1 s at 3 s into segments 0–2 and 2–5 first splits the second at 3; the piece 3–5
    // then moves to 4–6 and the new segment takes 3–4. When nothing starts at or after the
    // insertion time, the position stays at the end and the segment is appended.
    for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
        if (it->target.start >= atTime) {
            if (position == m_segments.end()) {
                position = it;
            }
            it->target.start = it->target.start + range.duration;
        }
    }
    m_segments.insert(position,
                      CompositionTrackSegment{ofTrack, range, TimeRange::make(atTime, range.duration)});
    return {};
}

void MutableCompositionTrack::scaleTimeRange(const TimeRange& range, const Time& toDuration) {
    if (!range.isValid() || !range.start.isNumeric() || !isPositive(range.duration) ||
        !isPositive(toDuration)) {
        // Nothing is reported to the caller here; the track simply stays unchanged.
        return;
    }
    std::lock_guard lock(m_mutex);
    const Time rangeEnd = range.end();
    // With cuts at both ends, each segment lies wholly inside or outside the range, and the loop
    // below can treat it as a unit.
    splitAt(m_segments, range.start);
    splitAt(m_segments, rangeEnd);
    const Time shift = toDuration - range.duration;
    // New places come from the old ones, so each segment keeps touching its neighbours.
    auto scaledPlace = [&](const Time& time) {
        return range.start + media_detail::scaledTime(time - range.start, toDuration, range.duration);
    };
    for (auto& segment : m_segments) {
        const Time start = segment.target.start;
        const Time end = segment.target.end();
        // Scaling 2–4 s to last 6 s gives a shift of 4 s: a segment at 3–4 becomes 5–8, and one at
        // 5–7 becomes 9–11.
        if (start >= rangeEnd) {
            segment.target.start = start + shift;
        } else if (start >= range.start) {
            // The source range is left alone; the changed ratio of target to source duration is
            // what stretches the content.
            segment.target = TimeRange::fromTimeToTime(scaledPlace(start), scaledPlace(end));
        }
    }
}

void MutableCompositionTrack::setPreferredTransform(const AffineTransform& transform) {
    std::lock_guard lock(m_mutex);
    m_preferredTransform = transform;
}

AffineTransform MutableCompositionTrack::preferredTransform() const {
    std::lock_guard lock(m_mutex);
    return m_preferredTransform;
}

Size MutableCompositionTrack::naturalSize() const {
    std::lock_guard lock(m_mutex);
    // Gaps have no source track to ask, so a leading one is passed over.
    for (const auto& segment : m_segments) {
        if (!segment.isEmpty()) {
            return segment.sourceTrack->naturalSize();
        }
    }
    return Size{};
}

TimeRange MutableCompositionTrack::timeRange() const {
    std::lock_guard lock(m_mutex);
    return TimeRange::make(Time::zero(), endOf(m_segments));
}

std::vector<CompositionTrackSegment> MutableCompositionTrack::segments() const {
    std::lock_guard lock(m_mutex);
    return m_segments;
}

MutableCompositionPtr MutableComposition::make() {
    return MutableCompositionPtr(new MutableComposition());
}

MutableCompositionTrackPtr MutableComposition::addMutableTrack(MediaType mediaType, int preferredTrackID) {
    std::lock_guard lock(m_mutex);
    int trackID = preferredTrackID;
    if (trackID <= 0) {
        trackID = 1;
        for (const auto& track : m_tracks) {
            // One above the highest id in use, not the lowest unused: ids 1 and 5 give 6.
            trackID = std::max(trackID, track->trackID() + 1);
        }
    }
    for (const auto& track : m_tracks) {
        if (track->trackID() == trackID) {
            return nullptr;
        }
    }
    MutableCompositionTrackPtr track(new MutableCompositionTrack(trackID, mediaType));
    m_tracks.push_back(track);
    return track;
}

std::vector<MutableCompositionTrackPtr> MutableComposition::tracks() const {
    std::lock_guard lock(m_mutex);
    return m_tracks;
}

std::vector<MutableCompositionTrackPtr> MutableComposition::tracksWithMediaType(MediaType mediaType) const {
    std::lock_guard lock(m_mutex);
    std::vector<MutableCompositionTrackPtr> result;
    for (const auto& track : m_tracks) {
        if (track->mediaType() == mediaType) {
            result.push_back(track);
        }
    }
    return result;
}

Time MutableComposition::duration() const {
    Time longest = Time::zero();
    // The list comes from tracks(), which takes the lock itself; holding the non-recursive mutex
    // here as well would deadlock.
    for (const auto& track : tracks()) {
        longest = maximum(longest, track->timeRange().end());
    }
    return longest;
}

}  // namespace korvane
