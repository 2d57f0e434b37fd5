/*
 * Builds a tiny movie through MovieWriter with bytes, times and metadata known beforehand, so a
 * test can compare them with what a reader returns. writeSmallMovie adds the video track, then a
 * metadata track that refers to it, sets the movie metadata, appends the metadata group and the
 * frames, and finishes. A failing step returns its error at once, and finish is then not reached.
 */
#include "tests/platform/quicktime/MovieFixtures.h"

#include "platform/quicktime/MovieWriter.h"
#include "platform/quicktime/PairingMetadata.h"

namespace korvane::quicktime::fixtures {

std::vector<std::uint8_t> avcRecord() {
    return {0x01, 0x64, 0x00, 0x0d, 0xff, 0xe1, 0x00, 0x04, 0x67, 0x64, 0x00,
            0x0d, 0x01, 0x00, 0x02, 0x68, 0xee, 0xfd, 0xf8, 0xf8, 0x00};
}

// Frames differ in length as well as content: index 2 gives 8 + 2 * 3 = 14 bytes, the last six of
// them 0xA2, with a length field of 10.
std::vector<std::uint8_t> framePayload(int index) {
    std::vector<std::uint8_t> payload = {0,
                                         0,
                                         0,
                                         4,
                                         static_cast<std::uint8_t>(index == 0 ? 0x65 : 0x41),
                                         0x88,
                                         static_cast<std::uint8_t>(index),
                                         0x10};
    payload.resize(payload.size() + static_cast<std::size_t>(index) * 3,
                   static_cast<std::uint8_t>(0xA0 + index));
    // The big-endian length in front does not count its own four bytes. Setting the low byte is
    // enough for indexes 0 to 83; at 84 the length would reach 256.
    payload[3] = static_cast<std::uint8_t>(payload.size() - 4);
    return payload;
}

Status writeSmallMovie(const std::string& path, bool fastStart) {
    auto created = MovieWriter::create(path, MovieFileType::QuickTime);
    if (!created) {
        return created.error();
    }
    MovieWriter& writer = **created;
    writer.setFastStart(fastStart);
    VideoTrackSettings video;
    video.decoderConfiguration = avcRecord();
    video.width = 320;
    video.height = 240;
    video.timescale = 600;
    video.transform = AffineTransform{0, 1, -1, 0, 240, 0};
    auto videoTrack = writer.addVideoTrack(video);
    auto format = MetadataFormatDescription::makeWithSpecifications({stillImageTimeSpecification()});
    if (!videoTrack || !format) {
        return videoTrack ? format.error() : videoTrack.error();
    }
    auto metaTrack = writer.addTimedMetadataTrack(*format, 600);
    if (!metaTrack) {
        return metaTrack.error();
    }
    if (Status s = writer.addTrackReference(*metaTrack, fourCC("cdsc"), *videoTrack); !s) {
        return s;
    }
    if (Status s = writer.setMetadata({makeContentIdentifierItem(kIdentifier)}); !s) {
        return s;
    }
    TimedMetadataGroup group{{makeStillImageTimeItem()},
                             TimeRange::make(Time::make(30, 600), Time::make(20, 600))};
    if (Status s = writer.appendTimedMetadataGroup(*metaTrack, group); !s) {
        return s;
    }
    // Samples go in by decode time, so the frame shown last, at 60, is appended second. Frame 0 is
    // the one sync sample.
    for (int i = 0; i < 4; ++i) {
        const auto payload = framePayload(i);
        SampleInput input;
        // input points into payload, which stays alive until the end of this pass, after
        // appendSample has returned.
        input.data = payload.data();
        input.size = payload.size();
        input.decodeTime = Time::make(kDecodeTimes[i], 600);
        input.presentationTime = Time::make(kPresentationTimes[i], 600);
        input.duration = Time::make(20, 600);
        input.sync = i == 0;
        if (Status s = writer.appendSample(*videoTrack, input); !s) {
            return s;
        }
    }
    return writer.finish();
}

}  // namespace korvane::quicktime::fixtures
