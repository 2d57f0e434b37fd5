// Runs one export session the way the video preparation does, for bench/export.sh:
//
//   korvane_bench_export window SOURCE DESTINATION START END   HighestQuality, MPEG-4, the time
//                                                               range START..END seconds
//   korvane_bench_export resize SOURCE DESTINATION WIDTH HEIGHT HighestQuality, QuickTime, optimized
//                                                               for network use, a video composition
//                                                               filling WIDTH × HEIGHT (1/60 s frames)
//   korvane_bench_export holds STILL SOURCE DESTINATION SLICES   a composition of SLICES 1/30 s slices
//                                                               of STILL, then SOURCE, exported
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/ExportSession.h"

using namespace korvane;

namespace {

Url fileURL(const char* path) {
    return Url::fileURLWithPath(path);
}

// Gives null when the asset has no video track, so callers must test the result before they use
// it.
AssetTrackPtr firstVideoTrack(const AssetPtr& asset) {
    const auto tracks = asset->tracksWithMediaType(MediaType::Video);
    return tracks.empty() ? nullptr : tracks.front();
}

// Scales the displayed picture to cover the render size and centres it.
AffineTransform fillTransform(const AssetTrackPtr& track, double width, double height) {
    const AffineTransform preferred = track->preferredTransform();
    // A preferred transform that turns the picture can move it off the origin and swap its sides,
    // so size and origin are taken from the transformed rectangle, not from the natural size.
    const Rect shown =
        preferred.apply(Rect::make(0, 0, track->naturalSize().width, track->naturalSize().height));
    const double w = std::abs(shown.size.width);
    const double h = std::abs(shown.size.height);
    // The larger ratio covers both sides and lets the other overflow. A 1920 × 1080 picture in a
    // 1080 × 1920 frame gives max(0.5625, 1.778) = 1.778.
    const double scale = std::max(width / w, height / h);
    // The order matters: turn, move the corner to the origin, scale about that origin, then
    // centre. In the example above the picture becomes about 3413 × 1920, so it shifts by about
    // -1167 across and 0 down, and the sides are cropped equally.
    return preferred.concat(AffineTransform::makeTranslation(-shown.origin.x, -shown.origin.y))
        .concat(AffineTransform::makeScale(scale, scale))
        .concat(AffineTransform::makeTranslation((width - w * scale) * 0.5, (height - h * scale) * 0.5));
}

ExportSessionPtr windowSession(char** argv) {
    auto session = ExportSession::make(Asset::make(fileURL(argv[2])), ExportPreset::HighestQuality);
    session->setOutputURL(fileURL(argv[3]));
    session->setOutputFileType(FileType::MPEG4);
    // The last argument is an end time, not a length: 2 and 5 select three seconds. Times are held
    // in 1/600 s units, so 1.5 becomes 900/600.
    session->setTimeRange(TimeRange::fromTimeToTime(Time::makeWithSeconds(std::atof(argv[4]), 600),
                                                    Time::makeWithSeconds(std::atof(argv[5]), 600)));
    return session;
}

ExportSessionPtr resizeSession(char** argv) {
    auto asset = Asset::make(fileURL(argv[2]));
    const auto track = firstVideoTrack(asset);
    if (!track) {
        return nullptr;
    }
    const double width = std::atof(argv[4]);
    const double height = std::atof(argv[5]);
    auto layer = MutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(
        track->trackID());
    // Set once at time zero, the transform holds for the whole movie. It already contains the
    // track's preferred transform, which a layer instruction does not add by itself.
    layer->setTransform(fillTransform(track, width, height), Time::zero());
    auto videoComposition = MutableVideoComposition::make();
    videoComposition->renderSize = Size{width, height};
    videoComposition->frameDuration = Time::make(1, 60);
    // The single instruction spans the whole asset, so no part of the timeline is left without
    // one.
    videoComposition->instructions.push_back({TimeRange::make(Time::zero(), asset->duration()), {layer}});
    auto session = ExportSession::make(asset, ExportPreset::HighestQuality);
    session->setOutputURL(fileURL(argv[3]));
    session->setOutputFileType(FileType::QuickTimeMovie);
    session->setShouldOptimizeForNetworkUse(true);
    session->setVideoComposition(videoComposition);
    return session;
}

// Builds the composition in one video track and returns null if either file has no video track or
// an insertion fails.
ExportSessionPtr holdsSession(char** argv) {
    const auto still = firstVideoTrack(Asset::make(fileURL(argv[2])));
    auto sourceAsset = Asset::make(fileURL(argv[3]));
    const auto source = firstVideoTrack(sourceAsset);
    if (!still || !source) {
        return nullptr;
    }
    auto composition = MutableComposition::make();
    auto track = composition->addMutableTrack(MediaType::Video, 0);
    // The source goes in first, at zero; the slices inserted before it then push it later.
    if (!track->insertTimeRange(TimeRange::make(Time::zero(), sourceAsset->duration()), source,
                                Time::zero())) {
        return nullptr;
    }
    const long slices = std::atol(argv[5]);
    // Slice i starts at i/30 s, right after the one before it, so 30 slices put one second of
    // still ahead of the source. Zero, or text that is not a number, adds none and exports the
    // source alone.
    for (long i = 0; i < slices; ++i) {
        if (!track->insertTimeRange(TimeRange::make(Time::zero(), Time::make(1, 30)), still,
                                    Time::make(i, 30))) {
            return nullptr;
        }
    }
    auto session = ExportSession::make(composition, ExportPreset::HighestQuality);
    session->setOutputURL(fileURL(argv[4]));
    session->setOutputFileType(FileType::MPEG4);
    return session;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    ExportSessionPtr session;
    // The exact argument count is what lets the session builders read argv[2] to argv[5]
    // unchecked.
    if (mode == "window" && argc == 6) {
        session = windowSession(argv);
    } else if (mode == "resize" && argc == 6) {
        session = resizeSession(argv);
    } else if (mode == "holds" && argc == 6) {
        session = holdsSession(argv);
    } else {
        std::fprintf(
            stderr,
            "usage: %s window|resize SOURCE DESTINATION A B, or holds STILL SOURCE DESTINATION SLICES\n",
            argv[0]);
        return 2;
    }
    if (!session) {
        std::fprintf(stderr, "cannot set up the export\n");
        return 1;
    }
    // Atomic because the completion may run on another thread while this one polls the flag.
    std::atomic<bool> done = false;
    session->exportAsynchronously([&] { done = true; });
    MainRunLoop::runUntil([&] { return done.load(); }, std::chrono::hours(1));
    // The completion takes no arguments and says only that the export ended, so the outcome is
    // read from the session. A wait that runs out before completion also ends here, as a failure.
    if (session->status() != ExportSession::Status::Completed) {
        std::fprintf(stderr, "export failed: %s\n",
                     session->error() ? session->error()->localizedDescription().c_str() : "no error");
        return 1;
    }
    return 0;
}
