// Joins photos into a movie the way `korvane photos` does (full-size image requests, then the
// photo sequence renderer at one second per photo) and moves the movie to OUTPUT. bench/photos.sh
// times it next to an ffmpeg image-sequence command making the same movie.
//
//   KORVANE_HOME=DIR korvane_bench_photos OUTPUT PHOTO...
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "generation/VideoManager.h"
#include "platform/photos/ImageManager.h"
#include "shell/FileSystem.h"

using namespace korvane;

namespace {

template <typename T>
class Once {
public:
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        m_ready.notify_all();
    }
    T get() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_value.has_value(); });
        return *m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: KORVANE_HOME=DIR %s OUTPUT PHOTO...\n", argv[0]);
        return 2;
    }
    std::vector<PhotoImage> images;
    for (int i = 2; i < argc; ++i) {
        Once<std::optional<PhotoImage>> loaded;
        ImageManager::defaultManager().requestImage(
            Url::fileURLWithPath(argv[i]), kImageManagerMaximumSize, ContentMode::AspectFit,
            {ImageRequestOptions::DeliveryMode::highQualityFormat},
            [&loaded](std::optional<PhotoImage> image, ImageRequestInfo) { loaded.set(std::move(image)); });
        auto image = loaded.get();
        if (!image) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        images.push_back(*image);
    }
    FileSystem::shared().createDirectoriesIfNeeded();
    Once<VideoManager::Result> rendered;
    VideoManager::shared().makeVideo(images, 1,
                                     [&rendered](VideoManager::Result result) { rendered.set(result); });
    const auto result = rendered.get();
    const Url* movie = std::get_if<Url>(&result);
    if (!movie) {
        std::fprintf(stderr, "the render failed\n");
        return 1;
    }
    if (std::rename(movie->path().c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
