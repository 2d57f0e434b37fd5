// Opening inputs with libavformat and converting their timestamps and side data into our types.
// Shared by assets, track outputs and image generators. platform/media (internal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/Time.h"

namespace korvane::media_detail {

// Pictures larger than this are refused by every decoder we open, the probing ones included: no
// phone shoots them (8K is a third of it), and a stream lying about its size would otherwise have
// FFmpeg allocate and clear hundreds of megabytes per picture.
inline constexpr std::int64_t kMaxDecodedPixels = 8192LL * 8192;

// An opened input with stream information read; an Error naming the file and FFmpeg's reason.
Result<ffmpeg::AVFormatContextPtr> openInput(const std::string& path);

// A timestamp of a stream as our Time: the stream's own timescale when its time base is 1/n,
// else microseconds. AV_NOPTS_VALUE gives an invalid time.
Time timeFromStream(std::int64_t timestamp, AVRational timeBase);
// The other way round, rounded to the nearest tick.
std::int64_t streamTimestamp(const Time& time, AVRational timeBase);

// The decode timestamp (stream time base) of a stream's next packet, read in decoding order, made
// to rise strictly after `previous` (the last one handed out, updated here; reset after a seek).
// Containers that store presentation times only (Matroska, WebM) leave the decode times of the
// first reordered pictures unknown, and FFmpeg's guesses for the rest may repeat, while a writer
// copying the samples needs them to rise: the unknown ones start the reorder delay's frames before
// the first picture's presentation and step by a frame, and a repeat moves up a tick.
// AV_NOPTS_VALUE when neither time is known and nothing came before.
std::int64_t risingDecodeTimestamp(std::optional<std::int64_t>& previous, std::int64_t dts, std::int64_t pts,
                                   std::int64_t duration, int reorderDelay);

// The stream's display matrix as a transform, with a translation that keeps the turned picture
// in the positive quadrant when the file left it out.
AffineTransform streamTransform(const AVStream* stream);

}  // namespace korvane::media_detail
