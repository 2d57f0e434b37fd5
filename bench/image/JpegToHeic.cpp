// Decodes a JPEG to a bitmap and encodes it as HEIC, as the still tagger does with a grabbed
// frame: bench_jpeg_to_heic in.jpg out.heic [quality 0..1]. Prints the decode and encode times.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/base/FileManager.h"
#include "platform/image/Image.h"

int main(int argc, char** argv) {
    using namespace korvane;
    using Clock = std::chrono::steady_clock;
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_jpeg_to_heic in.jpg out.heic [quality]\n");
        return 2;
    }
    const double quality = argc > 3 ? std::atof(argv[3]) : Image::kDefaultHeicQuality;
    const auto start = Clock::now();
    auto image = Image::fromFile(Url::fileURLWithPath(argv[1]));
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().localizedDescription().c_str());
        return 1;
    }
    const auto decoded = Clock::now();
    auto heic = image->heicRepresentation(quality);
    if (!heic) {
        std::fprintf(stderr, "%s\n", heic.error().localizedDescription().c_str());
        return 1;
    }
    if (Status written = FileManager::writeAtomically(Url::fileURLWithPath(argv[2]), *heic); !written) {
        std::fprintf(stderr, "%s\n", written.error().localizedDescription().c_str());
        return 1;
    }
    const auto done = Clock::now();
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::printf("decode %.3f s, encode %.3f s, %d x %d\n", seconds(start, decoded), seconds(decoded, done),
                image->pixelWidth(), image->pixelHeight());
    return 0;
}
