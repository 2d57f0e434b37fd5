// Putting the movie box before the media data ("fast start"), so that a player can start before
// the whole file has arrived: the box is built until its size settles (its own size moves every
// chunk offset, and the move can turn 32-bit offsets into 64-bit ones), then the file is written
// again with the box between the file type and the media data. platform/quicktime, writer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/FileDescriptor.h"

namespace korvane::quicktime {

// The movie box built by `build`, given the bytes the box itself adds before the media data.
std::vector<std::uint8_t> settledMovieBox(
    const std::function<std::vector<std::uint8_t>(std::uint64_t shift)>& build);

// Writes into `to`: the first `mediaStart` bytes of `from` (the file type box), then `moov`, then
// `from`'s bytes from `mediaStart` to `end` (the media data), and flushes and closes it.
Status writeFastStartFile(const FileDescriptor& from, std::uint64_t mediaStart, std::uint64_t end,
                          const std::vector<std::uint8_t>& moov, FileDescriptor& to);

}  // namespace korvane::quicktime
