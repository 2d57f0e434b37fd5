// Sample buffers: what a track output hands out and a writer input takes. Either compressed bytes
// of one sample as the container stores them, or a decoded picture (a PixelBuffer), or decoded
// sound (linear PCM), or a timed metadata group; always with timing and the format description.
// platform/media (no FFmpeg).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/MediaTypes.h"
#include "platform/media/core/PixelBuffer.h"
#include "platform/media/core/Time.h"

namespace korvane {

class SampleBuffer;
using SampleBufferPtr = std::shared_ptr<SampleBuffer>;

class SampleBuffer {
public:
    // A compressed sample; `data` is the sample's bytes unchanged.
    static SampleBufferPtr makeCompressed(FormatDescriptionPtr format, std::vector<std::uint8_t> data,
                                          Time presentationTime, Time decodeTime, Time duration, bool isSync);
    // A decoded picture.
    static SampleBufferPtr makeImage(PixelBufferPtr image, Time presentationTime, Time duration);
    // Decoded sound: `samples` interleaved, as many frames as they fill, the first at `presentationTime`.
    static SampleBufferPtr makeLinearPcm(const LinearPcmFormat& format,
                                         const std::vector<std::int16_t>& samples, Time presentationTime);

    FormatDescriptionPtr formatDescription() const { return m_format; }
    // Null for compressed samples.
    PixelBufferPtr imageBuffer() const { return m_image; }
    const std::vector<std::uint8_t>& data() const { return m_data; }
    Time presentationTimeStamp() const { return m_presentationTime; }
    // Invalid for decoded pictures (decoding order is gone).
    Time decodeTimeStamp() const { return m_decodeTime; }
    Time duration() const { return m_duration; }
    bool isSync() const { return m_isSync; }
    // Samples carried: one per buffer, as every output here hands out single samples, except linear
    // PCM, which carries its frames (one sample of every channel each) in native byte order in data().
    long numSamples() const { return m_numSamples; }

    // The group carried by a boxed-metadata ('mebx') sample, read with the keys of its format
    // description; nothing when this is not a metadata sample or its bytes do not parse.
    std::optional<TimedMetadataGroup> timedMetadataGroup() const;

private:
    SampleBuffer() = default;

    FormatDescriptionPtr m_format;
    PixelBufferPtr m_image;
    std::vector<std::uint8_t> m_data;
    Time m_presentationTime;
    Time m_decodeTime;
    Time m_duration;
    bool m_isSync = true;
    long m_numSamples = 1;
};

}  // namespace korvane
