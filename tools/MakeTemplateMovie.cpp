// Writes the template movie of the wallpaper path, resources/metadata.mov, with our own writer.
// The wallpaper conversion copies every timed metadata track of this movie into each Live Photo
// movie it writes, and retimes the motion to this movie's duration, so its content is chosen with
// care:
//
// - Duration 550/600 s (0.9167 s), timescale 600. This is also the length the conversion falls
//   back to when the template's duration is unusable, so both cases play alike; a lock-screen
//   wallpaper plays its motion once, briefly, and a clip well under a second keeps it a gesture.
// - One timed metadata track ('mebx', key table "mdta/com.apple.quicktime.still-image-time", int8),
//   with one sample at 275/600 s, the middle of the motion, where the conversion takes its still;
//   10/600 s long (one frame at 60 fps). Its value is -1, as in camera files; the time of the sample,
//   not its value, marks the still frame. The sample sits behind an empty edit, as in camera files.
//   It describes (cdsc) the video track.
// - A short video track: 55 black frames at 60 fps, 108 × 192 (the wallpaper's 9:16), H.264. It is
//   never copied; it makes the template a movie that players, ffprobe and our own asset reader open
//   like any other, and gives the movie its duration.
// - No audio and no movie-level metadata: the conversion writes its own content identifier.
//
// Run through tools/make-template-movie, which pins SOURCE_DATE_EPOCH so that the file comes out
// byte for byte the same each time.
//
//   korvane_make_template OUTPUT.mov
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetWriter.h"
#include "platform/quicktime/PairingMetadata.h"

namespace korvane {
namespace {

constexpr std::int32_t kTimescale = 600;
constexpr int kFrames = 55;
constexpr std::int64_t kFrameTicks = 10;  // 60 fps at 600
constexpr int kWidth = 108;
constexpr int kHeight = 192;

int fail(const std::string& what) {
    std::fprintf(stderr, "korvane_make_template: %s\n", what.c_str());
    return 1;
}

MetadataItem stillImageTimeMarker() {
    MetadataItem item = makeStillImageTimeItem();
    item.value = std::int64_t{-1};
    return item;
}

int writeTemplate(const std::string& path) {
    auto writer = AssetWriter::make(Url::fileURLWithPath(path), FileType::QuickTimeMovie);
    if (!writer) {
        return fail(writer.error().localizedDescription());
    }
    auto video = AssetWriterInput::make(MediaType::Video, VideoOutputSettings{VideoCodecType::H264, kWidth, kHeight});
    auto pictures = AssetWriterInputPixelBufferAdaptor::make(video);
    auto hint = makeMetadataFormatDescription({stillImageTimeSpecification()});
    if (!hint) {
        return fail(hint.error().localizedDescription());
    }
    auto metadata = AssetWriterInput::make(MediaType::Metadata, std::nullopt, *hint);
    auto groups = AssetWriterInputMetadataAdaptor::make(metadata);
    (*writer)->addInput(video);
    (*writer)->addInput(metadata);
    if (!(*writer)->startWriting()) {
        return fail((*writer)->error().value_or(Error()).localizedDescription());
    }
    (*writer)->startSessionAtSourceTime(Time::zero());
    const Time middle = Time::make(kFrames * kFrameTicks / 2, kTimescale);
    if (!groups->appendTimedMetadataGroup(
            TimedMetadataGroup{{stillImageTimeMarker()}, TimeRange::make(middle, Time::make(kFrameTicks, kTimescale))})) {
        return fail("cannot add the still-image-time sample");
    }
    metadata->markAsFinished();
    for (int n = 0; n < kFrames; ++n) {
        auto picture = pictures->pixelBufferPool()->createPixelBuffer();
        if (!picture) {
            return fail(picture.error().localizedDescription());
        }
        PixelBuffer& buffer = **picture;
        for (int y = 0; y < buffer.height(); ++y) {
            std::uint8_t* row = buffer.row(y);
            for (int x = 0; x < buffer.width(); ++x) {
                // Opaque black in BGRA.
                std::fill(row + 4 * x, row + 4 * x + 3, std::uint8_t{0});
                row[4 * x + 3] = 255;
            }
        }
        while (!video->isReadyForMoreMediaData()) {
            std::this_thread::yield();
        }
        if (!pictures->appendPixelBuffer(*picture, Time::make(n * kFrameTicks, kTimescale))) {
            return fail((*writer)->error().value_or(Error()).localizedDescription());
        }
    }
    video->markAsFinished();
    bool finished = false;
    (*writer)->finishWriting([&finished] { DispatchQueue::main()->async([&finished] { finished = true; }); });
    MainRunLoop::runUntil([&finished] { return finished; }, std::chrono::minutes(5));
    if ((*writer)->status() != AssetWriter::Status::Completed) {
        return fail((*writer)->error().value_or(Error()).localizedDescription());
    }
    return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korvane_make_template OUTPUT.mov\n", stderr);
        return 2;
    }
    return korvane::writeTemplate(argv[1]);
}
