/*
 * Builds sample buffers of three kinds, compressed bytes, PCM sound and pictures, each factory
 * filling a fresh object that has no setters afterwards. Compressed samples bring their own format
 * description, while the other two derive one from their content. Metadata groups are decoded on
 * request from the stored bytes, using the key table in that description.
 */
#include "platform/media/SampleBuffer.h"

#include <cstring>

#include "platform/base/FourCC.h"

namespace korvane {

SampleBufferPtr SampleBuffer::makeCompressed(FormatDescriptionPtr format, std::vector<std::uint8_t> data,
                                             Time presentationTime, Time decodeTime, Time duration,
                                             bool isSync) {
    // The constructor is private, so std::make_shared could not reach it.
    SampleBufferPtr buffer(new SampleBuffer());
    buffer->m_format = std::move(format);
    buffer->m_data = std::move(data);
    buffer->m_presentationTime = presentationTime;
    buffer->m_decodeTime = decodeTime;
    buffer->m_duration = duration;
    buffer->m_isSync = isSync;
    return buffer;
}

SampleBufferPtr SampleBuffer::makeLinearPcm(const LinearPcmFormat& format,
                                            const std::vector<std::int16_t>& samples, Time presentationTime) {
    SampleBufferPtr buffer(new SampleBuffer());
    auto description = std::make_shared<FormatDescription>();
    description->mediaType = MediaType::Audio;
    description->codecType = fourCC("lpcm");
    description->sampleRate = format.sampleRate;
    description->channels = format.channelCount;
    buffer->m_format = std::move(description);
    const std::size_t bytes = samples.size() * sizeof(std::int16_t);
    buffer->m_data.resize(bytes);
    std::memcpy(buffer->m_data.data(), samples.data(), bytes);
    // Counts frames, not single values: 960 values in 2 channels make 480 frames, which last 10 ms
    // at 48000 Hz. The channel count must not be zero, as it divides here.
    buffer->m_numSamples = static_cast<long>(samples.size()) / format.channelCount;
    buffer->m_presentationTime = presentationTime;
    buffer->m_decodeTime = presentationTime;
    buffer->m_duration = Time::make(buffer->m_numSamples, format.sampleRate);
    return buffer;
}

SampleBufferPtr SampleBuffer::makeImage(PixelBufferPtr image, Time presentationTime, Time duration) {
    SampleBufferPtr buffer(new SampleBuffer());
    auto format = std::make_shared<FormatDescription>();
    format->mediaType = MediaType::Video;
    // The pixel format's own value serves as the codec type. The image must not be null, and its
    // properties are read before the pointer is moved into the buffer.
    format->codecType = static_cast<std::uint32_t>(image->pixelFormat());
    format->width = image->width();
    format->height = image->height();
    buffer->m_format = std::move(format);
    buffer->m_image = std::move(image);
    buffer->m_presentationTime = presentationTime;
    buffer->m_decodeTime = Time::invalid();
    buffer->m_duration = duration;
    return buffer;
}

std::optional<TimedMetadataGroup> SampleBuffer::timedMetadataGroup() const {
    // PCM and picture buffers stop here, because their factories set no key table.
    if (!m_format || !m_format->metadataFormat) {
        return std::nullopt;
    }
    auto items = m_format->metadataFormat->decodeSample(m_data.data(), m_data.size());
    if (!items) {
        return std::nullopt;
    }
    // The group's time range comes from the buffer's timing, not from the decoded bytes.
    return TimedMetadataGroup{std::move(items.value()), TimeRange::make(m_presentationTime, m_duration)};
}

}  // namespace korvane
