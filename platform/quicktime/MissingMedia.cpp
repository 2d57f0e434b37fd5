#include "platform/quicktime/MissingMedia.h"

#include <algorithm>
#include <memory>

#include "platform/base/ByteReader.h"
#include "platform/quicktime/Movie.h"
#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

namespace {

// Where the file's top-level boxes say it ends: past its last byte when the last box (the media
// data, in a movie whose header comes first) was cut short. A header cut short ends the walk.
std::uint64_t declaredEnd(const ByteSource& file) {
    std::uint64_t offset = 0;
    while (offset < file.size()) {
        std::uint8_t bytes[16] = {};
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(16, file.size() - offset));
        if (!file.read(offset, bytes, length)) {
            return file.size();
        }
        ByteReader reader(bytes, length);
        auto header = readStatedBoxHeader(reader);
        if (!header || header->size < header->headerSize) {
            return file.size();
        }
        if (header->size > file.size() - offset) {
            return offset + header->size;
        }
        offset += header->size;
    }
    return file.size();
}

// The file as long as its boxes declare it. Reading past its real end fails as any read past the
// end does; the movie reader only reads the file type and the movie header, which lie in front.
class DeclaredLengthSource : public ByteSource {
public:
    DeclaredLengthSource(std::shared_ptr<const ByteSource> file, std::uint64_t size)
        : m_file(std::move(file)), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    Status read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const override {
        return m_file->read(offset, into, size);
    }
    std::uint64_t bytesRead() const override { return m_file->bytesRead(); }

private:
    std::shared_ptr<const ByteSource> m_file;
    std::uint64_t m_size;
};

bool carriesPicturesOrSound(const Track& track) {
    return track.handlerType == fourCC("vide") || track.handlerType == fourCC("soun");
}

}  // namespace

Result<std::optional<MissingMedia>> missingMedia(const std::string& path, const ReaderLimits& limits) {
    auto file = openFileSource(path);
    if (!file) {
        return file.error();
    }
    const std::uint64_t realSize = (*file)->size();
    const std::uint64_t declaredSize = declaredEnd(**file);
    auto movie = Movie::openSource(std::make_shared<DeclaredLengthSource>(*file, declaredSize), limits);
    if (!movie) {
        return movie.error();
    }
    MissingMedia missing;
    missing.declaredSeconds = movie->durationSeconds();
    bool lost = false;
    for (const Track& track : movie->tracks()) {
        if (!carriesPicturesOrSound(track) || track.mediaTimescale == 0) {
            continue;
        }
        auto samples = movie->samples(track);
        if (!samples) {
            return samples.error();
        }
        std::optional<std::int64_t> lostFrom;
        for (const SampleInfo& sample : *samples) {
            if (sample.offset > realSize || sample.size > realSize - sample.offset) {
                lostFrom = std::min(lostFrom.value_or(sample.presentationTime), sample.presentationTime);
            }
        }
        if (lostFrom) {
            lost = true;
            const double present = std::max(0.0, static_cast<double>(*lostFrom) / track.mediaTimescale);
            missing.missingSeconds = std::max(missing.missingSeconds, missing.declaredSeconds - present);
        }
    }
    if (!lost) {
        return std::optional<MissingMedia>();
    }
    return std::optional<MissingMedia>(missing);
}

}  // namespace korvane::quicktime
