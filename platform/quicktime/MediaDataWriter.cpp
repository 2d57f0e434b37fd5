/*
 * Writes a movie's media data front to back, knowing its size only at the end. addSample gathers
 * samples in the track's pending buffer, and flushChunk notes where the chunk starts and sends its
 * bytes through append, which moves m_offset. Tracks with pending samples need a last flushChunk
 * before finish, and finish must run before anything is appended behind the media data, because it
 * takes m_offset as the end of mdat.
 */
#include "platform/quicktime/MediaDataWriter.h"

#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

namespace {

constexpr std::uint64_t kMaxChunkBytes = 1 << 20;

}  // namespace

Status MediaDataWriter::begin(const std::vector<std::uint8_t>& fileTypeBox) {
    std::vector<std::uint8_t> head = fileTypeBox;
    ByteWriter w(head);
    m_headerOffset = head.size();
    w.endBox(w.beginBox(fourCC("wide")));
    w.u32(0);  // mdat size, patched by finish()
    w.fourcc(fourCC("mdat"));
    return append(head.data(), head.size());
}

Status MediaDataWriter::append(const std::uint8_t* data, std::size_t size) {
    if (!m_failure) {
        return m_failure;
    }
    if (Status written = m_file.writeFullyAt(m_offset, data, size); !written) {
        m_failure = ioError(written.error());
        return m_failure;
    }
    m_offset += size;
    return {};
}

Status MediaDataWriter::flushChunk(TrackState& t) {
    if (t.pendingSamples == 0) {
        return {};
    }
    // Recorded before the append, which moves m_offset past the chunk.
    t.chunks.push_back(ChunkRecord{m_offset, t.pendingSamples});
    Status s = append(t.pending.data(), t.pending.size());
    t.pending.clear();
    t.pendingSamples = 0;
    return s;
}

// A track's chunk closes when it would span more than half a second or a megabyte, so the tracks'
// chunks alternate in time without holding more than that per track.
Status MediaDataWriter::addSample(TrackState& t, const std::uint8_t* data, std::size_t size,
                                  std::int64_t decodeTime) {
    // With a timescale of 600 the limit is 300 units: after a start at 0, the sample at 300 opens
    // a new chunk.
    const bool spanFull = t.pendingSamples > 0 && decodeTime - t.pendingStart >= t.timescale / 2;
    if (spanFull || t.pending.size() + size > kMaxChunkBytes) {
        if (Status s = flushChunk(t); !s) {
            return s;
        }
    }
    if (size > kMaxChunkBytes) {
        t.chunks.push_back(ChunkRecord{m_offset, 1});
        return append(data, size);
    }
    if (t.pendingSamples == 0) {
        t.pendingStart = decodeTime;
    }
    t.pending.insert(t.pending.end(), data, data + size);
    ++t.pendingSamples;
    return {};
}

Status MediaDataWriter::finish() {
    if (!m_failure) {
        return m_failure;
    }
    // Counts mdat's own 8-byte header but not the 'wide' box: with m_headerOffset 24 and 1000
    // bytes of samples the end is 1040, and 1040 - 32 = 1008.
    const std::uint64_t mdatSize = m_offset - (m_headerOffset + 8);
    std::vector<std::uint8_t> header;
    ByteWriter w(header);
    if (mdatSize > k32BitLimit) {
        w.u32(1);
        w.fourcc(fourCC("mdat"));
        // The box now starts 8 bytes earlier, where 'wide' was.
        w.u64(mdatSize + 8);
    } else {
        w.u32(8);
        w.fourcc(fourCC("wide"));
        w.u32(mdatSize);
        w.fourcc(fourCC("mdat"));
    }
    if (Status written = m_file.writeFullyAt(m_headerOffset, header.data(), header.size()); !written) {
        return ioError(written.error());
    }
    return {};
}

}  // namespace korvane::quicktime
