#include "platform/media/Asset.h"

#include <algorithm>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Demuxer.h"
#include "platform/quicktime/Movie.h"

namespace korvane {

namespace {

// The timescale phone movies use; ours when the file does not state a movie timescale.
constexpr std::int32_t kDefaultMovieTimescale = 600;

MediaType mediaTypeOf(const AVStream* stream) {
    switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return MediaType::Video;
        case AVMEDIA_TYPE_AUDIO:
            return MediaType::Audio;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_SUBTITLE:
            return stream->codecpar->codec_tag == MKTAG('m', 'e', 'b', 'x') ? MediaType::Metadata
                                                                            : MediaType::Other;
        default:
            return MediaType::Other;
    }
}

// Our four-character codes are big-endian; FFmpeg's codec_tag keeps the file's byte order
// little-endian. Without a tag (mkv, webm) the usual QuickTime code for the codec stands in.
std::uint32_t codecTypeOf(const AVCodecParameters* parameters) {
    if (parameters->codec_tag != 0) {
        const std::uint32_t tag = parameters->codec_tag;
        return ((tag & 0xff) << 24) | (((tag >> 8) & 0xff) << 16) | (((tag >> 16) & 0xff) << 8) | (tag >> 24);
    }
    switch (parameters->codec_id) {
        case AV_CODEC_ID_H264:
            return fourCC("avc1");
        case AV_CODEC_ID_HEVC:
            return fourCC("hvc1");
        case AV_CODEC_ID_AAC:
            return fourCC("mp4a");
        default:
            return 0;
    }
}

std::shared_ptr<FormatDescription> describe(const AVStream* stream, MediaType type) {
    auto description = std::make_shared<FormatDescription>();
    const AVCodecParameters* parameters = stream->codecpar;
    description->mediaType = type;
    description->codecType = codecTypeOf(parameters);
    if (const char* name = avcodec_get_name(parameters->codec_id); parameters->codec_id != AV_CODEC_ID_NONE) {
        description->codecName = name;
    }
    description->width = parameters->width;
    description->height = parameters->height;
    description->sampleRate = parameters->sample_rate;
    description->channels = parameters->ch_layout.nb_channels;
    if (parameters->extradata != nullptr && parameters->extradata_size > 0) {
        description->extradata.assign(parameters->extradata,
                                      parameters->extradata + parameters->extradata_size);
    }
    return description;
}

float nominalFrameRateOf(const AVStream* stream) {
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = stream->r_frame_rate;
    }
    if (rate.num <= 0 || rate.den <= 0) {
        return 0.0F;
    }
    return static_cast<float>(av_q2d(rate));
}

// Matroska and WebM state no duration per stream, only the container's: such a track runs from
// its start to the container's end, or its range would be empty and nothing could be cut from it.
TimeRange timeRangeOf(const AVFormatContext* context, const AVStream* stream) {
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const Time startTime = media_detail::timeFromStream(start, stream->time_base);
    Time duration = media_detail::timeFromStream(stream->duration, stream->time_base);
    if (!duration.isValid() && context->duration > 0) {
        const std::int64_t containerStart = context->start_time == AV_NOPTS_VALUE ? 0 : context->start_time;
        const Time containerEnd = Time::make(containerStart + context->duration, AV_TIME_BASE);
        duration = containerEnd - startTime;
    }
    if (!duration.isValid() || duration < Time::zero()) {
        duration = Time::make(0, 1);
    }
    return TimeRange::make(startTime, duration);
}

// What only the QuickTime reader knows: the whole sample entry (for passthrough writing), the
// media timescale, the boxed-metadata key table and the track's own matrix.
void addQuickTimeDetails(FormatDescription& description, AssetTrack::Info& info,
                         const quicktime::Track& track) {
    description.mediaTimescale =
        static_cast<std::int32_t>(std::min<std::uint32_t>(track.mediaTimescale, INT32_MAX));
    if (track.handlerType == quicktime::fourCC("meta")) {
        info.mediaType = MediaType::Metadata;
        description.mediaType = MediaType::Metadata;
    }
    if (track.sampleEntries.empty()) {
        return;
    }
    const quicktime::SampleEntry& entry = track.sampleEntries.front();
    description.sampleEntry = entry.bytes;
    description.codecType = entry.format;
    if (entry.metadataFormat) {
        description.metadataFormat = entry.metadataFormat;
    }
}

AssetTrackPtr makeTrack(const AVFormatContext* context, const AVStream* stream, int index,
                        const quicktime::Movie* movie, const std::string& path) {
    AssetTrack::Info info;
    info.sourcePath = path;
    info.mediaType = mediaTypeOf(stream);
    // MP4 and QuickTime demuxers keep the file's track id; other containers number from 1.
    info.trackID = stream->id > 0 ? stream->id : index + 1;
    info.streamIndex = index;
    auto description = describe(stream, info.mediaType);
    const quicktime::Track* track =
        movie != nullptr ? movie->trackWithId(static_cast<std::uint32_t>(info.trackID)) : nullptr;
    if (track != nullptr) {
        addQuickTimeDetails(*description, info, *track);
    }
    info.formatDescription = std::move(description);
    info.timeRange = timeRangeOf(context, stream);
    if (info.mediaType == MediaType::Video) {
        info.naturalSize =
            Size{static_cast<double>(stream->codecpar->width), static_cast<double>(stream->codecpar->height)};
        info.preferredTransform = media_detail::streamTransform(stream);
        info.nominalFrameRate = nominalFrameRateOf(stream);
    }
    return std::make_shared<AssetTrack>(std::move(info));
}

// The latest track end in the movie timescale (the QuickTime movie header's when there is one);
// the container's own duration when no stream states one.
Time movieDuration(const AVFormatContext* context, const std::vector<AssetTrackPtr>& tracks,
                   const quicktime::Movie* movie) {
    if (movie != nullptr && movie->header().timescale > 0 && movie->header().timescale <= INT32_MAX &&
        movie->header().duration <= static_cast<std::uint64_t>(INT64_MAX)) {
        return Time::make(static_cast<std::int64_t>(movie->header().duration),
                          static_cast<std::int32_t>(movie->header().timescale));
    }
    Time end = Time::zero();
    for (const auto& track : tracks) {
        const Time trackEnd = track->timeRange().end();
        if (trackEnd.isNumeric() && trackEnd > end) {
            end = trackEnd;
        }
    }
    if (end == Time::zero() && context->duration > 0) {
        end = Time::make(context->duration, AV_TIME_BASE);
    }
    return end.convertScale(kDefaultMovieTimescale);
}

// FFmpeg files the QuickTime 'mdta' keys of moov/meta under their full key names; text values only.
std::vector<MetadataItem> quickTimeMetadataOf(const AVFormatContext* context) {
    std::vector<MetadataItem> items;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        const std::string key = entry->key;
        if (key.rfind("com.apple.quicktime.", 0) != 0) {
            continue;
        }
        items.push_back(MetadataItem{key, kMetadataKeySpaceQuickTimeMetadata, std::string(entry->value),
                                     kMetadataDataTypeUTF8});
    }
    return items;
}

// A file that states no length anywhere (a recording that was never finished: browsers leave their
// WebM so) would read as an empty movie, which nothing can cut, retime or mark. It is read through
// once, packets only, for where each of its streams ends.
void measureUnstatedLengths(AVFormatContext* context) {
    if (context->duration > 0) {
        return;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->duration != AV_NOPTS_VALUE) {
            return;
        }
    }
    auto packet = ffmpeg::makePacket();
    if (!packet) {
        return;
    }
    std::vector<std::int64_t> ends(context->nb_streams, AV_NOPTS_VALUE);
    while (av_read_frame(context, packet.get()) >= 0) {
        const auto index = static_cast<std::size_t>(packet->stream_index);
        if (index < ends.size() && packet->pts != AV_NOPTS_VALUE) {
            ends[index] = std::max(ends[index], packet->pts + std::max<std::int64_t>(packet->duration, 0));
        }
        av_packet_unref(packet.get());
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (ends[i] == AV_NOPTS_VALUE) {
            continue;
        }
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        stream->duration = std::max<std::int64_t>(ends[i] - start, 0);
    }
}

bool isQuickTimeFamily(const AVFormatContext* context) {
    return context->iformat != nullptr &&
           std::string(context->iformat->name).find("mov") != std::string::npos;
}

}  // namespace

AssetPtr Asset::make(const Url& url) {
    return AssetPtr(new Asset(url));
}

const Asset::Loaded& Asset::loaded() const {
    std::call_once(m_once, [this] {
        if (!m_url.isFileURL()) {
            m_loaded.status = Error(kMediaErrorDomain, kMediaErrorFileFormatNotRecognized,
                                    "not a file URL: " + m_url.absoluteString());
            return;
        }
        auto context = media_detail::openInput(m_url.path());
        if (!context) {
            m_loaded.status = context.error();
            return;
        }
        measureUnstatedLengths(context->get());
        const AVFormatContext* input = context->get();
        // QuickTime and MPEG-4 files are also read by our own box reader, which knows what
        // FFmpeg leaves out; other containers (and files it rejects) rely on FFmpeg alone.
        std::optional<quicktime::Movie> movie;
        if (isQuickTimeFamily(input)) {
            if (auto parsed = quicktime::Movie::open(m_url.path())) {
                movie = std::move(parsed.value());
            }
        }
        const quicktime::Movie* movieInfo = movie ? &*movie : nullptr;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            m_loaded.tracks.push_back(
                makeTrack(input, input->streams[i], static_cast<int>(i), movieInfo, m_url.path()));
        }
        m_loaded.duration = movieDuration(input, m_loaded.tracks, movieInfo);
        m_loaded.quickTimeMetadata = movie ? movie->metadata() : quickTimeMetadataOf(input);
    });
    return m_loaded;
}

Status Asset::load() const {
    return loaded().status;
}

Time Asset::duration() const {
    return loaded().duration;
}

std::vector<AssetTrackPtr> Asset::tracks() const {
    return loaded().tracks;
}

std::vector<AssetTrackPtr> Asset::tracksWithMediaType(MediaType type) const {
    std::vector<AssetTrackPtr> result;
    for (const auto& track : loaded().tracks) {
        if (track->mediaType() == type) {
            result.push_back(track);
        }
    }
    return result;
}

void Asset::loadTracksWithMediaType(MediaType type, TrackCompletion completion) const {
    auto self = shared_from_this();
    DispatchQueue::global(QualityOfService::UserInitiated)
        ->async([self, type, completion = std::move(completion)] {
            const Status status = self->load();
            if (!status) {
                completion({}, status.error());
                return;
            }
            completion(self->tracksWithMediaType(type), std::nullopt);
        });
}

std::vector<MetadataItem> Asset::metadataForFormat(const std::string& format) const {
    if (format != kMetadataFormatQuickTimeMetadata) {
        return {};
    }
    return loaded().quickTimeMetadata;
}

}  // namespace korvane
