// What kind of media a file holds, told from its leading bytes and never from its name: the one
// place that knows the magic bytes and brands, for the image codecs, the movie readers and the
// command line alike. platform/base: bytes only, no decoder.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Url.h"

namespace korvane {

enum class MediaKind {
    jpeg,
    png,
    heif,                 // an ISO base media file with a HEIF brand: HEIC, AVIF, image sequences
    quickTimeMovie,       // QuickTime or MPEG-4 (ISO base media without a HEIF brand)
    otherVideoContainer,  // Matroska/WebM, AVI, MPEG program or transport stream, FLV, Ogg, ASF
    directory,
    empty,
    unknown,
};

// How many leading bytes sniffMediaKind looks at; fewer are fine for a shorter file.
inline constexpr std::size_t kMediaSniffLength = 512;

// The kind `leadingBytes` (the start of a file, up to kMediaSniffLength bytes) shows; empty for
// no bytes, never directory. Pure; any thread.
MediaKind sniffMediaKind(std::string_view leadingBytes);

// The kind of the file or folder at `url`; an Error (with errno's reason) when it cannot be read.
// Reads at most kMediaSniffLength bytes. Any thread.
Result<MediaKind> sniffMediaKind(const Url& url);

}  // namespace korvane
