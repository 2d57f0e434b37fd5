#include <cmath>
#include <limits>

#include "platform/base/Console.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/BitmapContext.h"
#include "platform/media/AssetWriter.h"
#include "preparation/PreparationSupport.h"
#include "preparation/VideoPreparation.h"

namespace korvane {

namespace {

constexpr int kFramesPerSecond = 30;

// The picture every frame shows: the image drawn upright into an ARGB buffer of its size in
// points. Null when no buffer or context can be made, or the drawing fails.
PixelBufferPtr makePixelBuffer(const Image& image) {
    const Size size = image.size();
    // Points to whole pixels by truncation; sizes beyond int are refused by the buffer anyway.
    const auto whole = [](double value) {
        return std::isfinite(value) && value < std::numeric_limits<int>::max() ? static_cast<int>(value) : 0;
    };
    const int width = whole(size.width);
    const int height = whole(size.height);
    auto buffer = PixelBuffer::create(width, height, PixelFormat::ARGB32);
    if (!buffer) {
        return nullptr;
    }
    PixelBuffer& pixels = **buffer;
    pixels.lockBaseAddress();
    auto context = BitmapContext::create(pixels, ImageAlphaInfo::noneSkipFirst);
    if (!context) {
        pixels.unlockBaseAddress();
        return nullptr;
    }
    // A y-down drawing space, in which the image comes out upright.
    (*context)->translateCTM(0, height);
    (*context)->scaleCTM(1, -1);
    const Status drawn = (*context)->drawOrientedImage(Rect::make(0, 0, width, height), image);
    pixels.unlockBaseAddress();
    if (!drawn) {
        return nullptr;
    }
    return *buffer;
}

// The state of one still-to-video write, owned by the fill step's queue once writing starts.
struct StillWrite {
    AssetWriterPtr writer;
    AssetWriterInputPtr input;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    PixelBufferPtr picture;
    double frameLimit = 0;  // duration in seconds × 30
    double counter = 0;
    Time presentationTime = Time::zero();
    bool finished = false;
    std::function<void(bool success)> completion;
};

void finishStillWrite(const std::shared_ptr<StillWrite>& write) {
    write->input->markAsFinished();
    write->writer->finishWriting([write] {
        if (write->writer->status() == AssetWriter::Status::Completed) {
            consoleLog("Video file created successfully.");
            write->completion(true);
        } else {
            const auto error = write->writer->error();
            consoleLog("Failed to write video file: " +
                       (error ? error->localizedDescription() : "Unknown error"));
            write->completion(false);
        }
        // The writer keeps this block until writing is over; drop what it holds.
        write->completion = nullptr;
    });
}

// Appends the picture once per frame until the counter reaches the limit, then finishes. Returns
// when the input is full and runs again when it has room, rather than spinning on a full input.
void fillStep(const std::shared_ptr<StillWrite>& write) {
    const Time frameDuration = Time::make(1, kFramesPerSecond);
    while (write->counter < write->frameLimit) {
        if (!write->input->isReadyForMoreMediaData()) {
            return;
        }
        if (write->picture) {
            write->adaptor->appendPixelBuffer(write->picture, write->presentationTime);
        }
        write->presentationTime = write->presentationTime + frameDuration;
        write->counter += 1;
    }
    if (write->finished) {
        return;
    }
    write->finished = true;
    finishStillWrite(write);
}

}  // namespace

void createVideoFrom(const Image& image, const Time& duration, const Url& outputURL,
                     std::function<void(bool success)> toCall) {
    std::function<void(bool success)> completion =
        preparation_detail::onUserInitiatedQueue(std::move(toCall));
    auto writer = AssetWriter::make(outputURL, FileType::QuickTimeMovie);
    if (!writer) {
        // Nothing can be written; the caller still hears about it, once.
        consoleLog("Failed to write video file: " + writer.error().localizedDescription());
        completion(false);
        return;
    }
    const DispatchQueuePtr queue = DispatchQueue::make("mediaInputQueue");
    const Size size = image.size();
    auto write = std::make_shared<StillWrite>();
    write->writer = *writer;
    write->input = AssetWriterInput::make(
        MediaType::Video, VideoOutputSettings{VideoCodecType::H264, static_cast<float>(size.width),
                                              static_cast<float>(size.height), false, kFramesPerSecond});
    write->adaptor = AssetWriterInputPixelBufferAdaptor::make(write->input);
    write->writer->addInput(write->input);
    write->writer->startWriting();
    write->writer->startSessionAtSourceTime(Time::zero());
    write->picture = makePixelBuffer(image);
    write->frameLimit = duration.seconds() * kFramesPerSecond;
    write->completion = std::move(completion);
    write->input->requestMediaDataWhenReady(queue, [write] { fillStep(write); });
}

}  // namespace korvane
