/*
 * Fills in the QuickTime track settings for samples a movie takes over unchanged and for those an
 * encoder makes. describePassthrough tries three descriptions in order of fidelity: the source's
 * own sample entry, a metadata key table, then an H.264 or HEVC configuration, and fails if none
 * fits. quickTimeCarriesUnchanged runs the same choice as a trial and keeps just the verdict, so
 * the question and the later track agree, with a stricter codec test for sound. The two encoded
 * variants copy from an encoder that is already open. Nothing here keeps state between calls.
 */
#include "platform/media/AssetWriterTrack.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/media/Asset.h"
#include "platform/media/AudioEncoder.h"
#include "platform/media/VideoEncoder.h"

namespace korvane {

namespace {

// With no default label, a compiler can warn when a new media type is added; Other leaves the
// switch and becomes "data".
quicktime::FourCC handlerFor(MediaType type) {
    switch (type) {
        case MediaType::Video:
            return quicktime::fourCC("vide");
        case MediaType::Audio:
            return quicktime::fourCC("soun");
        case MediaType::Metadata:
            return quicktime::fourCC("meta");
        case MediaType::Other:
            break;
    }
    return quicktime::fourCC("data");
}

// Sound sample entries QuickTime players decode; a source's entry of another codec (Opus or FLAC
// in an MPEG-4 file) is not copied.
bool isQuickTimeSoundCodec(std::uint32_t codecType) {
    // Codes are compared as whole four-byte values, so the dot in ".mp3" and the space that ends
    // "raw " are part of the match.
    static const std::uint32_t kCodecs[] = {
        fourCC("mp4a"), fourCC("ac-3"), fourCC("ec-3"), fourCC("alac"), fourCC("lpcm"), fourCC("sowt"),
        fourCC("twos"), fourCC("in24"), fourCC("in32"), fourCC("fl32"), fourCC("fl64"), fourCC("ulaw"),
        fourCC("alaw"), fourCC("ima4"), fourCC(".mp3"), fourCC("samr"), fourCC("raw ")};
    return std::find(std::begin(kCodecs), std::end(kCodecs), codecType) != std::end(kCodecs);
}

}  // namespace

namespace media_detail {

// A time in a timescale that divides 600 converts without loss: 1/30 is 20/600, so 30 gives 600.
// 90 does not divide it and stays 90, as does a larger value such as 48000.
std::int32_t trackTimescaleFor(std::int32_t timescale) {
    if (timescale <= 0) {
        return 600;
    }
    return timescale < 600 && 600 % timescale == 0 ? 600 : timescale;
}

Status describePassthrough(const FormatDescription& format, MediaType type, const AffineTransform& transform,
                           std::int32_t timescale,
                           std::optional<quicktime::PassthroughTrackSettings>& passthrough,
                           std::optional<quicktime::VideoTrackSettings>& video,
                           std::optional<MetadataFormatDescription>& metadataFormat,
                           bool& timedMetadataTrack) {
    // The source's own media timescale is taken as it is, without widening: a source at 30 stays
    // at 30, while a `timescale` of 30 becomes 600.
    const std::int32_t trackTimescale =
        format.mediaTimescale > 0 ? format.mediaTimescale : trackTimescaleFor(timescale);
    // This output is overwritten even when the call fails. The other three are written only in the
    // branch that uses them and are not cleared first, so callers pass them empty and false.
    metadataFormat = format.metadataFormat;
    // A sample entry wins over the later branches, whatever its codec: this function does not
    // check that QuickTime can play it.
    if (!format.sampleEntry.empty()) {
        quicktime::PassthroughTrackSettings settings;
        settings.handlerType = handlerFor(type);
        settings.sampleEntry = format.sampleEntry;
        settings.timescale = trackTimescale;
        if (type == MediaType::Video) {
            settings.presentationSize =
                Size{static_cast<double>(format.width), static_cast<double>(format.height)};
            settings.transform = transform;
        }
        passthrough = std::move(settings);
        return {};
    }
    if (type == MediaType::Metadata && format.metadataFormat) {
        timedMetadataTrack = true;
        return {};
    }
    // Sources without a QuickTime codec code can still be recognised by codec name.
    const bool h264 = format.codecType == fourCC("avc1") || format.codecName == "h264";
    const bool hevc = format.codecType == fourCC("hvc1") || format.codecType == fourCC("hev1") ||
                      format.codecName == "hevc";
    // With no sample entry to copy, the configuration and the picture size are all there is to
    // describe the track with, so lacking one of them is an error.
    if (type == MediaType::Video && (h264 || hevc) && !format.extradata.empty() && format.width > 0 &&
        format.height > 0) {
        quicktime::VideoTrackSettings settings;
        settings.codec = h264 ? quicktime::VideoCodec::H264 : quicktime::VideoCodec::HEVC;
        settings.decoderConfiguration = format.extradata;
        settings.width = format.width;
        settings.height = format.height;
        settings.timescale = trackTimescale;
        settings.transform = transform;
        video = std::move(settings);
        return {};
    }
    return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed,
                 "cannot pass " + mediaTypeName(type) + " samples of codec '" + fourCCText(format.codecType) +
                     "' through: the source gave no QuickTime sample description");
}

// Coded and shown size are kept apart because the encoder's may differ from the one asked for. A
// width of 1279.6 in the settings is shown as 1280.
quicktime::VideoTrackSettings encodedVideoTrack(const VideoOutputSettings& settings,
                                                const VideoEncoder& encoder,
                                                const AffineTransform& transform) {
    quicktime::VideoTrackSettings track;
    track.codec =
        settings.codec == VideoCodecType::H264 ? quicktime::VideoCodec::H264 : quicktime::VideoCodec::HEVC;
    track.decoderConfiguration = encoder.decoderConfiguration();
    track.width = encoder.codedWidth();
    track.height = encoder.codedHeight();
    track.presentationSize = Size{std::round(settings.width), std::round(settings.height)};
    track.timescale = encoder.timescale();
    track.transform = transform;
    return track;
}

// One bit rate fills both fields, so an encoder at 160000 is described with an average and a
// maximum of 160000.
quicktime::AacTrackSettings encodedAacTrack(const AudioEncoder& encoder) {
    quicktime::AacTrackSettings track;
    track.audioSpecificConfig = encoder.audioSpecificConfig();
    track.sampleRate = encoder.sampleRate();
    track.channelCount = encoder.channelCount();
    track.averageBitRate = static_cast<std::uint32_t>(encoder.bitRate());
    track.maxBitRate = track.averageBitRate;
    return track;
}

}  // namespace media_detail

// Sound is settled first because describePassthrough accepts sound with any sample entry: Opus
// from an MPEG-4 file would pass there, but is not in the codec list. Sound without an entry is
// refused even if its codec is listed.
bool quickTimeCarriesUnchanged(const FormatDescription& format) {
    if (format.mediaType == MediaType::Audio) {
        return !format.sampleEntry.empty() && isQuickTimeSoundCodec(format.codecType);
    }
    std::optional<quicktime::PassthroughTrackSettings> passthrough;
    std::optional<quicktime::VideoTrackSettings> video;
    std::optional<MetadataFormatDescription> metadataFormat;
    bool timedMetadataTrack = false;
    // The transform and timescale given here end up in settings that are thrown away; they have no
    // influence on success.
    return media_detail::describePassthrough(format, format.mediaType, AffineTransform::identity(), 600,
                                             passthrough, video, metadataFormat, timedMetadataTrack)
        .ok();
}

}  // namespace korvane
