/*
 * Builds a movie box whose chunk offsets allow for its own size, then writes a new file with that
 * box ahead of the media data. settledMovieBox comes first: its result is the moov that
 * writeFastStartFile inserts, and the shift it settled on is the distance the media data moves.
 * Every failed read, write or flush ends the copy with an error.
 */
#include "platform/quicktime/FastStart.h"

#include <algorithm>
#include <string>

#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

namespace {

constexpr std::size_t kCopyBytes = 1 << 20;

Status writeAt(const FileDescriptor& file, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    if (Status written = file.writeFullyAt(offset, data, size); !written) {
        return ioError(written.error());
    }
    return {};
}

// Reads exactly `size` bytes at `offset` of the file being written; anything less is an error.
Status readBack(const FileDescriptor& file, std::uint8_t* into, std::size_t size, std::uint64_t offset,
                const char* what) {
    auto n = file.readFullyAt(offset, into, size);
    if (!n || *n != size) {
        return quickTimeError(kQuickTimeErrorIO, std::string("cannot read back the ") + what);
    }
    return {};
}

}  // namespace

std::vector<std::uint8_t> settledMovieBox(
    const std::function<std::vector<std::uint8_t>(std::uint64_t shift)>& build) {
    std::vector<std::uint8_t> moov;
    // The first pass assumes no shift, the next ones the size of the last box. If build(0) gives
    // 1000 bytes, build(1000) gives 1400 because offsets widened, and build(1400) gives 1400
    // again, the third pass settles it.
    for (int pass = 0; pass < 4; ++pass) {
        const std::uint64_t shift = moov.size();
        moov = build(shift);
        if (moov.size() == shift) {
            break;
        }
    }
    return moov;
}

Status writeFastStartFile(const FileDescriptor& from, std::uint64_t mediaStart, std::uint64_t end,
                          const std::vector<std::uint8_t>& moov, FileDescriptor& to) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(mediaStart));
    if (Status s = readBack(from, buffer.data(), buffer.size(), 0, "file type box"); !s) {
        return s;
    }
    if (Status s = writeAt(to, buffer.data(), buffer.size(), 0); !s) {
        return s;
    }
    if (Status s = writeAt(to, moov.data(), moov.size(), mediaStart); !s) {
        return s;
    }
    buffer.resize(kCopyBytes);
    for (std::uint64_t at = mediaStart; at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
        if (Status s = readBack(from, buffer.data(), n, at, "media data"); !s) {
            return s;
        }
        // Each byte moves up by exactly moov.size(). The two files must be different, or the box
        // just written would have overwritten media data not yet read.
        if (Status s = writeAt(to, buffer.data(), n, at + moov.size()); !s) {
            return s;
        }
        at += n;
    }
    if (!to.sync() || !to.close()) {
        return quickTimeError(kQuickTimeErrorIO, "cannot flush the movie");
    }
    return {};
}

}  // namespace korvane::quicktime
