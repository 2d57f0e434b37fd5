// Video compositions: how the video tracks of an asset or a composition are drawn into output
// frames of one render size, one frame per frame duration, each track through a transform from
// its stored pixels to render space, on black. Used by export sessions. platform/media.
#pragma once

#include <memory>
#include <vector>

#include "platform/media/Asset.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/PixelBuffer.h"
#include "platform/media/core/Time.h"

namespace korvane {

// How one track is drawn: a transform set at a time (the latest one at or before a frame's time
// applies; identity before the first).
class MutableVideoCompositionLayerInstruction {
public:
    static std::shared_ptr<MutableVideoCompositionLayerInstruction>
    videoCompositionLayerInstructionWithAssetTrack(int trackID);

    int trackID() const { return m_trackID; }
    void setTransform(const AffineTransform& transform, const Time& atTime);
    // The transform in force at `time`.
    AffineTransform transformAtTime(const Time& time) const;

private:
    explicit MutableVideoCompositionLayerInstruction(int trackID) : m_trackID(trackID) {}
    struct Ramp {
        Time time;
        AffineTransform transform;
    };
    int m_trackID;
    std::vector<Ramp> m_transforms;  // sorted by time
};
using MutableVideoCompositionLayerInstructionPtr = std::shared_ptr<MutableVideoCompositionLayerInstruction>;

// What is drawn over a time range of the output: its layer instructions, first on top.
struct MutableVideoCompositionInstruction {
    TimeRange timeRange = TimeRange::invalid();
    std::vector<MutableVideoCompositionLayerInstructionPtr> layerInstructions;
};

class MutableVideoComposition {
public:
    static std::shared_ptr<MutableVideoComposition> make() {
        return std::shared_ptr<MutableVideoComposition>(new MutableVideoComposition());
    }

    Size renderSize;
    Time frameDuration = Time::invalid();
    std::vector<MutableVideoCompositionInstruction> instructions;

private:
    MutableVideoComposition() = default;
};
using MutableVideoCompositionPtr = std::shared_ptr<MutableVideoComposition>;

// Draws `source` (stored pixels) into `destination` (already sized to the render size) through
// `transform` from source pixel space to render space, black where no source pixel lands. Both
// packed (BGRA32 or ARGB32, either into either) or both YUV420Planar; a planar picture is drawn
// plane by plane, never through RGB. Sampling is bilinear, except that a planar picture only
// scaled and moved is filtered bicubic, as the movies' own scaler does. Any thread.
void renderVideoCompositionLayer(const PixelBuffer& source, const AffineTransform& transform,
                                 PixelBuffer& destination);

// Fills `picture` with opaque black, for times no layer covers.
void fillWithBlack(PixelBuffer& picture);

}  // namespace korvane
