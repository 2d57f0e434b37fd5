// How much of a movie its file holds: a copy or download that stopped leaves a movie whose header
// is whole but whose media data runs past the end of the file, so its last samples are gone (or
// half there). Reads the header only. platform/quicktime, movie model.
#pragma once

#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/quicktime/BoxReader.h"

namespace korvane::quicktime {

struct MissingMedia {
    double declaredSeconds = 0;  // the movie's length as its header states it
    double missingSeconds = 0;   // from the earliest lost sample of its pictures or sound to that end
};

// What the file at `path` lacks of its pictures and sound, measured on the track that loses the
// most; nothing when every sample lies in the file. Fails when the movie cannot be read, or when
// a track's sample table is inconsistent (kQuickTimeErrorMalformed) or beyond `limits`.
Result<std::optional<MissingMedia>> missingMedia(const std::string& path, const ReaderLimits& limits = {});

}  // namespace korvane::quicktime
