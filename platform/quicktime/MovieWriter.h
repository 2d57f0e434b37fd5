// Writing QuickTime ('qt  ') and MPEG-4 movies: tracks, samples streamed to `mdat` as they
// arrive, sample tables, edit lists, movie-level metadata and timed metadata ('mebx').
// platform/quicktime, container layer: own code, no FFmpeg.
//
// Usage:
//   auto writer = quicktime::MovieWriter::create("/out/clip.mov", quicktime::MovieFileType::QuickTime);
//   quicktime::VideoTrackSettings video;
//   video.codec = quicktime::VideoCodec::H264;
//   video.decoderConfiguration = extradata;        // avcC/hvcC record, or Annex B parameter sets
//   video.width = 1920; video.height = 1080; video.timescale = 600;
//   video.transform = preferredTransform;
//   auto videoTrack = (*writer)->addVideoTrack(video);
//   auto audioTrack = (*writer)->addPassthroughTrack(audioSettingsFromSource);
//   auto format = MetadataFormatDescription::makeWithSpecifications({stillImageTimeSpecification()});
//   auto metaTrack = (*writer)->addTimedMetadataTrack(*format, 600);
//   (*writer)->addTrackReference(*metaTrack, quicktime::fourCC("cdsc"), *videoTrack);
//   (*writer)->setMetadata({makeContentIdentifierItem(identifier)});
//   (*writer)->appendTimedMetadataGroup(*metaTrack, group);
//   (*writer)->appendSample(*videoTrack, sample);   // any tracks, any interleaving, any thread
//   Status done = (*writer)->finish();             // the file appears at its path only now
//
// Copying a source track unchanged (audio, or a template's timed metadata): addPassthroughTrack with
// the source's SampleEntry::bytes, handler type and media timescale, then appendSample with each
// sample's bytes at its SampleInfo::presentationTime / presentationDecodeTime, so that the source's
// edit list (leading empty edit, priming skip) is reproduced.
//
// The file is written under a temporary name beside the destination and renamed over it by
// finish(); a failed finish, cancel() or destroying an unfinished writer removes it. Sample bytes go
// to disk as they arrive (a track's pending chunk, at most about half a second or 1 MiB, is the only
// sample data held); only the sample tables stay in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/core/Geometry.h"
#include "platform/media/core/Time.h"
#include "platform/quicktime/FourCC.h"
#include "platform/quicktime/Metadata.h"

namespace korvane::quicktime {

enum class MovieFileType {
    QuickTime,  // ftyp 'qt  ', minor 0; QuickTime-style hdlr/gmhd boxes
    MPEG4,      // ftyp 'isom' with 'iso2', 'mp41'; ISO-style hdlr/nmhd boxes
};

enum class VideoCodec { H264, HEVC };

// Track identifier as written into tkhd (1-based, unique in the movie).
using TrackId = std::uint32_t;

struct VideoTrackSettings {
    VideoCodec codec = VideoCodec::H264;
    // The encoder's extradata: an AVCDecoderConfigurationRecord / HEVCDecoderConfigurationRecord,
    // or the parameter sets in Annex B form (start codes), which the writer turns into the record.
    // With Annex B parameter sets, samples given in Annex B form are converted to 4-byte NAL
    // lengths as they are written.
    std::vector<std::uint8_t> decoderConfiguration;
    int width = 0;  // coded size in pixels
    int height = 0;
    // tkhd presentation size before the transform; the coded size when left at 0.
    Size presentationSize;
    std::int32_t timescale = 600;  // media timescale
    AffineTransform transform;     // the track's preferred transform
};

// An AAC track ('mp4a' entry with its 'esds'), for sound encoded by the writer's caller.
struct AacTrackSettings {
    // The encoder's AudioSpecificConfig (ISO 14496-3), carried in the esds decoder-specific info.
    std::vector<std::uint8_t> audioSpecificConfig;
    int sampleRate = 0;  // also the media timescale, so every AAC frame lasts a whole number of ticks
    int channelCount = 0;
    std::uint32_t averageBitRate = 0;  // bits per second; 0 when unknown
    std::uint32_t maxBitRate = 0;
    std::uint32_t bufferSize = 0;  // largest frame in bytes; 0 when unknown
};

// Any track described by a ready-made sample entry, e.g. audio or metadata copied from a source.
struct PassthroughTrackSettings {
    FourCC handlerType = 0;                 // 'soun', 'vide', 'meta', ...
    std::vector<std::uint8_t> sampleEntry;  // one whole stsd entry, header included
    std::int32_t timescale = 0;
    Size presentationSize;  // visual tracks; 0 × 0 otherwise
    AffineTransform transform;
    std::int16_t alternateGroup = 0;
    std::string handlerName;  // "" picks the usual name for the handler type
};

// One sample of a track. Times are on the movie timeline (the session starts at zero); the writer
// converts them to the track's timescale, rounding half away from zero.
struct SampleInput {
    const std::uint8_t* data = nullptr;  // borrowed for the call; written to disk before it returns
    std::size_t size = 0;
    Time presentationTime;
    Time decodeTime;  // invalid: equal to presentationTime (no reordering)
    // Invalid: up to the next sample's decode time; the last repeats the previous one, and a lone
    // sample without a duration lasts one tick.
    Time duration;
    bool sync = true;
};

// Writes one movie. Calls are serialised internally and may come from any thread; once finish()
// or cancel() has been called, every other call fails with kQuickTimeErrorInvalidArgument.
class MovieWriter {
public:
    struct Options {
        // The creation and modification time written into mvhd, tkhd and mdhd; the time of
        // finish() when absent. Pinned by generators whose output must come out byte for byte
        // the same on every run.
        std::optional<std::chrono::system_clock::time_point> creationTime;
    };

    // Opens a temporary file beside `path`. Fails when it cannot be created.
    static Result<std::unique_ptr<MovieWriter>> create(const std::string& path, MovieFileType fileType,
                                                       const Options& options);
    static Result<std::unique_ptr<MovieWriter>> create(const std::string& path, MovieFileType fileType) {
        return create(path, fileType, Options{});
    }
    ~MovieWriter();  // an unfinished writer cancels
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Tracks are added before the first sample. Fail on an empty or malformed configuration,
    // a non-positive size or timescale.
    Result<TrackId> addVideoTrack(const VideoTrackSettings& settings);
    Result<TrackId> addPassthroughTrack(const PassthroughTrackSettings& settings);
    // Fails on an empty or oversized configuration, a rate outside 1..65535 Hz or a channel count
    // outside 1..8. Samples given before zero (the encoder's priming) are skipped by the edit list.
    Result<TrackId> addAacTrack(const AacTrackSettings& settings);
    // A timed metadata track ('meta' handler, 'mebx' entry built from the description).
    Result<TrackId> addTimedMetadataTrack(const MetadataFormatDescription& format,
                                          std::int32_t timescale = 600);

    // Track references ('cdsc' from a metadata track to the track it describes).
    Status addTrackReference(TrackId from, FourCC type, TrackId to);
    // Movie timescale for mvhd, tkhd and edit lists; 600 by default. Set before finish().
    Status setMovieTimescale(std::int32_t timescale);
    // Movie-level metadata, written as moov/meta (hdlr 'mdta', keys, ilst). Items of key space
    // "udta" with four-character keys go to moov/udta instead. Fails for values that cannot be
    // encoded in their data type.
    Status setMetadata(const std::vector<MetadataItem>& items);
    // moov before mdat (costs one copy of the media data at finish).
    void setFastStart(bool fastStart);
    // Where the movie's presentation ends (a time from its start): every track's edit stops there,
    // so a sample that shows later but that earlier pictures need as a reference is stored and
    // never shown. Unset, each track shows all its samples. Set before finish().
    Status setPresentationEnd(Time end);

    // Appends one sample; its bytes are written (or joined to the track's pending chunk) now.
    // Decode times must not go backwards within a track.
    Status appendSample(TrackId track, const SampleInput& sample);
    // Encodes the group as a boxed-metadata sample of a timed metadata track covering its time
    // range; gaps before it are covered by the edit list (leading) or NULL samples (between groups).
    Status appendTimedMetadataGroup(TrackId track, const TimedMetadataGroup& group);

    // Writes the pending chunks and `moov`, then renames the file into place. On failure the
    // temporary file is removed and the error returned; the destination is left as it was.
    Status finish();
    // Stops and removes the temporary file. Safe to call more than once.
    void cancel();

    const std::string& path() const { return m_path; }

private:
    struct State;
    MovieWriter(std::string path, std::unique_ptr<State> state);
    Status appendSampleLocked(TrackId track, const SampleInput& sample);  // m_mutex held
    std::string m_path;
    std::unique_ptr<State> m_state;
    std::mutex m_mutex;
};

}  // namespace korvane::quicktime
