/*
 * Turns movies, stills and Motion Photos into ordered JSON trees. describeFile sniffs the kind
 * through inspectedKind and hands the path to describeMovie or describeStillFile, which build a
 * fresh tree from what the platform layer reads; livePhotoVerdict is separate and takes two paths.
 * A file that cannot be read at all comes back as an error, while trouble in an embedded movie or
 * Motion Photo becomes a field in an otherwise complete tree. The "kind" values "still" and
 * "movie" are also what the inspect command pairs files by.
 */
#include "cli/InspectDescriptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/base/FileManager.h"
#include "platform/base/MediaKind.h"
#include "platform/image/StillDescription.h"
#include "platform/image/motion/MotionPhoto.h"
#include "platform/media/Asset.h"
#include "platform/photos/LivePhotoObject.h"
#include "platform/quicktime/Movie.h"
#include "platform/quicktime/PairingMetadata.h"

namespace korvane::cli {

namespace {

using quicktime::fourCC;
using quicktime::fourCCString;

// A handler without a friendly name comes back as its own four characters, so new track types
// still show up.
std::string mediaTypeName(quicktime::FourCC handler) {
    if (handler == fourCC("vide")) {
        return "video";
    }
    if (handler == fourCC("soun")) {
        return "audio";
    }
    if (handler == fourCC("meta")) {
        return "metadata";
    }
    if (handler == fourCC("text") || handler == fourCC("sbtl")) {
        return "text";
    }
    return fourCCString(handler);
}

// Converts ticks to seconds: 1500 at timescale 600 gives 2.5. A zero timescale yields 0.0, since
// the division would give infinity or NaN, which JSON cannot hold.
double seconds(std::uint64_t value, std::uint32_t timescale) {
    return timescale == 0 ? 0.0 : static_cast<double>(value) / timescale;
}

// Clockwise display rotation in degrees when the matrix is a pure quarter turn.
std::optional<int> rotationDegrees(const AffineTransform& t) {
    // Rounding absorbs small deviations from 0 and 1. A 45 degree turn has entries near 0.707,
    // which round to 1 or -1 in all four places and match no case below. Mirrored matrices, such
    // as a = -1 with d = 1, match none either. The translation plays no part.
    const int a = static_cast<int>(std::lround(t.a));
    const int b = static_cast<int>(std::lround(t.b));
    const int c = static_cast<int>(std::lround(t.c));
    const int d = static_cast<int>(std::lround(t.d));
    if (a == 1 && b == 0 && c == 0 && d == 1) {
        return 0;
    }
    if (a == 0 && b == 1 && c == -1 && d == 0) {
        return 90;
    }
    if (a == -1 && b == 0 && c == 0 && d == -1) {
        return 180;
    }
    if (a == 0 && b == -1 && c == 1 && d == 0) {
        return 270;
    }
    return std::nullopt;
}

// Strings, integers and reals keep their JSON type, so numbers print unquoted; any other
// alternative goes through describeMetadataValue.
Description metadataValue(const MetadataValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return *number;
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return *real;
    }
    return describeMetadataValue(value);
}

// A list rather than an object keyed by name, so items with the same key all survive in file
// order. No items gives an empty array.
Description describeItems(const std::vector<MetadataItem>& items) {
    Description list = Description::array();
    for (const auto& item : items) {
        list.push_back({{"key", item.key},
                        {"keySpace", item.keySpace},
                        {"dataType", item.dataType},
                        {"value", metadataValue(item.value)}});
    }
    return list;
}

// Needs the movie as well as the track, because the track's duration is counted in the movie's
// timescale.
Description describeTrack(const quicktime::Movie& movie, const quicktime::Track& track) {
    Description d;
    d["id"] = track.trackId;
    d["mediaType"] = mediaTypeName(track.handlerType);
    // The lowest flag bit marks the track as enabled; the other bits are ignored.
    d["enabled"] = (track.flags & 1) != 0;
    if (!track.sampleEntries.empty()) {
        // Codec, coded size and audio format come from the first sample entry; further entries are
        // not shown.
        const auto& entry = track.sampleEntries[0];
        d["codec"] = fourCCString(entry.format);
        // Fields that do not apply are left out: an entry with zero width gets no coded size, and
        // one with zero sample rate gets no audio fields.
        if (entry.width > 0) {
            d["codedWidth"] = entry.width;
            d["codedHeight"] = entry.height;
        }
        if (entry.sampleRate > 0) {
            d["sampleRate"] = entry.sampleRate;
            d["channels"] = entry.channelCount;
        }
        if (entry.metadataFormat) {
            Description keys = Description::array();
            for (const auto& key : entry.metadataFormat->keys()) {
                // Key space "mdta", key "k" and data type "t" print as "mdta/k (t)".
                keys.push_back(key.keySpace + "/" + key.key + " (" + key.dataType + ")");
            }
            d["metadataKeys"] = keys;
        }
    } else {
        d["codec"] = nullptr;
    }
    if (track.width > 0 || track.height > 0) {
        d["width"] = track.width;
        d["height"] = track.height;
    }
    // Uses the movie timescale, not the track's mediaTimescale reported on the next line: 1800 at
    // a movie timescale of 600 is 3 seconds, whatever the media timescale is.
    d["duration"] = seconds(track.duration, movie.header().timescale);
    d["timescale"] = track.mediaTimescale;
    d["samples"] = track.sampleTable.sampleCount;
    const AffineTransform& t = track.transform;
    d["transform"] = {t.a, t.b, t.c, t.d, t.tx, t.ty};
    // The raw matrix is listed in any case; "rotation" is added only for a quarter turn, 0
    // included.
    if (auto rotation = rotationDegrees(t)) {
        d["rotation"] = *rotation;
    }
    for (const auto& reference : track.references) {
        // The "references" object comes into being with the first assignment, so a track without
        // references has no such key.
        d["references"][fourCCString(reference.type)] = reference.trackIds;
    }
    return d;
}

// The still-image time of the first timed metadata track that carries one.
Description stillImageTime(const quicktime::Movie& movie) {
    for (const auto& track : movie.tracks()) {
        // Checks the declared keys before any samples are read, so tracks that cannot carry the
        // time cost nothing.
        const bool boxed =
            !track.sampleEntries.empty() && track.sampleEntries[0].metadataFormat &&
            track.sampleEntries[0].metadataFormat->keyWithIdentifier(kStillImageTimeIdentifier);
        if (!boxed) {
            continue;
        }
        auto groups = movie.timedMetadataGroups(track);
        // Unreadable samples, or samples without the time, do not end the search; a later track
        // may still supply it. If none does, the result is null.
        if (!groups) {
            continue;
        }
        if (auto time = readStillImageTime(*groups)) {
            return time->seconds();
        }
    }
    return nullptr;
}

Description byteRange(const motion::ByteRange& range) {
    return {{"offset", range.offset}, {"length", range.length}};
}

// The embedded movie as the media layer reads it: first video track's codec, size, frame rate,
// and the movie's duration. FFmpeg opens files only, so the bytes go to a temporary file first.
Description describeEmbeddedMovie(std::string_view movie) {
    const std::string near = (std::filesystem::temp_directory_path() / "korvane-motion-photo.mp4").string();
    // The copy goes to the system's temporary directory, so a photo in a read-only folder can
    // still be described. The path actually created is temporary->path, which is used from here
    // on.
    auto temporary = FileManager::createTemporarySibling(near, O_WRONLY);
    if (!temporary) {
        return {{"problem", "cannot write a temporary copy: " + temporary.error().localizedDescription()}};
    }
    // From here no branch returns early: failures are carried in Status values and end up in
    // "problem", so control still reaches the unlink below.
    const Status written = temporary->file.writeFully(movie.data(), movie.size());
    // Closed before loading, so that a write error reported only at close is caught before the
    // file is opened for reading.
    const Status closed = temporary->file.close();
    Description d;
    AssetPtr asset = Asset::make(Url::fileURLWithPath(temporary->path));
    // Keeps the first failure: a failed write wins over a failed close, and the asset is loaded
    // only when both succeeded. The track query below likewise runs only on a loaded asset.
    const Status loaded = written && closed ? asset->load() : (written ? closed : written);
    const auto videos = loaded ? asset->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrackPtr>();
    if (!loaded) {
        d["problem"] = loaded.error().localizedDescription();
    } else if (videos.empty() || !videos[0]->formatDescriptions().front()) {
        d["problem"] = "the movie has no video track";
    } else {
        const FormatDescription& format = *videos[0]->formatDescriptions().front();
        d["codec"] = fourCCString(format.codecType);
        d["codecName"] = format.codecName;
        d["size"] = {std::lround(videos[0]->naturalSize().width),
                     std::lround(videos[0]->naturalSize().height)};
        d["frameRate"] = videos[0]->nominalFrameRate();
        // All values are copied into the tree while the temporary file still exists.
        d["duration"] = asset->duration().seconds();
        d["tracks"] = asset->tracks().size();
    }
    ::unlink(temporary->path.c_str());
    return d;
}

// What a Motion Photo adds to a still's description; nothing for a plain still, the reason for
// one whose movie cannot be found.
void addMotionPhoto(const std::string& path, Description& d) {
    auto bytes = FileManager::readContents(Url::fileURLWithPath(path));
    // The still is already described at this point, so a failed read just leaves the Motion Photo
    // part out.
    if (!bytes) {
        return;
    }
    auto photo = motion::readMotionPhoto(*bytes);
    if (!photo) {
        // Being a plain still is the ordinary case and stays silent; any other code means the
        // reader found something wrong and is worth showing.
        if (photo.error().code() != static_cast<int>(motion::MotionPhotoErrorCode::notMotionPhoto)) {
            d["motionPhotoProblem"] = photo.error().localizedDescription();
        }
        return;
    }
    Description m;
    m["kind"] = motion::layoutKey(photo->layout);
    m["layout"] = motion::layoutName(photo->layout);
    // Optional values are written as null instead of being dropped, so readers of the JSON find
    // the key either way.
    m["version"] = photo->version ? Description(*photo->version) : Description(nullptr);
    m["still"] = byteRange(photo->still);
    m["gainMap"] = photo->gainMap;
    Description movie = byteRange(photo->movie);
    // Merges the media fields, or "problem", into the object that holds offset and length, so the
    // range is shown even if the movie cannot be opened. The bytes must stay alive through this
    // call, as the movie is passed as a view.
    movie.update(describeEmbeddedMovie(photo->movie.of(*bytes)));
    m["movie"] = movie;
    m["presentationTimestampUs"] =
        photo->presentationTimestampUs ? Description(*photo->presentationTimestampUs) : Description(nullptr);
    m["read"] = {{"motionPhotoXmp", photo->motionPhotoXmp},
                 {"microVideoXmp", photo->microVideoXmp},
                 {"samsungTrailer", photo->samsungTrailer}};
    d["motionPhoto"] = m;
}

Result<Description> describeStillFile(const std::string& path) {
    auto still = describeStill(Url::fileURLWithPath(path));
    if (!still) {
        return still.error();
    }
    Description d;
    d["file"] = path;
    d["kind"] = "still";
    d["format"] = still->format;
    d["images"] = still->imageCount;
    d["size"] = {still->pixelWidth, still->pixelHeight};
    d["orientation"] = still->orientation;
    // The size after orientation: a 4032 by 3024 still turned a quarter is displayed as 3024 by
    // 4032.
    d["displaySize"] = {still->orientedWidth, still->orientedHeight};
    d["assetIdentifier"] =
        still->assetIdentifier ? Description(*still->assetIdentifier) : Description(nullptr);
    addMotionPhoto(path, d);
    return d;
}

}  // namespace

// Both parameters are strings, so swapped arguments compile: the movie comes first. The tree holds
// either "contentIdentifier" or "reason", while "livePhoto" is there in both cases as the boolean
// the command reads for its exit code.
Description livePhotoVerdict(const std::string& movie, const std::string& still) {
    auto livePhoto = LivePhotoObject::makeWithResourceFiles(Url::fileURLWithPath(movie),
                                                            Url::fileURLWithPath(still), true);
    Description verdict;
    verdict["still"] = still;
    verdict["movie"] = movie;
    verdict["livePhoto"] = static_cast<bool>(livePhoto);
    if (livePhoto) {
        verdict["contentIdentifier"] = (*livePhoto)->contentIdentifier();
    } else {
        verdict["reason"] = livePhoto.error().localizedDescription();
    }
    return verdict;
}

// Fails only when the movie cannot be opened. Later gaps, such as no content identifier or no
// still-image time, become null values.
Result<Description> describeMovie(const std::string& path) {
    auto movie = quicktime::Movie::open(path);
    if (!movie) {
        return movie.error();
    }
    Description d;
    d["file"] = path;
    d["kind"] = "movie";
    d["format"] = movie->isQuickTime() ? "QuickTime" : "MPEG-4";
    d["brand"] = fourCCString(movie->fileType().majorBrand);
    d["duration"] = movie->durationSeconds();
    d["timescale"] = movie->header().timescale;
    Description tracks = Description::array();
    for (const auto& track : movie->tracks()) {
        tracks.push_back(describeTrack(*movie, track));
    }
    d["tracks"] = tracks;
    d["metadata"] = describeItems(movie->metadata());
    // Unlike "metadata", which appears even when empty, "userData" is left out when there is none.
    if (!movie->userData().empty()) {
        d["userData"] = describeItems(movie->userData());
    }
    auto identifier = readContentIdentifier(movie->metadata());
    d["contentIdentifier"] = identifier ? Description(*identifier) : Description(nullptr);
    d["stillImageTime"] = stillImageTime(*movie);
    return d;
}

Result<MediaKind> inspectedKind(const std::string& path) {
    auto kind = sniffMediaKind(Url::fileURLWithPath(path));
    if (!kind) {
        // The path leads the line already; keep only the reason.
        const Error& error = kind.error();
        // System errors are rebuilt from their code with a short prefix; errors of other domains
        // pass unchanged.
        return error.domain() == kPosixErrorDomain ? posixError(error.code(), "cannot read") : error;
    }
    // When no problem is found, unknown is returned as a success, and describeFile turns it into
    // the general error.
    if (*kind == MediaKind::unknown) {
        // A FIFO, a device or a socket sniffs as unknown without being read: say which it is.
        if (auto problem = FileManager::inputFileProblem(path)) {
            return Error(quicktime::kQuickTimeErrorDomain, quicktime::kQuickTimeErrorNotAMovie, *problem);
        }
    }
    return *kind;
}

Result<Description> describeFile(const std::string& path) {
    auto kind = inspectedKind(path);
    if (!kind) {
        return kind.error();
    }
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. Such a kind would leave the switch and get the error at the end.
    switch (*kind) {
        case MediaKind::jpeg:
        case MediaKind::png:
        case MediaKind::heif:
            return describeStillFile(path);
        case MediaKind::quickTimeMovie:
            return describeMovie(path);
        case MediaKind::directory:
            return posixError(EISDIR, "cannot describe a folder");
        case MediaKind::empty:
            return Error(quicktime::kQuickTimeErrorDomain, quicktime::kQuickTimeErrorNotAMovie,
                         "the file is empty");
        case MediaKind::otherVideoContainer:
            return Error(quicktime::kQuickTimeErrorDomain, quicktime::kQuickTimeErrorNotAMovie,
                         "a video container inspect does not read; it reads QuickTime and MPEG-4 movies");
        case MediaKind::unknown:
            break;
    }
    return Error(quicktime::kQuickTimeErrorDomain, quicktime::kQuickTimeErrorNotAMovie,
                 "not a QuickTime movie or a file kind inspect knows");
}

}  // namespace korvane::cli
