/*
 * Passes each call made on an input to the writer it belongs to, naming the input by its index
 * there; queuing, encoding and readiness are all decided by the writer. The link to the writer is
 * weak, because the writer holds its inputs strongly and a strong link back would keep both alive
 * for good. Each call locks that link first, so the writer cannot vanish midway, and with no
 * writer it answers false or does nothing. The adaptors hold their input strongly and forward to
 * it, while the pool recycles the picture buffers that producers fill.
 */
#include "platform/media/AssetWriterInput.h"

#include <cmath>

#include "platform/media/AssetWriter.h"

namespace korvane {

// --- AssetWriterInput -------------------------------------------------------------------------

AssetWriterInputPtr AssetWriterInput::make(MediaType mediaType,
                                           std::optional<VideoOutputSettings> outputSettings,
                                           FormatDescriptionPtr sourceFormatHint) {
    // The constructor is private, so make_shared cannot reach it and the pointer wraps a plain
    // new.
    return AssetWriterInputPtr(
        new AssetWriterInput(mediaType, outputSettings, std::nullopt, std::move(sourceFormatHint)));
}

AssetWriterInputPtr AssetWriterInput::make(MediaType mediaType, AudioOutputSettings outputSettings) {
    return AssetWriterInputPtr(new AssetWriterInput(mediaType, std::nullopt, outputSettings, nullptr));
}

AssetWriterInput::AssetWriterInput(MediaType mediaType, std::optional<VideoOutputSettings> settings,
                                   std::optional<AudioOutputSettings> audioSettings,
                                   FormatDescriptionPtr hint)
    : m_mediaType(mediaType), m_settings(settings), m_audioSettings(audioSettings), m_hint(std::move(hint)) {}

bool AssetWriterInput::isReadyForMoreMediaData() const {
    const auto writer = m_writer.lock();
    return writer && writer->isReady(m_index);
}

bool AssetWriterInput::appendSampleBuffer(const SampleBufferPtr& sampleBuffer) {
    const auto writer = m_writer.lock();
    if (!writer || !sampleBuffer) {
        return false;
    }
    // A picture travels on as its image buffer and presentation time alone; the sample's other
    // fields are not passed along.
    if (sampleBuffer->imageBuffer()) {
        return writer->appendPicture(m_index, sampleBuffer->imageBuffer(),
                                     sampleBuffer->presentationTimeStamp());
    }
    return writer->appendSample(m_index, sampleBuffer);
}

bool AssetWriterInput::appendPicture(PixelBufferPtr picture, Time presentationTime) {
    const auto writer = m_writer.lock();
    return writer && picture && writer->appendPicture(m_index, std::move(picture), presentationTime);
}

bool AssetWriterInput::appendGroup(const TimedMetadataGroup& group) {
    const auto writer = m_writer.lock();
    return writer && writer->appendGroup(m_index, group);
}

void AssetWriterInput::markAsFinished() {
    if (const auto writer = m_writer.lock()) {
        writer->markFinished(m_index);
    }
}

void AssetWriterInput::requestMediaDataWhenReady(const DispatchQueuePtr& queue, std::function<void()> block) {
    // Without a living writer the block is dropped, not kept for later, so the input must belong
    // to a writer before this call.
    if (const auto writer = m_writer.lock(); writer && queue && block) {
        writer->requestMediaData(m_index, queue, std::move(block));
    }
}

// --- Adaptors ----------------------------------------------------------------------------------

Result<PixelBufferPtr> PixelBufferPool::createPixelBuffer() {
    // The lock covers both the count check and the copy returned, which raises the count to 2, so
    // two callers cannot get the same buffer. With counts 2, 1, 1 the second buffer is handed out,
    // its old pixels not cleared here.
    std::lock_guard lock(m_mutex);
    for (const auto& buffer : m_buffers) {
        // Only the pool holds it: the writer has encoded it and the producer let it go.
        if (buffer.use_count() == 1) {
            return buffer;
        }
    }
    // The pool has no upper limit: it grows whenever all its buffers are held elsewhere. A failed
    // creation is returned to the caller and not stored.
    auto buffer = PixelBuffer::create(m_width, m_height, m_format);
    if (buffer) {
        m_buffers.push_back(buffer.value());
    }
    return buffer;
}

std::shared_ptr<AssetWriterInputPixelBufferAdaptor> AssetWriterInputPixelBufferAdaptor::make(
    AssetWriterInputPtr input, PixelFormat sourcePixelFormat) {
    auto adaptor = std::make_shared<AssetWriterInputPixelBufferAdaptor>();
    if (input && input->outputSettings()) {
        const auto& settings = *input->outputSettings();
        // Sizes round to the nearest whole pixel: 719.6 gives 720, while 0.4 gives 0 and so no
        // pool.
        const int width = static_cast<int>(std::lround(settings.width));
        const int height = static_cast<int>(std::lround(settings.height));
        if (width > 0 && height > 0) {
            adaptor->m_pool = std::make_shared<PixelBufferPool>(width, height, sourcePixelFormat);
        }
    }
    // Moved only now, since the settings above are read through this pointer.
    adaptor->m_input = std::move(input);
    return adaptor;
}

bool AssetWriterInputPixelBufferAdaptor::appendPixelBuffer(PixelBufferPtr pixelBuffer,
                                                           Time presentationTime) {
    return m_input && m_input->appendPicture(std::move(pixelBuffer), presentationTime);
}

std::shared_ptr<AssetWriterInputMetadataAdaptor> AssetWriterInputMetadataAdaptor::make(
    AssetWriterInputPtr input) {
    auto adaptor = std::make_shared<AssetWriterInputMetadataAdaptor>();
    adaptor->m_input = std::move(input);
    return adaptor;
}

bool AssetWriterInputMetadataAdaptor::appendTimedMetadataGroup(const TimedMetadataGroup& group) {
    return m_input && m_input->appendGroup(group);
}

}  // namespace korvane
