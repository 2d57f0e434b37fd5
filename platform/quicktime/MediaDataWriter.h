// The media data of a movie being written: the file type box and the mdat header go first, then
// every sample as it arrives, gathered per track into chunks, and at the end the mdat header is
// patched to the size it came to. platform/quicktime, writer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/FileDescriptor.h"
#include "platform/quicktime/WriterTrack.h"

namespace korvane::quicktime {

// Writes are positioned at the end of what has been written. The first write error sticks: every
// later call returns it.
class MediaDataWriter {
public:
    MediaDataWriter() = default;
    explicit MediaDataWriter(FileDescriptor file) : m_file(std::move(file)) {}

    // The file type box, then an 8-byte 'wide' box and the mdat header that finish() patches.
    Status begin(const std::vector<std::uint8_t>& fileTypeBox);
    // Joins a sample to its track's pending chunk, writing the chunk first when the sample would
    // make it span more than half a second or hold more than 1 MiB; a larger sample is a chunk of
    // its own, written straight from `data`.
    Status addSample(TrackState& track, const std::uint8_t* data, std::size_t size, std::int64_t decodeTime);
    // Writes the track's pending chunk, if it has one.
    Status flushChunk(TrackState& track);
    // Appends bytes after the media data (the movie box, when it goes last).
    Status append(const std::uint8_t* data, std::size_t size);
    // Patches the mdat header to the media data's size; past 4 GiB the 'wide' box becomes the
    // header's 64-bit size field.
    Status finish();

    FileDescriptor& file() { return m_file; }
    std::uint64_t mediaStart() const { return m_headerOffset; }  // where the 'wide' box starts
    std::uint64_t end() const { return m_offset; }
    const Status& failure() const { return m_failure; }

private:
    FileDescriptor m_file;
    std::uint64_t m_headerOffset = 0;
    std::uint64_t m_offset = 0;
    Status m_failure;
};

}  // namespace korvane::quicktime
