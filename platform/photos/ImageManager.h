// Image requests for picked photos (files on this machine): the full picture or one fitted to a
// target size, delivered on a platform thread, a quick downscaled preview flagged degraded first
// when asked for, then the final picture. platform/photos.
#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/Image.h"
#include "platform/image/ImageSource.h"
#include "platform/media/core/Geometry.h"
#include "platform/photos/LivePhotoObject.h"

namespace korvane {

// A picture that is either decoded already or still encoded in its file's bytes; the bytes are
// decoded only when the pixels are asked for, so a list of large photos costs their file sizes
// until each is drawn. Size, scale and orientation are known without decoding. Immutable; copies
// share the bytes or the bitmap; safe to read from any thread.
class PhotoImage {
public:
    // A picture at hand (implicit, so lists of images read naturally).
    PhotoImage(Image image);  // NOLINT(google-explicit-constructor)
    // The image at `index` of `source`, decoded later; an Error when its header does not read.
    static Result<PhotoImage> encoded(ImageSourcePtr source, int index = 0);

    // Size in points (pixels ÷ scale; width and height swapped for orientations 5 to 8).
    Size size() const;
    double scale() const { return m_scale; }
    int orientation() const { return m_orientation; }
    // The picture with its bitmap as stored and its orientation; decodes encoded bytes on every
    // call (nothing is cached, so memory stays with the caller). An Error for damaged data.
    Result<Image> image() const;
    // The same, decoded at a reduced size where the format makes that cheap, never smaller than
    // `minimumPixels` (displayed orientation); the size in points stays the photo's.
    Result<Image> image(Size minimumPixels) const;

private:
    struct Encoded {
        ImageSourcePtr source;
        int index = 0;
    };
    PhotoImage(Encoded encoded, int pixelWidth, int pixelHeight, int orientation)
        : m_content(std::move(encoded)),
          m_pixelWidth(pixelWidth),
          m_pixelHeight(pixelHeight),
          m_orientation(orientation) {}

    std::variant<Image, Encoded> m_content;
    int m_pixelWidth = 0;  // as stored
    int m_pixelHeight = 0;
    double m_scale = 1;
    int m_orientation = 1;
};

// The target size that asks for the full picture.
inline constexpr Size kImageManagerMaximumSize{-1, -1};

struct ImageRequestOptions {
    enum class DeliveryMode {
        // A quick degraded preview, then the final picture (the platform's default).
        opportunistic,
        // The final picture only.
        highQualityFormat,
    };
    DeliveryMode deliveryMode = DeliveryMode::opportunistic;
};

// What comes with each result of a request.
struct ImageRequestInfo {
    // A low-quality preview; the final picture follows in a later call.
    bool degraded = false;
    // Why there is no picture; the request has ended.
    std::optional<Error> error;
};

class ImageManager {
public:
    ImageManager();
    virtual ~ImageManager() = default;

    using ResultHandler = std::function<void(std::optional<PhotoImage> image, ImageRequestInfo info)>;

    // The longer side of a degraded preview, in pixels.
    static constexpr int kPreviewMaxDimension = 256;

    // The process-wide manager, made on first use.
    static ImageManager& defaultManager();

    // Reads the photo at `fileURL` off the caller's thread and answers on a platform thread (one
    // request at a time, so at most one photo is decoded at once and results never overlap): with
    // opportunistic delivery a degraded preview first, then exactly one final call (the picture,
    // or no picture and the error). `targetSize` kImageManagerMaximumSize gives the full picture,
    // kept encoded until drawn; a smaller target gives a decoded picture that fits it (aspect fit)
    // or covers it (aspect fill), never larger than the photo. Orientation is kept, not applied.
    // Virtual so that a screen's tests can stand in for the library with answers in any order.
    virtual void requestImage(const Url& fileURL, Size targetSize, ContentMode contentMode,
                              const ImageRequestOptions& options, ResultHandler resultHandler);

private:
    DispatchQueuePtr m_queue;
};

}  // namespace korvane
