// Image generators: the picture of an asset's first video track at a time, within tolerances,
// turned upright by the track's preferred transform when asked and fitted into a maximum size.
// Synchronous copies, and asynchronous generation for a list of times on the generator's own
// serial queue. platform/media.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane {

namespace media_detail {
class VideoDecoder;
class PixelConverter;
}  // namespace media_detail

class ImageGenerator;
using ImageGeneratorPtr = std::shared_ptr<ImageGenerator>;

class ImageGenerator : public std::enable_shared_from_this<ImageGenerator> {
public:
    enum class Result { Succeeded, Failed };
    // requested time, image (null unless succeeded), actual time, result, error (when failed).
    using CompletionHandler = std::function<void(Time requested, PixelBufferPtr image, Time actual,
                                                 Result result, std::optional<Error> error)>;

    static ImageGeneratorPtr make(AssetPtr asset);
    ~ImageGenerator();

    // Settings; change them before asking for images. Defaults: no transform, no size limit,
    // infinite tolerances (the nearest key frame will do).
    void setAppliesPreferredTrackTransform(bool applies) { m_appliesTransform = applies; }
    bool appliesPreferredTrackTransform() const { return m_appliesTransform; }
    // Width and height the image must fit in, aspect kept; a zero component sets no limit.
    void setMaximumSize(Size size) { m_maximumSize = size; }
    Size maximumSize() const { return m_maximumSize; }
    void setRequestedTimeToleranceBefore(Time tolerance) { m_toleranceBefore = tolerance; }
    void setRequestedTimeToleranceAfter(Time tolerance) { m_toleranceAfter = tolerance; }

    // The picture shown at `requestedTime` (BGRA), decoded forward from the previous key frame.
    // With zero tolerances it is exactly the frame on screen at that time; a time past the end
    // gives the last frame. `actualTime`, when given, receives the chosen frame's time. An Error
    // when the asset has no readable video track. Blocks; thread-safe (calls are serialised).
    korvane::Result<PixelBufferPtr> copyCGImageAtTime(Time requestedTime, Time* actualTime);

    // Generates one image per time, in order, on the generator's own serial queue, calling the
    // handler once per time there. Returns at once.
    void generateCGImagesAsynchronouslyForTimes(std::vector<Time> times, CompletionHandler handler);

private:
    explicit ImageGenerator(AssetPtr asset);
    struct Chosen;
    korvane::Result<Chosen> decodeFrameAt(Time requestedTime);
    korvane::Result<PixelBufferPtr> render(const Chosen& chosen);

    AssetPtr m_asset;
    bool m_appliesTransform = false;
    Size m_maximumSize;
    Time m_toleranceBefore = Time::positiveInfinity();
    Time m_toleranceAfter = Time::positiveInfinity();
    std::mutex m_mutex;  // one copy at a time; guards the decoder
    std::unique_ptr<media_detail::VideoDecoder> m_decoder;
    std::unique_ptr<media_detail::PixelConverter> m_converter;
    DispatchQueuePtr m_queue;
};

}  // namespace korvane
