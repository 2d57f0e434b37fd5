#include "platform/media/SampleBuffer.h"

#include <cstring>

namespace korvane {

namespace {

std::uint32_t readU32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// A big-endian signed integer of 1, 2, 4 or 8 bytes.
std::int64_t readSigned(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    const unsigned shift = static_cast<unsigned>(64 - 8 * size);
    return static_cast<std::int64_t>(value << shift) >> shift;
}

// The value of one boxed-metadata entry, decoded by the data type its key declared.
MetadataValue decodeValue(const std::string& dataType, const std::uint8_t* bytes, std::size_t size) {
    if (dataType == kMetadataDataTypeUTF8) {
        return std::string(reinterpret_cast<const char*>(bytes), size);
    }
    const bool isInteger = dataType.find(".int") != std::string::npos;
    if (isInteger && (size == 1 || size == 2 || size == 4 || size == 8)) {
        return readSigned(bytes, size);
    }
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// "mdta/com.apple.quicktime.still-image-time" → key space "mdta", key "com.apple...".
MetadataItem itemForSpecification(const MetadataSpecification& specification) {
    MetadataItem item;
    const auto slash = specification.identifier.find('/');
    if (slash == std::string::npos) {
        item.key = specification.identifier;
    } else {
        item.keySpace = specification.identifier.substr(0, slash);
        item.key = specification.identifier.substr(slash + 1);
    }
    item.dataType = specification.dataType;
    return item;
}

}  // namespace

SampleBufferPtr SampleBuffer::makeCompressed(FormatDescriptionPtr format, std::vector<std::uint8_t> data,
                                             Time presentationTime, Time decodeTime, Time duration, bool isSync) {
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
    if (!m_format || m_format->codecType != fourCC("mebx")) {
        return std::nullopt;
    }
    const auto& specifications = m_format->metadataSpecifications;
    TimedMetadataGroup group;
    group.timeRange = TimeRange::make(m_presentationTime, m_duration);
    std::size_t offset = 0;
    while (offset + 8 <= m_data.size()) {
        const std::uint32_t size = readU32(m_data.data() + offset);
        const std::uint32_t keyId = readU32(m_data.data() + offset + 4);
        if (size < 8 || size > m_data.size() - offset) {
            return std::nullopt;
        }
        // Ids are 1-based into the key table; 0 and unknown ids mark filler ("NULL") boxes.
        if (keyId >= 1 && keyId <= specifications.size()) {
            MetadataItem item = itemForSpecification(specifications[keyId - 1]);
            item.value = decodeValue(item.dataType, m_data.data() + offset + 8, size - 8);
            group.items.push_back(std::move(item));
        }
        offset += size;
    }
    return group;
}

}  // namespace korvane
