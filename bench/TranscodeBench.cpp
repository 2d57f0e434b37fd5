// Decodes a movie's first video track to BGRA pictures and encodes them again as H.264 or HEVC
// through the asset reader and writer, as the movie rewrites do. bench/transcode.sh times it
// next to the ffmpeg command that does the same work.
//
//   korvane_bench_transcode SOURCE DESTINATION h264|hevc
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"

using namespace korvane;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION h264|hevc\n", argv[0]);
        return 2;
    }
    // Any third word other than exactly "hevc" selects H.264.
    const VideoCodecType codec = std::string(argv[3]) == "hevc" ? VideoCodecType::HEVC : VideoCodecType::H264;
    auto reader = AssetReader::make(Asset::make(Url::fileURLWithPath(argv[1])));
    if (!reader) {
        std::fprintf(stderr, "%s\n", reader.error().localizedDescription().c_str());
        return 1;
    }
    const auto tracks = (*reader)->asset()->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) {
        std::fprintf(stderr, "no video track\n");
        return 1;
    }
    // Only the first video track is carried over; sound and further tracks are left out.
    const auto track = tracks.front();
    const auto output = AssetReaderTrackOutput::make(track, ReaderOutputSettings{PixelFormat::BGRA32});
    (*reader)->addOutput(output);
    auto writer = AssetWriter::make(Url::fileURLWithPath(argv[2]), FileType::QuickTimeMovie);
    if (!writer) {
        std::fprintf(stderr, "%s\n", writer.error().localizedDescription().c_str());
        return 1;
    }
    const auto input = AssetWriterInput::make(
        MediaType::Video,
        VideoOutputSettings{codec, track->naturalSize().width, track->naturalSize().height});
    // The encoded size is the track's natural one, so a movie filmed upright needs its transform
    // carried along to be shown the same way round.
    input->setTransform(track->preferredTransform());
    input->setExpectsMediaDataInRealTime(true);
    (*writer)->addInput(input);
    // The output and the input are added before this start. The writer goes first, and if it fails
    // the reader is not started at all.
    if (!(*writer)->startWriting() || !(*reader)->startReading()) {
        std::fprintf(stderr, "cannot start\n");
        return 1;
    }
    (*writer)->startSessionAtSourceTime(Time::zero());
    // Set by the handler of finishWriting and polled by the run loop on the main thread, hence
    // atomic.
    std::atomic<bool> done = false;
    const AssetWriterPtr& shared = *writer;
    input->requestMediaDataWhenReady(DispatchQueue::make("videoWriterInputQueue"), [&] {
        // Feeds the writer until it has no room, then returns; a later call goes on from the
        // reader's position. An empty buffer ends the track.
        while (input->isReadyForMoreMediaData()) {
            auto buffer = output->copyNextSampleBuffer();
            if (!buffer) {
                input->markAsFinished();
                shared->finishWriting([&] { done = true; });
                return;
            }
            input->appendSampleBuffer(buffer);
        }
    });
    MainRunLoop::runUntil([&] { return done.load(); }, std::chrono::hours(1));
    // Also catches the hour running out, when the loop above ends without done being set.
    if (shared->status() != AssetWriter::Status::Completed) {
        std::fprintf(stderr, "writing failed: %s\n",
                     shared->error() ? shared->error()->localizedDescription().c_str() : "unknown");
        return 1;
    }
    return 0;
}
