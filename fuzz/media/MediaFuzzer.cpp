// libFuzzer target: any bytes as a movie file, then everything the movie rewrites ask of it:
// tracks, compressed samples, a few decoded pictures and a generated image. Pictures larger than
// a phone's are skipped so a lying size shows up as an error, not as a slow run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/media/AssetReader.h"
#include "platform/media/ImageGenerator.h"

namespace {

std::string writeInput(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/korvane-media-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    return written ? path : std::string();
}

void readSome(const korvane::AssetPtr& asset, const korvane::AssetTrackPtr& track,
              std::optional<korvane::ReaderOutputSettings> settings) {
    auto reader = korvane::AssetReader::make(asset);
    if (!reader) {
        return;
    }
    const auto output = korvane::AssetReaderTrackOutput::make(track, settings);
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) {
        return;
    }
    for (int i = 0; i < 8; ++i) {
        auto buffer = output->copyNextSampleBuffer();
        if (!buffer) {
            return;
        }
        (void)buffer->timedMetadataGroup();
    }
    (*reader)->cancelReading();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    const std::string path = writeInput(data, size);
    if (path.empty()) {
        return 0;
    }
    const AssetPtr asset = Asset::make(Url::fileURLWithPath(path));
    if (asset->load()) {
        (void)asset->duration();
        (void)asset->metadataForFormat(kMetadataFormatQuickTimeMetadata);
        for (const auto& track : asset->tracks()) {
            readSome(asset, track, std::nullopt);
            const Size picture = track->naturalSize();
            if (track->mediaType() == MediaType::Video && picture.width * picture.height <= 2048.0 * 2048.0) {
                readSome(asset, track, ReaderOutputSettings{});
                const auto generator = ImageGenerator::make(asset);
                generator->setAppliesPreferredTrackTransform(true);
                generator->setMaximumSize({256, 256});
                (void)generator->copyCGImageAtTime(Time::make(1, 10), nullptr);
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
