// What the movie generators under tools/ share: the writer options that pin a movie's creation
// time for reproducible output, and handing the encoder's packets to the container writer.
// tools/ only; header-only, as each generator is a single-file program.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/VideoEncoder.h"
#include "platform/quicktime/MovieWriter.h"

namespace korvane::tools {

// SOURCE_DATE_EPOCH (the reproducible-builds convention, seconds since 1970), when set, becomes
// the movie's creation time, so the file comes out byte for byte the same each time; without it
// the movie carries the time it was made. An Error when it holds anything but a number.
inline Result<quicktime::MovieWriter::Options> writerOptionsFromEnvironment() {
    quicktime::MovieWriter::Options options;
    const char* pinned = std::getenv("SOURCE_DATE_EPOCH");
    if (pinned == nullptr || *pinned == '\0') {
        return options;
    }
    char* end = nullptr;
    const long long seconds = std::strtoll(pinned, &end, 10);
    if (*end != '\0') {
        return Error(kPosixErrorDomain, EINVAL,
                     std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + pinned);
    }
    options.creationTime = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    return options;
}

// Appends coded pictures, in the decode order the encoder gave them, as samples of `track`.
inline Status appendPackets(quicktime::MovieWriter& writer, quicktime::TrackId track,
                            const std::vector<media_detail::EncodedPacket>& packets) {
    for (const auto& packet : packets) {
        quicktime::SampleInput sample;
        sample.data = packet.data.data();
        sample.size = packet.data.size();
        sample.presentationTime = packet.presentationTime;
        sample.decodeTime = packet.decodeTime;
        sample.duration = packet.duration;
        sample.sync = packet.isSync;
        if (Status appended = writer.appendSample(track, sample); !appended) {
            return appended;
        }
    }
    return {};
}

}  // namespace korvane::tools
