// Writes the template movie of the wallpaper path, resources/metadata.mov, with our own writer.
// The wallpaper conversion copies every timed metadata track of this movie into each Live Photo
// movie it writes, and retimes the motion to this movie's duration, so its content is chosen with
// care:
//
// - Duration 550/600 s (0.9167 s), timescale 600. This is also the length the conversion falls
//   back to when the template's duration is unusable, so both cases play alike; a lock-screen
//   wallpaper plays its motion once, briefly, and a clip well under a second keeps it a gesture.
// - One timed metadata track ('mebx', key table "mdta/com.apple.quicktime.still-image-time", int8),
//   with one sample at 275/600 s, the middle of the motion, where the conversion takes its still;
//   10/600 s long (one frame at 60 fps). Its value is -1, as in camera files; the time of the sample,
//   not its value, marks the still frame. The sample sits behind an empty edit, as in camera files.
//   It describes (cdsc) the video track.
// - A short video track: 55 black frames at 60 fps, 108 × 192 (the wallpaper's 9:16), H.264. It is
//   never copied; it makes the template a movie that players, ffprobe and our own asset reader open
//   like any other, and gives the movie its duration.
// - No audio and no movie-level metadata: the conversion writes its own content identifier.
//
// The movie is written straight through the container writer, so that its creation time can be
// pinned: SOURCE_DATE_EPOCH (the reproducible-builds convention, seconds since 1970), when set,
// is that time, and tools/make-template-movie sets it so that the file comes out byte for byte the
// same each time. Without it the file carries the time it was made.
//
//   korvane_make_template OUTPUT.mov
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/media/VideoEncoder.h"
#include "platform/quicktime/MovieWriter.h"
#include "platform/quicktime/PairingMetadata.h"
#include "tools/MovieToolSupport.h"

namespace korvane {
namespace {

constexpr std::int32_t kTimescale = 600;
constexpr int kFrames = 55;
constexpr std::int64_t kFrameTicks = 10;  // 60 fps at 600
constexpr int kWidth = 108;
constexpr int kHeight = 192;

int fail(const std::string& what) {
    std::fprintf(stderr, "korvane_make_template: %s\n", what.c_str());
    return 1;
}

MetadataItem stillImageTimeMarker() {
    MetadataItem item = makeStillImageTimeItem();
    item.value = std::int64_t{-1};
    return item;
}

Result<PixelBufferPtr> blackPicture() {
    auto picture = PixelBuffer::create(kWidth, kHeight, PixelFormat::BGRA32);
    if (!picture) {
        return picture.error();
    }
    PixelBuffer& buffer = **picture;
    for (int y = 0; y < buffer.height(); ++y) {
        std::uint8_t* row = buffer.row(y);
        for (int x = 0; x < buffer.width(); ++x) {
            // Opaque black in BGRA.
            std::fill(row + 4 * x, row + 4 * x + 3, std::uint8_t{0});
            row[4 * x + 3] = 255;
        }
    }
    return picture;
}

// The tracks in the order a capture has them: the video, then the timed metadata describing it.
struct Tracks {
    quicktime::TrackId video = 0;
    quicktime::TrackId metadata = 0;
};

Result<Tracks> addTracks(quicktime::MovieWriter& writer, const media_detail::VideoEncoder& encoder) {
    quicktime::VideoTrackSettings video;
    video.codec = quicktime::VideoCodec::H264;
    video.decoderConfiguration = encoder.decoderConfiguration();
    video.width = encoder.codedWidth();
    video.height = encoder.codedHeight();
    video.presentationSize = Size{kWidth, kHeight};
    video.timescale = encoder.timescale();
    auto videoTrack = writer.addVideoTrack(video);
    if (!videoTrack) {
        return videoTrack.error();
    }
    auto format = MetadataFormatDescription::makeWithSpecifications({stillImageTimeSpecification()});
    if (!format) {
        return format.error();
    }
    auto metadataTrack = writer.addTimedMetadataTrack(*format, kTimescale);
    if (!metadataTrack) {
        return metadataTrack.error();
    }
    if (Status referenced = writer.addTrackReference(*metadataTrack, quicktime::fourCC("cdsc"), *videoTrack);
        !referenced) {
        return referenced.error();
    }
    return Tracks{*videoTrack, *metadataTrack};
}

Status writeFrames(quicktime::MovieWriter& writer, media_detail::VideoEncoder& encoder,
                   quicktime::TrackId track) {
    auto picture = blackPicture();
    if (!picture) {
        return picture.error();
    }
    std::vector<media_detail::EncodedPacket> packets;
    for (int n = 0; n < kFrames; ++n) {
        if (Status encoded = encoder.encode(**picture, Time::make(n * kFrameTicks, kTimescale), packets);
            !encoded) {
            return encoded;
        }
    }
    if (Status flushed = encoder.flush(packets); !flushed) {
        return flushed;
    }
    return tools::appendPackets(writer, track, packets);
}

int writeTemplate(const std::string& path) {
    auto options = tools::writerOptionsFromEnvironment();
    if (!options) {
        return fail(options.error().localizedDescription());
    }
    auto writer = quicktime::MovieWriter::create(path, quicktime::MovieFileType::QuickTime, *options);
    if (!writer) {
        return fail(writer.error().localizedDescription());
    }
    auto encoder =
        media_detail::VideoEncoder::open(media_detail::VideoCodecKind::H264, kWidth, kHeight, kTimescale);
    if (!encoder) {
        return fail(encoder.error().localizedDescription());
    }
    auto tracks = addTracks(**writer, **encoder);
    if (!tracks) {
        return fail(tracks.error().localizedDescription());
    }
    const Time middle = Time::make(kFrames * kFrameTicks / 2, kTimescale);
    const TimedMetadataGroup marker{{stillImageTimeMarker()},
                                    TimeRange::make(middle, Time::make(kFrameTicks, kTimescale))};
    if (Status appended = (*writer)->appendTimedMetadataGroup(tracks->metadata, marker); !appended) {
        return fail("cannot add the still-image-time sample: " + appended.error().localizedDescription());
    }
    if (Status written = writeFrames(**writer, **encoder, tracks->video); !written) {
        return fail(written.error().localizedDescription());
    }
    if (Status finished = (*writer)->finish(); !finished) {
        return fail(finished.error().localizedDescription());
    }
    return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korvane_make_template OUTPUT.mov\n", stderr);
        return 2;
    }
    return korvane::writeTemplate(argv[1]);
}
