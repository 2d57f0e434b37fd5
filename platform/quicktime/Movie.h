// Reading QuickTime and MPEG-4 movies: the movie model (file type, movie header, tracks with their
// sample tables, sample descriptions, edit lists and references, movie metadata) taken from the box
// tree of `moov`, plus sample access that reads only the bytes asked for.
// platform/quicktime, container layer: own code, no FFmpeg.
//
//   auto movie = quicktime::Movie::open("clip.mov");
//   if (!movie) { report(movie.error()); return; }
//   for (const auto& track : movie->tracks()) { ... track.mediaTimescale ... }
//   auto id = readContentIdentifier(movie->metadata());
//   auto groups = movie->timedMetadataGroups(*movie->firstTrackWithHandler(quicktime::fourCC("meta")));
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/core/Geometry.h"
#include "platform/quicktime/BoxReader.h"
#include "platform/quicktime/ByteSource.h"
#include "platform/quicktime/FourCC.h"
#include "platform/quicktime/Metadata.h"
#include "platform/quicktime/QuickTimeError.h"
#include "platform/quicktime/SampleTable.h"
#include "platform/quicktime/TrackTiming.h"

namespace korvane::quicktime {

struct FileType {
    FourCC majorBrand = 0;
    std::uint32_t minorVersion = 0;
    std::vector<FourCC> compatibleBrands;
};

struct MovieHeader {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;  // movie timescale
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint32_t nextTrackId = 0;
    AffineTransform matrix;
};

struct TrackReference {
    FourCC type = 0;  // e.g. 'cdsc'
    std::vector<std::uint32_t> trackIds;
};

// One entry of `stsd`, kept byte for byte (header included) so it can be written back unchanged,
// plus the parts we understand.
struct SampleEntry {
    FourCC format = 0;  // 'avc1', 'hvc1', 'mp4a', 'mebx', ...
    std::vector<std::uint8_t> bytes;
    std::uint16_t dataReferenceIndex = 0;
    // Visual entries: coded size.
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Sound entries.
    std::uint16_t channelCount = 0;
    double sampleRate = 0;
    // The codec configuration box found among the children ('avcC', 'hvcC', 'esds'), body only.
    FourCC configurationType = 0;
    std::vector<std::uint8_t> configuration;
    // 'mebx' entries: the key table.
    std::optional<MetadataFormatDescription> metadataFormat;
};

struct Track {
    std::uint32_t trackId = 0;
    std::uint32_t flags = 0;     // tkhd flags: 0x1 enabled, 0x2 in movie
    std::uint64_t duration = 0;  // movie timescale
    AffineTransform transform;   // tkhd matrix
    double width = 0;            // tkhd presentation size, before the transform
    double height = 0;
    std::int16_t layer = 0;
    std::int16_t alternateGroup = 0;
    double volume = 0;
    std::uint32_t mediaTimescale = 0;
    std::uint64_t mediaDuration = 0;
    std::uint16_t language = 0;
    FourCC handlerType = 0;  // 'vide', 'soun', 'meta', ...
    std::string handlerName;
    FourCC mediaHeaderType = 0;  // 'vmhd', 'smhd', 'gmhd', 'nmhd'
    std::vector<SampleEntry> sampleEntries;
    std::vector<EditListEntry> editList;
    std::vector<TrackReference> references;
    SampleTable sampleTable;

    // The first media edit's shift, as used for SampleInfo::presentationTime (media timescale).
    // Fails (kQuickTimeErrorMalformed) on a media time below -1, an empty edit without a movie
    // timescale, or leading empty edits that do not fit in 64 bits of media ticks.
    Result<std::int64_t> presentationOffset(std::uint32_t movieTimescale) const;
};

// A box seen at the top level of the file (for `inspect`).
struct TopLevelBox {
    FourCC type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A parsed movie. Holds the byte source (shared, so copies are cheap and reads stay valid); the
// const reading calls are safe from any thread.
class Movie {
public:
    // Reads the top-level boxes and parses `moov`; `mdat` is never loaded. Fails with a
    // kQuickTimeErrorDomain error naming the cause (missing file, not a movie, malformed box, limit).
    static Result<Movie> open(const std::string& path, const ReaderLimits& limits = {});
    static Result<Movie> openBytes(std::vector<std::uint8_t> bytes, const ReaderLimits& limits = {});
    static Result<Movie> openSource(std::shared_ptr<const ByteSource> source,
                                    const ReaderLimits& limits = {});

    const FileType& fileType() const { return m_fileType; }
    bool isQuickTime() const;  // 'qt  ' major or compatible brand
    const MovieHeader& header() const { return m_header; }
    const std::vector<Track>& tracks() const { return m_tracks; }
    const Track* trackWithId(std::uint32_t trackId) const;
    const Track* firstTrackWithHandler(FourCC handlerType) const;
    // Movie-level "mdta" items: moov/meta (QuickTime or full-box form), then moov/udta/meta.
    const std::vector<MetadataItem>& metadata() const { return m_metadata; }
    // moov/udta items with four-character keys (key space "udta"): text items as text, others raw.
    const std::vector<MetadataItem>& userData() const { return m_userData; }
    const std::vector<TopLevelBox>& topLevelBoxes() const { return m_topLevelBoxes; }
    // Movie duration in seconds from mvhd.
    double durationSeconds() const;

    // Every sample of the track in decode order. Fails when the tables disagree (counts, chunk
    // runs, offsets beyond the file) or when the track's times cannot be computed: a media
    // timescale of 0, an edit list presentationOffset rejects, or decode, composition or
    // presentation times past 64 bits. Times are kept as read by open(); this is where they are
    // checked, so a hostile value fails the track that carries it and nothing else.
    Result<std::vector<SampleInfo>> samples(const Track& track) const;
    // The bytes of one sample, read from the file now.
    Result<std::vector<std::uint8_t>> readSample(const SampleInfo& sample) const;
    // Each sample of a 'mebx' track decoded into a group; the time range is the sample's
    // presentation time and duration in the media timescale. Empty (NULL) samples give no group.
    // Fails as samples() does, and on a media timescale beyond what Time carries (2^31 - 1).
    Result<std::vector<TimedMetadataGroup>> timedMetadataGroups(const Track& track) const;

    std::uint64_t fileSize() const;
    std::uint64_t bytesRead() const;

private:
    friend class MovieModelReader;
    std::shared_ptr<const ByteSource> m_source;
    ReaderLimits m_limits;
    FileType m_fileType;
    MovieHeader m_header;
    std::vector<Track> m_tracks;
    std::vector<MetadataItem> m_metadata;
    std::vector<MetadataItem> m_userData;
    std::vector<TopLevelBox> m_topLevelBoxes;
};

}  // namespace korvane::quicktime
