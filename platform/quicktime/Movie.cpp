#include "platform/quicktime/Movie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "platform/base/ByteReader.h"

namespace korvane::quicktime {

namespace {

Error quickTimeError(int code, const std::string& message) {
    return Error(kQuickTimeErrorDomain, code, message);
}
Error malformed(const std::string& message) {
    return quickTimeError(kQuickTimeErrorMalformed, message);
}
Error limit(const std::string& message) {
    return quickTimeError(kQuickTimeErrorLimit, message);
}

class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return m_size; }
    std::uint64_t bytesRead() const override { return m_bytesRead.load(); }

    Status read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const override {
        if (offset > m_size || size > m_size - offset) {
            return quickTimeError(kQuickTimeErrorIO, "read past the end of the file");
        }
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::pread(m_fd, into + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return posixError(errno, "reading the movie");
            }
            if (n == 0) {
                return quickTimeError(kQuickTimeErrorIO, "the file ended early");
            }
            done += static_cast<std::size_t>(n);
        }
        m_bytesRead += size;
        return {};
    }

private:
    int m_fd;
    std::uint64_t m_size;
    mutable std::atomic<std::uint64_t> m_bytesRead{0};
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::uint64_t bytesRead() const override { return m_bytesRead.load(); }
    Status read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const override {
        if (offset > m_bytes.size() || size > m_bytes.size() - offset) {
            return quickTimeError(kQuickTimeErrorIO, "read past the end of the data");
        }
        if (size > 0) {
            std::memcpy(into, m_bytes.data() + offset, size);
        }
        m_bytesRead += size;
        return {};
    }

private:
    std::vector<std::uint8_t> m_bytes;
    mutable std::atomic<std::uint64_t> m_bytesRead{0};
};

AffineTransform readMatrix(ByteReader& r) {
    auto fixed = [&r]() { return static_cast<double>(r.s32()) / 65536.0; };
    AffineTransform t;
    t.a = fixed();
    t.b = fixed();
    r.skip(4);  // u, 2.30
    t.c = fixed();
    t.d = fixed();
    r.skip(4);  // v
    t.tx = fixed();
    t.ty = fixed();
    r.skip(4);  // w
    return t;
}

bool isKnownTopLevelType(FourCC type) {
    static const FourCC kTypes[] = {fourCC("ftyp"), fourCC("moov"), fourCC("mdat"), fourCC("wide"),
                                    fourCC("free"), fourCC("skip"), fourCC("pnot"), fourCC("uuid"),
                                    fourCC("meta"), fourCC("pdin"), fourCC("moof"), fourCC("mfra"),
                                    fourCC("styp"), fourCC("sidx"), fourCC("junk")};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// The string of an hdlr name: a counted string (QuickTime) when the first byte is the length of
// what follows, NUL-terminated text (ISO) otherwise.
std::string handlerName(ByteReader& r) {
    const std::uint8_t* bytes = r.current();
    const std::size_t size = r.remaining();
    if (size == 0) {
        return {};
    }
    const std::size_t counted = bytes[0];
    if (counted + 1 == size || (counted + 1 < size && bytes[counted + 1] == 0)) {
        return std::string(reinterpret_cast<const char*>(bytes + 1), counted);
    }
    const void* nul = std::memchr(bytes, 0, size);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes) : size;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

// Parses moov out of memory, within the limits. Every table is checked against the bytes its box
// holds before anything is allocated, so a lying count cannot make the reader allocate more than
// the file's size.
class MovieParser {
public:
    MovieParser(Movie& movie, const ReaderLimits& limits) : m_movie(movie), m_limits(limits) {}

    using ChildHandler = std::function<Status(FourCC type, ByteReader& body)>;

    // Walks the child boxes of a container body.
    Status forEachChild(ByteReader& r, const ChildHandler& handler) {
        if (++m_depth > m_limits.maxDepth) {
            --m_depth;
            return limit("boxes nest deeper than " + std::to_string(m_limits.maxDepth) + " levels");
        }
        Status status = walkChildren(r, handler);
        --m_depth;
        return status;
    }

    Status walkChildren(ByteReader& r, const ChildHandler& handler) {
        while (r.remaining() >= 8) {
            const std::size_t start = r.position();
            std::uint64_t size = r.u32();
            const FourCC type = r.fourcc();
            std::size_t header = 8;
            if (size == 1) {
                size = r.u64();
                header = 16;
                if (!r.ok()) {
                    return malformed("box '" + fourCCString(type) + "' is cut short");
                }
            } else if (size == 0) {
                size = r.size() - start;
            }
            if (size < header) {
                return malformed("box '" + fourCCString(type) + "' declares size " + std::to_string(size) +
                                 ", smaller than its header");
            }
            if (size - header > r.remaining()) {
                return malformed("box '" + fourCCString(type) + "' overruns its parent");
            }
            ByteReader body = r.sub(static_cast<std::size_t>(size - header));
            if (Status status = handler(type, body); !status) {
                return status;
            }
        }
        return {};
    }

    // Counts an allocation of `count` elements of `elementSize` bytes, each needing `bytesEach`
    // bytes of the box, against the limits and the box's own size.
    Status reserveTable(const char* table, std::uint64_t count, std::size_t bytesEach,
                        std::size_t elementSize, const ByteReader& r) {
        if (bytesEach > 0 && count > r.remaining() / bytesEach) {
            return malformed(std::string(table) + " claims " + std::to_string(count) +
                             " entries but holds fewer");
        }
        if (count > m_limits.maxEntriesPerTable) {
            return limit(std::string(table) + " claims " + std::to_string(count) + " entries");
        }
        return reserveBytes(table, count * elementSize);
    }

    Status reserveBytes(const char* what, std::uint64_t bytes) {
        if (bytes > m_limits.maxTotalAllocation - std::min(m_allocated, m_limits.maxTotalAllocation)) {
            return limit(std::string(what) + " would take the movie past its allocation limit");
        }
        m_allocated += bytes;
        return {};
    }

    Status parseMoov(ByteReader& moov) {
        return forEachChild(moov, [this](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("mvhd")) {
                return parseMvhd(body);
            }
            if (type == fourCC("trak")) {
                return parseTrak(body);
            }
            if (type == fourCC("meta")) {
                return parseMeta(body, m_movie.m_metadata);
            }
            if (type == fourCC("udta")) {
                return parseUdta(body);
            }
            return {};
        });
    }

private:
    Status parseMvhd(ByteReader& r) {
        const std::uint8_t version = r.u8();
        r.skip(3);
        MovieHeader& h = m_movie.m_header;
        const int width = version == 1 ? 8 : 4;
        h.creationTime = r.uint(width);
        h.modificationTime = r.uint(width);
        h.timescale = r.u32();
        h.duration = r.uint(width);
        r.skip(4 + 2 + 10);  // rate, volume, reserved
        h.matrix = readMatrix(r);
        r.skip(24);
        h.nextTrackId = r.u32();
        return r.ok() ? Status{} : malformed("mvhd is cut short");
    }

    Status parseTrak(ByteReader& r) {
        Track track;
        std::vector<std::vector<std::uint8_t>> rawEntries;
        Status status = forEachChild(r, [&](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("tkhd")) {
                return parseTkhd(body, track);
            }
            if (type == fourCC("edts")) {
                return forEachChild(body, [&](FourCC inner, ByteReader& elst) -> Status {
                    return inner == fourCC("elst") ? parseElst(elst, track) : Status{};
                });
            }
            if (type == fourCC("tref")) {
                return parseTref(body, track);
            }
            if (type == fourCC("mdia")) {
                return parseMdia(body, track, rawEntries);
            }
            return {};
        });
        if (!status) {
            return status;
        }
        for (auto& raw : rawEntries) {
            track.sampleEntries.push_back(interpretSampleEntry(std::move(raw), track.handlerType));
        }
        m_movie.m_tracks.push_back(std::move(track));
        return {};
    }

    Status parseTkhd(ByteReader& r, Track& track) {
        const std::uint8_t version = r.u8();
        track.flags = r.u24();
        const int width = version == 1 ? 8 : 4;
        r.skip(static_cast<std::size_t>(2 * width));
        track.trackId = r.u32();
        r.skip(4);
        track.duration = r.uint(width);
        r.skip(8);
        track.layer = r.s16();
        track.alternateGroup = r.s16();
        track.volume = static_cast<double>(r.s16()) / 256.0;
        r.skip(2);
        track.transform = readMatrix(r);
        track.width = static_cast<double>(r.u32()) / 65536.0;
        track.height = static_cast<double>(r.u32()) / 65536.0;
        return r.ok() ? Status{} : malformed("tkhd is cut short");
    }

    Status parseElst(ByteReader& r, Track& track) {
        const std::uint8_t version = r.u8();
        r.skip(3);
        const std::uint32_t count = r.u32();
        const std::size_t entrySize = version == 1 ? 20 : 12;
        if (Status s = reserveTable("elst", count, entrySize, sizeof(EditListEntry), r); !s) {
            return s;
        }
        track.editList.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            EditListEntry entry;
            if (version == 1) {
                entry.segmentDuration = r.u64();
                entry.mediaTime = r.s64();
            } else {
                entry.segmentDuration = r.u32();
                entry.mediaTime = r.s32();
            }
            entry.mediaRate = static_cast<double>(r.s32()) / 65536.0;
            track.editList.push_back(entry);
        }
        return r.ok() ? Status{} : malformed("elst is cut short");
    }

    Status parseTref(ByteReader& r, Track& track) {
        return forEachChild(r, [&](FourCC type, ByteReader& body) -> Status {
            if (Status s = reserveTable("tref", body.remaining() / 4, 4, 4, body); !s) {
                return s;
            }
            TrackReference reference{type, {}};
            while (body.remaining() >= 4) {
                reference.trackIds.push_back(body.u32());
            }
            track.references.push_back(std::move(reference));
            return {};
        });
    }

    Status parseMdia(ByteReader& r, Track& track, std::vector<std::vector<std::uint8_t>>& rawEntries) {
        return forEachChild(r, [&](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("mdhd")) {
                return parseMdhd(body, track);
            }
            if (type == fourCC("hdlr")) {
                body.skip(8);
                track.handlerType = body.fourcc();
                body.skip(12);
                track.handlerName = handlerName(body);
                return body.ok() ? Status{} : malformed("hdlr is cut short");
            }
            if (type == fourCC("minf")) {
                return parseMinf(body, track, rawEntries);
            }
            return {};
        });
    }

    Status parseMdhd(ByteReader& r, Track& track) {
        const std::uint8_t version = r.u8();
        r.skip(3);
        const int width = version == 1 ? 8 : 4;
        r.skip(static_cast<std::size_t>(2 * width));
        track.mediaTimescale = r.u32();
        track.mediaDuration = r.uint(width);
        track.language = r.u16();
        return r.ok() ? Status{} : malformed("mdhd is cut short");
    }

    Status parseMinf(ByteReader& r, Track& track, std::vector<std::vector<std::uint8_t>>& rawEntries) {
        return forEachChild(r, [&](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("vmhd") || type == fourCC("smhd") || type == fourCC("gmhd") ||
                type == fourCC("nmhd") || type == fourCC("sthd") || type == fourCC("hmhd")) {
                track.mediaHeaderType = type;
                return {};
            }
            if (type == fourCC("stbl")) {
                return parseStbl(body, track, rawEntries);
            }
            return {};
        });
    }

    Status parseStbl(ByteReader& r, Track& track, std::vector<std::vector<std::uint8_t>>& rawEntries) {
        SampleTable& t = track.sampleTable;
        return forEachChild(r, [&](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("stsd")) {
                return parseStsd(body, rawEntries);
            }
            if (type == fourCC("stts")) {
                return parsePairs("stts", body, t.timeToSample);
            }
            if (type == fourCC("ctts")) {
                return parsePairs("ctts", body, t.compositionOffsets);
            }
            if (type == fourCC("stss")) {
                t.hasSyncSamples = true;
                return parseU32Table("stss", body, t.syncSamples);
            }
            if (type == fourCC("stsc")) {
                return parseStsc(body, t);
            }
            if (type == fourCC("stsz")) {
                return parseStsz(body, t);
            }
            if (type == fourCC("stz2")) {
                return parseStz2(body, t);
            }
            if (type == fourCC("stco") || type == fourCC("co64")) {
                return parseChunkOffsets(body, t, type == fourCC("co64"));
            }
            return {};
        });
    }

    Status parseStsd(ByteReader& r, std::vector<std::vector<std::uint8_t>>& rawEntries) {
        r.skip(4);
        const std::uint32_t count = r.u32();
        if (Status s = reserveTable("stsd", count, 8, sizeof(SampleEntry), r); !s) {
            return s;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* start = r.current();
            const std::uint32_t size = r.u32();
            if (!r.ok() || size < 8 || size - 4 > r.remaining()) {
                return malformed("stsd entry overruns the sample description box");
            }
            r.skip(size - 4);
            if (Status s = reserveBytes("stsd entry", size); !s) {
                return s;
            }
            rawEntries.emplace_back(start, start + size);
        }
        return r.ok() ? Status{} : malformed("stsd is cut short");
    }

    template <typename Second>
    Status parsePairs(const char* name, ByteReader& r, std::vector<std::pair<std::uint32_t, Second>>& out) {
        r.skip(4);
        const std::uint32_t count = r.u32();
        if (Status s = reserveTable(name, count, 8, sizeof(out[0]), r); !s) {
            return s;
        }
        out.clear();
        out.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t first = r.u32();
            out.emplace_back(first, static_cast<Second>(r.u32()));
        }
        return r.ok() ? Status{} : malformed(std::string(name) + " is cut short");
    }

    Status parseU32Table(const char* name, ByteReader& r, std::vector<std::uint32_t>& out) {
        r.skip(4);
        const std::uint32_t count = r.u32();
        if (Status s = reserveTable(name, count, 4, 4, r); !s) {
            return s;
        }
        out.clear();
        out.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            out.push_back(r.u32());
        }
        return r.ok() ? Status{} : malformed(std::string(name) + " is cut short");
    }

    Status parseStsc(ByteReader& r, SampleTable& t) {
        r.skip(4);
        const std::uint32_t count = r.u32();
        if (Status s = reserveTable("stsc", count, 12, sizeof(SampleToChunkEntry), r); !s) {
            return s;
        }
        t.sampleToChunk.clear();
        t.sampleToChunk.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            SampleToChunkEntry entry;
            entry.firstChunk = r.u32();
            entry.samplesPerChunk = r.u32();
            entry.sampleDescriptionIndex = r.u32();
            t.sampleToChunk.push_back(entry);
        }
        return r.ok() ? Status{} : malformed("stsc is cut short");
    }

    Status parseStsz(ByteReader& r, SampleTable& t) {
        r.skip(4);
        t.constantSampleSize = r.u32();
        t.sampleCount = r.u32();
        if (!r.ok()) {
            return malformed("stsz is cut short");
        }
        if (t.sampleCount > m_limits.maxEntriesPerTable) {
            return limit("stsz claims " + std::to_string(t.sampleCount) + " samples");
        }
        if (t.constantSampleSize != 0) {
            return {};
        }
        std::vector<std::uint32_t> sizes;
        ByteReader counted(r.data(), r.size());
        counted.skip(4);  // parseU32Table reads the count at offset 4 of its body
        if (Status s = parseU32Table("stsz", counted, sizes); !s) {
            return s;
        }
        t.sampleSizes = std::move(sizes);
        return {};
    }

    Status parseStz2(ByteReader& r, SampleTable& t) {
        r.skip(4 + 3);
        const std::uint8_t fieldSize = r.u8();
        const std::uint32_t count = r.u32();
        if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16) {
            return malformed("stz2 field size " + std::to_string(fieldSize));
        }
        const std::uint64_t bytesNeeded = (static_cast<std::uint64_t>(count) * fieldSize + 7) / 8;
        if (Status s = reserveTable("stz2", count, 0, 4, r); !s) {
            return s;
        }
        if (bytesNeeded > r.remaining()) {
            return malformed("stz2 claims more samples than it holds");
        }
        t.constantSampleSize = 0;
        t.sampleCount = count;
        t.sampleSizes.clear();
        t.sampleSizes.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (fieldSize == 4) {
                const std::uint8_t byte = r.current()[i / 2];
                t.sampleSizes.push_back(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
            } else {
                t.sampleSizes.push_back(static_cast<std::uint32_t>(r.uint(fieldSize / 8)));
            }
        }
        return r.ok() ? Status{} : malformed("stz2 is cut short");
    }

    Status parseChunkOffsets(ByteReader& r, SampleTable& t, bool wide) {
        r.skip(4);
        const std::uint32_t count = r.u32();
        if (Status s = reserveTable(wide ? "co64" : "stco", count, wide ? 8 : 4, 8, r); !s) {
            return s;
        }
        t.chunkOffsets64 = wide;
        t.chunkOffsets.clear();
        t.chunkOffsets.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            t.chunkOffsets.push_back(wide ? r.u64() : r.u32());
        }
        return r.ok() ? Status{} : malformed("chunk offset table is cut short");
    }

    // Fills in what we understand of a sample entry; an entry we cannot read stays raw bytes only.
    SampleEntry interpretSampleEntry(std::vector<std::uint8_t> bytes, FourCC handlerType) {
        SampleEntry entry;
        ByteReader r(bytes.data(), bytes.size());
        r.skip(4);
        entry.format = r.fourcc();
        r.skip(6);
        entry.dataReferenceIndex = r.u16();
        std::size_t childrenAt = 0;
        if (entry.format == fourCC("mebx")) {
            childrenAt = 16;
        } else if (handlerType == fourCC("vide") && bytes.size() >= 86) {
            ByteReader v(bytes.data() + 32, 4);
            entry.width = v.u16();
            entry.height = v.u16();
            childrenAt = 86;
        } else if (handlerType == fourCC("soun") && bytes.size() >= 36) {
            ByteReader s(bytes.data() + 16, bytes.size() - 16);
            const std::uint16_t version = s.u16();
            s.skip(6);
            entry.channelCount = s.u16();
            s.skip(6);
            entry.sampleRate = static_cast<double>(s.u32()) / 65536.0;
            childrenAt = version == 1 ? 52 : version == 2 ? 72 : 36;
            if (version == 2 && bytes.size() >= 72) {
                ByteReader v2(bytes.data() + 40, 12);
                entry.sampleRate = std::bit_cast<double>(v2.u64());
                entry.channelCount = static_cast<std::uint16_t>(v2.u32());
            }
        }
        if (childrenAt > 0 && childrenAt <= bytes.size()) {
            ByteReader children(bytes.data() + childrenAt, bytes.size() - childrenAt);
            findEntryChildren(children, entry);
        }
        entry.bytes = std::move(bytes);
        return entry;
    }

    void findEntryChildren(ByteReader& children, SampleEntry& entry) {
        // A child that fails to parse leaves the entry with what was found before it.
        (void)forEachChild(children, [&](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("avcC") || type == fourCC("hvcC") || type == fourCC("esds")) {
                if (entry.configurationType == 0) {
                    entry.configurationType = type;
                    entry.configuration.assign(body.data(), body.data() + body.size());
                }
                return {};
            }
            if (type == fourCC("wave")) {
                findEntryChildren(body, entry);
                return {};
            }
            if (type == fourCC("keys") && entry.format == fourCC("mebx")) {
                auto format = parseMebxKeys(body);
                if (format) {
                    entry.metadataFormat = std::move(*format);
                }
                return {};
            }
            return {};
        });
    }

    Result<MetadataFormatDescription> parseMebxKeys(ByteReader& r) {
        std::vector<MetadataKey> keys;
        Status status = forEachChild(r, [&](FourCC localId, ByteReader& keyBox) -> Status {
            MetadataKey key;
            key.localId = localId;
            Status inner = forEachChild(keyBox, [&](FourCC type, ByteReader& body) -> Status {
                if (type == fourCC("keyd")) {
                    key.keySpace = fourCCString(body.fourcc());
                    key.key = body.text(body.remaining());
                } else if (type == fourCC("dtyp")) {
                    key.dataTypeNamespace = body.u32();
                    if (key.dataTypeNamespace == 0) {
                        key.dataType = dataTypeForWellKnownCode(body.u32(), 0);
                    } else {
                        key.dataType = body.text(body.remaining());
                    }
                }
                return body.ok() ? Status{} : malformed("metadata key entry is cut short");
            });
            if (!inner) {
                return inner;
            }
            if (Status s = reserveBytes("mebx key", sizeof(MetadataKey) + key.key.size()); !s) {
                return s;
            }
            keys.push_back(std::move(key));
            return {};
        });
        if (!status) {
            return status.error();
        }
        return MetadataFormatDescription(std::move(keys));
    }

    // QuickTime `meta`: the child boxes follow the header directly, or after a version/flags
    // word (ISO full box). Bytes 4..7 spelling 'hdlr' tell the two apart.
    Status parseMeta(ByteReader& r, std::vector<MetadataItem>& items) {
        if (r.remaining() >= 8) {
            ByteReader peek(r.data() + 4, 4);
            if (peek.fourcc() != fourCC("hdlr")) {
                r.skip(4);
            }
        }
        FourCC handler = 0;
        std::vector<std::pair<std::string, std::string>> keys;  // (namespace, key), 1-based by position
        std::vector<MetadataItem> found;
        Status status = forEachChild(r, [&](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("hdlr")) {
                body.skip(8);
                handler = body.fourcc();
                return {};
            }
            if (type == fourCC("keys")) {
                return parseKeys(body, keys);
            }
            if (type == fourCC("ilst")) {
                return parseIlst(body, keys, found);
            }
            return {};
        });
        if (!status) {
            return status;
        }
        if (handler == fourCC("mdta")) {
            items.insert(items.end(), found.begin(), found.end());
        }
        return {};
    }

    Status parseKeys(ByteReader& r, std::vector<std::pair<std::string, std::string>>& keys) {
        r.skip(4);
        const std::uint32_t count = r.u32();
        if (Status s = reserveTable("keys", count, 8, sizeof(keys[0]), r); !s) {
            return s;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t size = r.u32();
            const FourCC space = r.fourcc();
            if (!r.ok() || size < 8 || size - 8 > r.remaining()) {
                return malformed("keys entry overruns the keys box");
            }
            if (Status s = reserveBytes("keys entry", size); !s) {
                return s;
            }
            keys.emplace_back(fourCCString(space), r.text(size - 8));
        }
        return {};
    }

    Status parseIlst(ByteReader& r, const std::vector<std::pair<std::string, std::string>>& keys,
                     std::vector<MetadataItem>& items) {
        return forEachChild(r, [&](FourCC index, ByteReader& item) -> Status {
            if (index == 0 || index > keys.size()) {
                return {};
            }
            const std::string& space = keys[index - 1].first;
            const std::string& key = keys[index - 1].second;
            return forEachChild(item, [&](FourCC type, ByteReader& data) -> Status {
                if (type != fourCC("data")) {
                    return {};
                }
                const std::uint32_t indicator = data.u32();
                const std::uint16_t country = data.u16();
                const std::uint16_t language = data.u16();
                if (!data.ok()) {
                    return malformed("data atom is cut short");
                }
                if (Status s = reserveBytes("metadata value", data.remaining() + sizeof(MetadataItem)); !s) {
                    return s;
                }
                items.push_back(makeItem(key, space, indicator, data, country, language));
                return {};
            });
        });
    }

    static MetadataItem makeItem(const std::string& key, const std::string& space, std::uint32_t indicator,
                                 ByteReader& data, std::uint16_t country, std::uint16_t language) {
        const bool wellKnown = (indicator >> 24) == 0;
        std::string dataType = wellKnown ? dataTypeForWellKnownCode(indicator & 0xFFFFFF, data.remaining())
                                         : kMetadataDataTypeRawData;
        auto value = decodeMetadataValue(data.current(), data.remaining(), dataType);
        if (!value) {
            dataType = kMetadataDataTypeRawData;
            value =
                MetadataValue(std::vector<std::uint8_t>(data.current(), data.current() + data.remaining()));
        }
        return MetadataItem{key, space, std::move(*value), dataType, country, language};
    }

    Status parseUdta(ByteReader& r) {
        return forEachChild(r, [&](FourCC type, ByteReader& body) -> Status {
            if (type == fourCC("meta")) {
                return parseMeta(body, m_movie.m_metadata);
            }
            if (Status s = reserveBytes("udta item", body.remaining() + sizeof(MetadataItem)); !s) {
                return s;
            }
            m_movie.m_userData.push_back(userDataItem(type, body));
            return {};
        });
    }

    // '©xxx' items hold counted international text ([u16 length][u16 language][text]...); the
    // first string is the value. Other items keep their bytes.
    static MetadataItem userDataItem(FourCC type, ByteReader& body) {
        MetadataItem item;
        item.key = fourCCString(type);
        item.keySpace = kMetadataKeySpaceQuickTimeUserData;
        if ((type >> 24) == 0xA9 && body.remaining() >= 4) {
            ByteReader text(body.data(), body.size());
            const std::uint16_t length = text.u16();
            item.language = text.u16();
            if (length <= text.remaining()) {
                item.value = text.text(length);
                item.dataType = kMetadataDataTypeUTF8;
                item.key = "\xC2\xA9" + item.key.substr(4);  // 0xA9 shown as the © sign it stands for
                return item;
            }
        }
        item.value = std::vector<std::uint8_t>(body.data(), body.data() + body.size());
        item.dataType = kMetadataDataTypeRawData;
        return item;
    }

    Movie& m_movie;
    const ReaderLimits& m_limits;
    int m_depth = 0;
    std::uint64_t m_allocated = 0;
};

namespace {

struct TopLevelHeader {
    FourCC type = 0;
    std::uint64_t size = 0;
    std::uint64_t headerSize = 8;
};

Result<TopLevelHeader> readTopLevelHeader(const ByteSource& source, std::uint64_t offset) {
    const std::uint64_t fileSize = source.size();
    if (fileSize - offset < 8) {
        return malformed("the file ends inside a box header at offset " + std::to_string(offset));
    }
    std::uint8_t bytes[16] = {};
    if (Status s = source.read(offset, bytes, 8); !s) {
        return s.error();
    }
    ByteReader r(bytes, sizeof bytes);
    TopLevelHeader header;
    header.size = r.u32();
    header.type = r.fourcc();
    if (header.size == 1) {
        if (fileSize - offset < 16) {
            return malformed("the file ends inside a box header at offset " + std::to_string(offset));
        }
        if (Status s = source.read(offset + 8, bytes + 8, 8); !s) {
            return s.error();
        }
        header.size = r.u64();
        header.headerSize = 16;
    } else if (header.size == 0) {
        header.size = fileSize - offset;
    }
    if (header.size < header.headerSize) {
        return malformed("box '" + fourCCString(header.type) + "' at offset " + std::to_string(offset) +
                         " declares size " + std::to_string(header.size) + ", smaller than its header");
    }
    if (header.size > fileSize - offset) {
        return malformed("box '" + fourCCString(header.type) + "' at offset " + std::to_string(offset) +
                         " runs past the end of the file (truncated?)");
    }
    return header;
}

Status parseFileType(const std::vector<std::uint8_t>& body, FileType& fileType) {
    ByteReader r(body.data(), body.size());
    fileType.majorBrand = r.fourcc();
    fileType.minorVersion = r.u32();
    while (r.remaining() >= 4) {
        fileType.compatibleBrands.push_back(r.fourcc());
    }
    return r.ok() ? Status{} : malformed("ftyp is cut short");
}

}  // namespace

Result<Movie> Movie::open(const std::string& path, const ReaderLimits& limits) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error error = posixError(errno, "cannot open " + path);
        return Error(kQuickTimeErrorDomain, kQuickTimeErrorIO, error.localizedDescription());
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return quickTimeError(kQuickTimeErrorIO, path + " is not a regular file");
    }
    return openSource(std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(info.st_size)), limits);
}

Result<Movie> Movie::openBytes(std::vector<std::uint8_t> bytes, const ReaderLimits& limits) {
    return openSource(std::make_shared<MemorySource>(std::move(bytes)), limits);
}

Result<Movie> Movie::openSource(std::shared_ptr<const ByteSource> source, const ReaderLimits& limits) {
    Movie movie;
    movie.m_source = std::move(source);
    movie.m_limits = limits;
    const ByteSource& src = *movie.m_source;
    if (src.size() == 0) {
        return quickTimeError(kQuickTimeErrorNotAMovie, "the file is empty");
    }
    std::vector<std::uint8_t> moov;
    bool sawMoov = false;
    for (std::uint64_t offset = 0; offset < src.size();) {
        auto header = readTopLevelHeader(src, offset);
        if (!header) {
            return offset == 0 ? quickTimeError(kQuickTimeErrorNotAMovie, "not a QuickTime or MPEG-4 file")
                               : header.error();
        }
        if (offset == 0 && !isKnownTopLevelType(header->type)) {
            return quickTimeError(kQuickTimeErrorNotAMovie, "not a QuickTime or MPEG-4 file");
        }
        movie.m_topLevelBoxes.push_back(TopLevelBox{header->type, offset, header->size});
        const std::uint64_t bodySize = header->size - header->headerSize;
        const bool wanted = header->type == fourCC("ftyp") || (header->type == fourCC("moov") && !sawMoov);
        if (wanted) {
            if (bodySize > limits.maxBoxSize) {
                return limit("box '" + fourCCString(header->type) + "' of " + std::to_string(bodySize) +
                             " bytes exceeds the reader's limit");
            }
            std::vector<std::uint8_t> body(static_cast<std::size_t>(bodySize));
            if (Status s = src.read(offset + header->headerSize, body.data(), body.size()); !s) {
                return s.error();
            }
            if (header->type == fourCC("ftyp")) {
                if (Status s = parseFileType(body, movie.m_fileType); !s) {
                    return s.error();
                }
            } else {
                moov = std::move(body);
                sawMoov = true;
            }
        }
        offset += header->size;
    }
    if (!sawMoov) {
        return quickTimeError(kQuickTimeErrorNotAMovie, "the file has no movie box (moov)");
    }
    MovieParser parser(movie, limits);
    ByteReader reader(moov.data(), moov.size());
    if (Status s = parser.parseMoov(reader); !s) {
        return s.error();
    }
    return movie;
}

bool Movie::isQuickTime() const {
    const FourCC qt = fourCC("qt  ");
    return m_fileType.majorBrand == qt ||
           std::find(m_fileType.compatibleBrands.begin(), m_fileType.compatibleBrands.end(), qt) !=
               m_fileType.compatibleBrands.end();
}

const Track* Movie::trackWithId(std::uint32_t trackId) const {
    for (const auto& track : m_tracks) {
        if (track.trackId == trackId) {
            return &track;
        }
    }
    return nullptr;
}

const Track* Movie::firstTrackWithHandler(FourCC handlerType) const {
    for (const auto& track : m_tracks) {
        if (track.handlerType == handlerType) {
            return &track;
        }
    }
    return nullptr;
}

double Movie::durationSeconds() const {
    return m_header.timescale == 0 ? 0.0 : static_cast<double>(m_header.duration) / m_header.timescale;
}

std::uint64_t Movie::fileSize() const {
    return m_source ? m_source->size() : 0;
}
std::uint64_t Movie::bytesRead() const {
    return m_source ? m_source->bytesRead() : 0;
}

namespace {

__extension__ typedef unsigned __int128 WideTicks;  // exact products of 64-bit durations and timescales

// Times read from a file are summed only through this: a result past 64 bits means the file lies,
// and wrapping it (or, for signed values, undefined behaviour) would hand on a plausible-looking time.
std::optional<std::int64_t> addTicks(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

std::string trackName(const Track& track) {
    return "track " + std::to_string(track.trackId);
}

// An empty edit's duration, in movie ticks, as media ticks (truncated, as the edit it precedes
// starts on a media tick).
Result<std::int64_t> emptyEditTicks(const Track& track, const EditListEntry& edit,
                                    std::uint32_t movieTimescale) {
    if (movieTimescale == 0) {
        return malformed(trackName(track) + " has an empty edit but the movie header gives no timescale");
    }
    const WideTicks ticks =
        static_cast<WideTicks>(edit.segmentDuration) * track.mediaTimescale / movieTimescale;
    if (ticks > static_cast<WideTicks>(std::numeric_limits<std::int64_t>::max())) {
        return malformed(trackName(track) + " has an empty edit of " + std::to_string(edit.segmentDuration) +
                         " ticks, too long to place its samples");
    }
    return static_cast<std::int64_t>(ticks);
}

}  // namespace

Result<std::int64_t> Track::presentationOffset(std::uint32_t movieTimescale) const {
    std::int64_t empty = 0;
    for (const auto& edit : editList) {
        if (edit.mediaTime == -1) {
            auto ticks = emptyEditTicks(*this, edit, movieTimescale);
            if (!ticks) {
                return ticks.error();
            }
            auto sum = addTicks(empty, *ticks);
            if (!sum) {
                return malformed(trackName(*this) + " has empty edits that add up past 64 bits");
            }
            empty = *sum;
            continue;
        }
        if (edit.mediaTime < 0) {
            return malformed(trackName(*this) + " has an edit starting at media time " +
                             std::to_string(edit.mediaTime) + "; only -1 (an empty edit) may be negative");
        }
        // mediaTime >= 0 here, so the difference cannot go below INT64_MIN + 1.
        return empty - edit.mediaTime;
    }
    return empty;
}

namespace {

// Sizes, offsets and sample descriptions, chunk by chunk.
Status placeSamples(const Track& track, std::uint64_t fileSize, std::vector<SampleInfo>& samples) {
    const SampleTable& t = track.sampleTable;
    const std::size_t count = samples.size();
    std::size_t index = 0;
    for (std::size_t run = 0; run < t.sampleToChunk.size() && index < count; ++run) {
        const SampleToChunkEntry& entry = t.sampleToChunk[run];
        const std::uint64_t firstChunk = entry.firstChunk;
        const std::uint64_t endChunk = run + 1 < t.sampleToChunk.size() ? t.sampleToChunk[run + 1].firstChunk
                                                                        : t.chunkOffsets.size() + 1;
        if (firstChunk == 0 || endChunk <= firstChunk || endChunk > t.chunkOffsets.size() + 1) {
            return malformed("stsc runs are out of order or point past the chunk table");
        }
        for (std::uint64_t chunk = firstChunk; chunk < endChunk && index < count; ++chunk) {
            std::uint64_t offset = t.chunkOffsets[chunk - 1];
            for (std::uint32_t k = 0; k < entry.samplesPerChunk && index < count; ++k, ++index) {
                SampleInfo& s = samples[index];
                s.size = t.constantSampleSize != 0 ? t.constantSampleSize : t.sampleSizes[index];
                s.offset = offset;
                s.sampleDescriptionIndex = entry.sampleDescriptionIndex;
                if (offset > fileSize || s.size > fileSize - offset) {
                    return malformed("sample " + std::to_string(index + 1) + " of " + trackName(track) +
                                     " lies beyond the end of the file");
                }
                offset += s.size;
            }
        }
    }
    if (index < count) {
        return malformed("the chunks of " + trackName(track) + " hold fewer samples than stsz");
    }
    return {};
}

// Decode times and durations from stts, composition times from ctts.
Status timeSamples(const Track& track, std::vector<SampleInfo>& samples) {
    const SampleTable& t = track.sampleTable;
    const std::size_t count = samples.size();
    std::size_t index = 0;
    std::int64_t time = 0;
    for (const auto& [runCount, delta] : t.timeToSample) {
        for (std::uint32_t k = 0; k < runCount && index < count; ++k, ++index) {
            samples[index].decodeTime = time;
            samples[index].duration = delta;
            auto next = addTicks(time, delta);
            if (!next) {
                return malformed("the sample durations of " + trackName(track) + " add up past 64 bits");
            }
            time = *next;
        }
    }
    if (index < count) {
        return malformed("stts covers fewer samples than stsz");
    }
    index = 0;
    for (const auto& [runCount, offset] : t.compositionOffsets) {
        for (std::uint32_t k = 0; k < runCount && index < count; ++k, ++index) {
            auto composition = addTicks(samples[index].decodeTime, offset);
            if (!composition) {
                return malformed("a composition offset of " + trackName(track) +
                                 " moves a sample past 64 bits");
            }
            samples[index].compositionTime = *composition;
        }
    }
    for (; index < count; ++index) {
        samples[index].compositionTime = samples[index].decodeTime;
    }
    return {};
}

void markSyncSamples(const SampleTable& t, std::vector<SampleInfo>& samples) {
    if (!t.hasSyncSamples) {
        return;
    }
    for (auto& s : samples) {
        s.sync = false;
    }
    for (std::uint32_t number : t.syncSamples) {
        if (number >= 1 && number <= samples.size()) {
            samples[number - 1].sync = true;
        }
    }
}

// Moves the media times onto the movie timeline by the edit list's shift.
Status presentSamples(const Track& track, std::uint32_t movieTimescale, std::vector<SampleInfo>& samples) {
    auto shift = track.presentationOffset(movieTimescale);
    if (!shift) {
        return shift.error();
    }
    for (auto& s : samples) {
        auto presentation = addTicks(s.compositionTime, *shift);
        auto presentationDecode = addTicks(s.decodeTime, *shift);
        if (!presentation || !presentationDecode) {
            return malformed("the edit list of " + trackName(track) + " moves its samples past 64 bits");
        }
        s.presentationTime = *presentation;
        s.presentationDecodeTime = *presentationDecode;
    }
    return {};
}

}  // namespace

Result<std::vector<SampleInfo>> Movie::samples(const Track& track) const {
    const SampleTable& t = track.sampleTable;
    const std::uint64_t count = t.sampleCount;
    if (count == 0) {
        return std::vector<SampleInfo>{};
    }
    if (count > m_limits.maxEntriesPerTable || count * sizeof(SampleInfo) > m_limits.maxTotalAllocation) {
        return limit(trackName(track) + " claims " + std::to_string(count) + " samples");
    }
    if (track.mediaTimescale == 0) {
        return malformed(trackName(track) + " has samples but a media timescale of 0");
    }
    if (t.constantSampleSize == 0 && t.sampleSizes.size() != count) {
        return malformed("stsz holds " + std::to_string(t.sampleSizes.size()) + " sizes for " +
                         std::to_string(count) + " samples");
    }
    if (t.sampleToChunk.empty() || t.chunkOffsets.empty()) {
        return malformed(trackName(track) + " has samples but no chunks");
    }
    std::vector<SampleInfo> samples(static_cast<std::size_t>(count));
    if (Status s = placeSamples(track, fileSize(), samples); !s) {
        return s.error();
    }
    if (Status s = timeSamples(track, samples); !s) {
        return s.error();
    }
    markSyncSamples(t, samples);
    if (Status s = presentSamples(track, m_header.timescale, samples); !s) {
        return s.error();
    }
    return samples;
}

Result<std::vector<std::uint8_t>> Movie::readSample(const SampleInfo& sample) const {
    if (sample.size > m_limits.maxSampleSize) {
        return limit("sample of " + std::to_string(sample.size) + " bytes exceeds the reader's limit");
    }
    std::vector<std::uint8_t> bytes(sample.size);
    if (Status s = m_source->read(sample.offset, bytes.data(), bytes.size()); !s) {
        return s.error();
    }
    return bytes;
}

Result<std::vector<TimedMetadataGroup>> Movie::timedMetadataGroups(const Track& track) const {
    if (track.mediaTimescale > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return quickTimeError(kQuickTimeErrorUnsupported, trackName(track) + " has a media timescale of " +
                                                              std::to_string(track.mediaTimescale) +
                                                              ", beyond what a time can carry");
    }
    auto all = samples(track);
    if (!all) {
        return all.error();
    }
    std::vector<TimedMetadataGroup> groups;
    for (const auto& sample : *all) {
        const std::size_t entryIndex = sample.sampleDescriptionIndex;
        if (entryIndex == 0 || entryIndex > track.sampleEntries.size() ||
            !track.sampleEntries[entryIndex - 1].metadataFormat) {
            return quickTimeError(kQuickTimeErrorUnsupported, "track " + std::to_string(track.trackId) +
                                                                  " is not a boxed-metadata (mebx) track");
        }
        auto bytes = readSample(sample);
        if (!bytes) {
            return bytes.error();
        }
        auto items =
            track.sampleEntries[entryIndex - 1].metadataFormat->decodeSample(bytes->data(), bytes->size());
        if (!items) {
            return items.error();
        }
        if (items->empty()) {
            continue;
        }
        const auto timescale = static_cast<std::int32_t>(track.mediaTimescale);
        groups.push_back(TimedMetadataGroup{std::move(*items),
                                            TimeRange::make(Time::make(sample.presentationTime, timescale),
                                                            Time::make(sample.duration, timescale))});
    }
    return groups;
}

}  // namespace korvane::quicktime
