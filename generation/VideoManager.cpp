#include "generation/VideoManager.h"

#include <cmath>
#include <deque>
#include <memory>
#include <optional>

#include "platform/base/Console.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/BitmapContext.h"
#include "platform/media/AssetWriter.h"
#include "shell/FileSystem.h"

namespace korvane {

namespace {

constexpr double kMaxOutputHeight = 1080;

Error renderError(const std::string& description) {
    return Error(kVideoManagerErrorDomain, static_cast<int>(VideoError::generic), description);
}

// Each picture goes in as two samples half its time apart: a movie's last sample only lasts as
// long as the one before it, so an even step is what keeps the last picture (or a lone one) on
// screen for its full time.
constexpr int kSamplesPerImage = 2;

// One render: the pictures still to draw and the writer they go to. Only "mediaInputQueue"
// touches it once drawing has started.
class Render : public std::enable_shared_from_this<Render> {
public:
    Render(std::vector<PhotoImage> images, int secondsPerImage, int width, int height, Url url,
           VideoManager::Completion completion)
        : m_images(std::make_move_iterator(images.begin()), std::make_move_iterator(images.end())),
          m_secondsPerImage(secondsPerImage),
          m_width(width),
          m_height(height),
          m_url(std::move(url)),
          m_completion(std::move(completion)) {}

    // Sets the writer up and starts drawing, or completes with the failure.
    void begin();

private:
    bool setUp();
    void drawPass();
    Status appendNext();
    Status drawInto(PixelBuffer& buffer, const PhotoImage& photo) const;
    void finish();
    void abandon(const Error& cause);
    void complete(VideoManager::Result result);

    std::deque<PhotoImage> m_images;
    int m_secondsPerImage;
    int m_width;
    int m_height;
    Url m_url;
    VideoManager::Completion m_completion;
    AssetWriterPtr m_writer;
    AssetWriterInputPtr m_input;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> m_adaptor;
    DispatchQueuePtr m_queue;
    std::int64_t m_frame = 0;  // pictures appended so far
    bool m_ended = false;
};

// The encoder takes pictures up to the pixel buffers' largest side.
bool canApplyOutputSettings(const VideoOutputSettings& settings) {
    return settings.width >= 1 && settings.height >= 1 && settings.width <= PixelBuffer::kMaxDimension &&
           settings.height <= PixelBuffer::kMaxDimension;
}

bool Render::setUp() {
    auto writer = AssetWriter::make(m_url, FileType::MPEG4);
    if (!writer) {
        consoleLog("AVAssetWriter error");
        return false;
    }
    m_writer = *writer;
    // Each photo shows for m_secondsPerImage, as kSamplesPerImage pictures.
    const VideoOutputSettings settings{VideoCodecType::H264, static_cast<double>(m_width),
                                       static_cast<double>(m_height), false,
                                       static_cast<double>(kSamplesPerImage) / m_secondsPerImage};
    if (!canApplyOutputSettings(settings)) {
        consoleLog("Negative : Can't apply the Output settings...");
        return false;
    }
    m_input = AssetWriterInput::make(MediaType::Video, settings);
    m_adaptor = AssetWriterInputPixelBufferAdaptor::make(m_input, PixelFormat::ARGB32);
    if (m_writer->canAddInput(m_input)) {
        m_writer->addInput(m_input);
    }
    if (!m_writer->startWriting()) {
        consoleLog(m_writer->error() ? m_writer->error()->localizedDescription() : "cannot start writing");
        return false;
    }
    m_writer->startSessionAtSourceTime(Time::zero());
    return true;
}

void Render::begin() {
    if (!setUp()) {
        return complete(VideoError::generic);
    }
    m_queue = DispatchQueue::make("mediaInputQueue");
    // The writer holds the block until writing is over; the block holds the render.
    m_input->requestMediaDataWhenReady(m_queue, [self = shared_from_this()] { self->drawPass(); });
}

// Runs whenever the input has room. A pass that finds the input full returns and the writer runs
// it again when there is room, so waiting never moves a picture in time. A writer that has failed
// reports room, so the pass reaches an append, which fails and ends the render.
void Render::drawPass() {
    while (!m_ended && !m_images.empty()) {
        consoleLog("Processing image");
        if (!m_input->isReadyForMoreMediaData()) {
            return;
        }
        if (Status appended = appendNext(); !appended) {
            return abandon(appended.error());
        }
    }
    if (!m_ended) {
        finish();
    }
}

Status Render::appendNext() {
    const PhotoImage photo = std::move(m_images.front());
    m_images.pop_front();
    const auto pool = m_adaptor->pixelBufferPool();
    if (!pool) {
        return renderError("the writer has no pixel buffer pool");
    }
    auto buffer = pool->createPixelBuffer();
    if (!buffer) {
        consoleLog("Failed to allocate pixel buffer");
        return buffer.error();
    }
    if (Status drawn = drawInto(**buffer, photo); !drawn) {
        return drawn.error();
    }
    const std::int64_t start = m_frame * m_secondsPerImage * kSamplesPerImage;
    for (int sample = 0; sample < kSamplesPerImage; ++sample) {
        const Time time = Time::make(start + sample * m_secondsPerImage, kSamplesPerImage);
        if (!m_adaptor->appendPixelBuffer(*buffer, time)) {
            const auto error = m_writer->error();
            return error ? *error : renderError("the writer refused a picture");
        }
    }
    ++m_frame;
    return {};
}

// Decodes the picture (only now, so one decoded photo is alive at a time) and draws it upright,
// aspect-fitted and centred, onto transparent black.
Status Render::drawInto(PixelBuffer& buffer, const PhotoImage& photo) const {
    const Size size = photo.size();
    if (!(size.width > 0 && size.height > 0)) {
        return renderError("a picture without pixels");
    }
    const double ratio = std::min(m_height / size.height, m_width / size.width);
    const double drawnWidth = size.width * ratio;
    const double drawnHeight = size.height * ratio;
    const double x = drawnWidth < m_width ? (m_width - drawnWidth) / 2 : 0;
    const double y = drawnHeight < m_height ? (m_height - drawnHeight) / 2 : 0;
    const Rect rect = Rect::make(x, y, drawnWidth, drawnHeight);
    // A photo much larger than the frame decodes at a fraction of its size where it can.
    auto image = photo.image(Size{drawnWidth, drawnHeight});
    if (!image) {
        return image.error();
    }
    buffer.lockBaseAddress();
    auto context = BitmapContext::create(buffer.baseAddress(), m_width, m_height, 8, buffer.bytesPerRow(),
                                         ColorSpace::deviceRGB, ImageAlphaInfo::premultipliedFirst);
    if (!context) {
        buffer.unlockBaseAddress();
        return context.error();
    }
    (*context)->clearRect(Rect::make(0, 0, m_width, m_height));
    Status drawn;
    if (image->orientation() == 1) {
        drawn = (*context)->drawImage(rect, *image);
    } else {
        // Turned photos are drawn upright: the rectangle already has their displayed shape. The
        // flip to a y-down space leaves the centred rectangle where it is.
        (*context)->translateCTM(0, m_height);
        (*context)->scaleCTM(1, -1);
        drawn = (*context)->drawOrientedImage(rect, *image);
    }
    buffer.unlockBaseAddress();
    return drawn;
}

void Render::finish() {
    m_ended = true;
    m_input->markAsFinished();
    m_writer->finishWriting([self = shared_from_this()] {
        if (self->m_writer->status() != AssetWriter::Status::Completed) {
            const auto error = self->m_writer->error();
            consoleLog(error ? error->localizedDescription() : "the movie could not be finished");
            return self->complete(VideoError::generic);
        }
        consoleLog("-----video1 url = " + self->m_url.absoluteString());
        self->complete(self->m_url);
    });
}

// A picture that cannot be drawn or appended ends the render: a movie missing photos is no result.
void Render::abandon(const Error& cause) {
    m_ended = true;
    consoleLog(cause.localizedDescription());
    m_images.clear();
    m_writer->cancelWriting();
    complete(VideoError::generic);
}

void Render::complete(VideoManager::Result result) {
    VideoManager::Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) {
        completion(std::move(result));
    }
}

}  // namespace

VideoManager& VideoManager::shared() {
    static auto* manager = new VideoManager();  // never destroyed: see DispatchQueue.h
    return *manager;
}

std::optional<Size> VideoManager::outputSize(Size pointSize, double scale) {
    const double width = pointSize.width * scale;
    const double height = pointSize.height * scale;
    if (!(width > 0 && height > 0)) {
        return std::nullopt;
    }
    const double fittedWidth = height > kMaxOutputHeight ? width * (kMaxOutputHeight / height) : width;
    const double fittedHeight = std::min(height, kMaxOutputHeight);
    const Size size{std::trunc(fittedWidth), std::trunc(fittedHeight)};
    if (size.width < 1 || size.height < 1) {
        return std::nullopt;
    }
    return size;
}

void VideoManager::makeVideo(std::vector<PhotoImage> images, int secondsPerImage, Completion completion) {
    if (images.empty() || secondsPerImage <= 0) {
        return completion(VideoError::generic);
    }
    const auto size = outputSize(images.front().size(), images.front().scale());
    if (!size) {
        consoleLog("The first image has no pixels");
        return completion(VideoError::generic);
    }
    const Url url =
        FileSystem::shared().tempURL().appendingPathComponent(Uuid::random().uuidString() + ".mp4");
    FileSystem::shared().deleteFile(url);
    auto render = std::make_shared<Render>(std::move(images), secondsPerImage, static_cast<int>(size->width),
                                           static_cast<int>(size->height), url, std::move(completion));
    render->begin();
}

}  // namespace korvane
