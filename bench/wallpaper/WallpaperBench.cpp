// Runs one wallpaper conversion of a video through the handler the CLI and the screens use, and
// prints when each stage started and when the result came, in seconds from the start:
//   stage duration 0.000
//   ...
//   done 31.250 ok
//   progress 212 reports, longest wait 0.412 s after 0.460
// bench/wallpaper.sh runs it beside an ffmpeg baseline.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "assembly/LivePhotoManagerV2.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/FileSystem.h"

int main(int argc, char** argv) {
    using namespace korvane;
    if (argc != 2) {
        std::fputs("usage: korvane_bench_wallpaper VIDEO\n", stderr);
        return 2;
    }
    FileSystem::shared().createDirectoriesIfNeeded();
    FileSystem::shared().deleteAllFiles();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::mutex mutex;
    std::vector<std::pair<LivePhotoUtil::Stage, double>> stages;
    bool done = false;
    bool ok = false;
    std::vector<std::pair<double, double>> progressTimes;  // (seconds, fraction); main queue only
    LivePhotoManagerV2 manager(
        [&](LivePhotoUtil::Stage stage) {
            std::lock_guard lock(mutex);
            stages.emplace_back(stage, elapsed());
        },
        [&](double fraction) { progressTimes.emplace_back(elapsed(), fraction); });
    manager.makeLivePhoto(
        Url::fileURLWithPath(argv[1]), [](double) {},
        [&](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
            DispatchQueue::main()->async([&, success = livePhoto && resources] {
                ok = success;
                done = true;
            });
        });
    MainRunLoop::runUntil([&] { return done; }, std::chrono::hours(1));
    const double total = elapsed();
    std::lock_guard lock(mutex);
    for (const auto& [stage, at] : stages) {
        std::printf("stage %s %.3f\n", LivePhotoUtil::stageName(stage), at);
    }
    std::printf("done %.3f %s\n", total, ok ? "ok" : "failed");
    // The longest time the progress stood still, and where it stood.
    double previous = 0;
    double previousFraction = 0;
    double longestWait = 0;
    double stoodAt = 0;
    for (const auto& [at, fraction] : progressTimes) {
        if (at - previous > longestWait) {
            longestWait = at - previous;
            stoodAt = previousFraction;
        }
        previous = at;
        previousFraction = fraction;
    }
    std::printf("progress %zu reports, longest wait %.3f s after %.3f\n", progressTimes.size(), longestWait,
                stoodAt);
    return ok ? 0 : 1;
}
