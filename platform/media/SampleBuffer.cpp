#include "platform/media/SampleBuffer.h"

namespace korvane {

SampleBufferPtr SampleBuffer::makeCompressed(FormatDescriptionPtr format, std::vector<std::uint8_t> data,
                                             Time presentationTime, Time decodeTime, Time duration,
                                             bool isSync) {
    SampleBufferPtr buffer(new SampleBuffer());
    buffer->m_format = std::move(format);
    buffer->m_data = std::move(data);
    buffer->m_presentationTime = presentationTime;
    buffer->m_decodeTime = decodeTime;
    buffer->m_duration = duration;
    buffer->m_isSync = isSync;
    return buffer;
}

SampleBufferPtr SampleBuffer::makeImage(PixelBufferPtr image, Time presentationTime, Time duration) {
    SampleBufferPtr buffer(new SampleBuffer());
    auto format = std::make_shared<FormatDescription>();
    format->mediaType = MediaType::Video;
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
    if (!m_format || !m_format->metadataFormat) {
        return std::nullopt;
    }
    auto items = m_format->metadataFormat->decodeSample(m_data.data(), m_data.size());
    if (!items) {
        return std::nullopt;
    }
    return TimedMetadataGroup{std::move(items.value()), TimeRange::make(m_presentationTime, m_duration)};
}

}  // namespace korvane
