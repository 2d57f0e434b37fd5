// An immutable picture: a bitmap with a size in points, a scale and an EXIF orientation; made
// from encoded bytes (JPEG, PNG, HEIC, sniffed), from a decoded video frame, or drawn; and its
// JPEG, PNG and HEIC encodings. platform/image. Copies share the bitmap; safe to read from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"
#include "platform/base/Url.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane {

class Image {
public:
    // HEIC quality when the caller gives none (the platform's encoder default is not documented).
    static constexpr double kDefaultHeicQuality = 0.8;

    // The first image of the bytes, with the orientation its EXIF gives, at scale 1.
    static Result<Image> fromData(std::string_view data, const ReaderLimits& limits = ReaderLimits{});
    static Result<Image> fromFile(const Url& url, const ReaderLimits& limits = ReaderLimits{});
    // A copy of a frame (ARGB32 or BGRA32), opaque unless `hasAlpha`; an Error for a planar one.
    static Result<Image> fromPixelBuffer(const PixelBuffer& frame, double scale = 1, int orientation = 1,
                                         bool hasAlpha = false);
    // Takes a BGRA32 bitmap with straight alpha as is (what decoders and contexts produce).
    static Image withBitmap(PixelBufferPtr bgra, bool hasAlpha, double scale = 1, int orientation = 1);

    // Size in points: pixels ÷ scale, width and height swapped for orientations 5 to 8.
    Size size() const;
    double scale() const { return m_scale; }
    int orientation() const { return m_orientation; }
    bool hasAlpha() const { return m_hasAlpha; }
    // The bitmap as stored (before orientation): BGRA32, straight alpha.
    const PixelBuffer& bitmap() const { return *m_bitmap; }
    int pixelWidth() const { return m_bitmap->width(); }
    int pixelHeight() const { return m_bitmap->height(); }

    // The same picture with its orientation applied to the pixels (orientation 1).
    Result<Image> upright() const;

    // The stored bitmap with its orientation in EXIF; quality 0..1.
    Result<std::string> jpegRepresentation(double quality) const;
    // Upright pixels; alpha kept when the image has it.
    Result<std::string> pngRepresentation() const;
    Result<std::string> heicRepresentation(double quality = kDefaultHeicQuality) const;

private:
    Image(PixelBufferPtr bitmap, bool hasAlpha, double scale, int orientation)
        : m_bitmap(std::move(bitmap)), m_hasAlpha(hasAlpha), m_scale(scale), m_orientation(orientation) {}

    std::shared_ptr<const PixelBuffer> m_bitmap;
    bool m_hasAlpha = false;
    double m_scale = 1;
    int m_orientation = 1;
};

// A new BGRA32 buffer with `orientation` (EXIF 1..8) applied to `source` (BGRA32).
Result<PixelBufferPtr> applyOrientation(const PixelBuffer& source, int orientation);

}  // namespace korvane
