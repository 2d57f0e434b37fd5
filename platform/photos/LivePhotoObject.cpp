/*
 * Decides whether a still and a movie belong together and builds the shared, read-only object for
 * a matching pair. The still's properties are read first, then the movie's tracks and metadata,
 * and the two identifiers are compared; decoding a movie frame comes last and is optional. The
 * asynchronous request works out which file is the still, then runs this same check twice, without
 * and with the decode, to produce its degraded and final answers.
 */
#include "platform/photos/LivePhotoObject.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/ImageSource.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/TimedMetadata.h"
#include "platform/photos/PhotosError.h"
#include "platform/quicktime/PairingMetadata.h"

namespace korvane {

namespace {

Error invalidPair(const std::string& reason) {
    return photosError(PhotosErrorCode::invalidResource, reason);
}

// Decodes the movie's first picture: the pair is only final once the motion really plays.
Status decodeFirstFrame(const AssetPtr& asset) {
    // The caller must already have found a video track, because front() below has no answer for an
    // empty list.
    auto reader = AssetReader::make(asset);
    if (!reader)
        return reader.error();
    auto output = AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Video).front(),
                                               ReaderOutputSettings{PixelFormat::BGRA32});
    (*reader)->addOutput(output);
    // The output has to be attached before reading starts. A movie that starts but yields no
    // sample counts as a failure too, and the reader may then have no error to report, so its text
    // is appended only when present.
    if (!(*reader)->startReading() || !output->copyNextSampleBuffer()) {
        auto error = (*reader)->error();
        return invalidPair("the movie " + asset->url().path() + " does not decode" +
                           (error ? ": " + error->localizedDescription() : ""));
    }
    (*reader)->cancelReading();
    return {};
}

}  // namespace

// The first failed check ends the work and its message names the file concerned, or both
// identifiers when they differ. Without decodeMovie, success says nothing about whether the
// movie's pictures decode.
Result<LivePhotoObjectPtr> LivePhotoObject::makeWithResourceFiles(const Url& movie, const Url& still,
                                                                  bool decodeMovie) {
    auto source = ImageSource::createWithURL(still);
    if (!source) {
        return invalidPair("the still " + still.path() +
                           " cannot be read: " + source.error().localizedDescription());
    }
    auto properties = (*source)->copyPropertiesAtIndex(0);
    if (!properties) {
        return invalidPair("the still " + still.path() +
                           " cannot be read: " + properties.error().localizedDescription());
    }
    // Properties come from the first image in the file, so an identifier carried by a later image
    // is not considered.
    auto assetIdentifier = properties->text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag);
    if (!assetIdentifier) {
        return invalidPair("the still " + still.path() + " has no asset identifier in its maker note");
    }

    AssetPtr asset = Asset::make(movie);
    if (Status loaded = asset->load(); !loaded) {
        return invalidPair("the movie " + movie.path() +
                           " cannot be read: " + loaded.error().localizedDescription());
    }
    // This also upholds what decodeFirstFrame relies on when it takes the first video track.
    if (asset->tracksWithMediaType(MediaType::Video).empty()) {
        return invalidPair("the movie " + movie.path() + " has no video track");
    }
    auto contentIdentifier =
        readContentIdentifier(asset->metadataForFormat(kMetadataFormatQuickTimeMetadata));
    if (!contentIdentifier) {
        return invalidPair("the movie " + movie.path() + " has no content identifier");
    }
    // The match is exact: identifiers that differ just in letter case are refused.
    if (*contentIdentifier != *assetIdentifier) {
        return invalidPair("the identifiers differ: still " + *assetIdentifier + ", movie " +
                           *contentIdentifier);
    }
    if (decodeMovie) {
        if (Status decoded = decodeFirstFrame(asset); !decoded)
            return decoded.error();
    }

    // The constructor is private, so make_shared could not call it. The object is filled through
    // this mutable pointer and handed out as a pointer to const.
    std::shared_ptr<LivePhotoObject> livePhoto(new LivePhotoObject());
    livePhoto->m_size = Size{static_cast<double>(properties->orientedWidth()),
                             static_cast<double>(properties->orientedHeight())};
    livePhoto->m_contentIdentifier = *contentIdentifier;
    livePhoto->m_stillURL = still;
    livePhoto->m_movieURL = movie;
    // A missing still-image time does not refuse the pair; the field is simply left empty.
    livePhoto->m_stillImageTime = stillImageTimeOfAsset(asset);
    return LivePhotoObjectPtr(livePhoto);
}

void LivePhotoObject::requestLivePhotoWithResourceFileURLs(const std::vector<Url>& fileURLs,
                                                           Size /*targetSize*/, ContentMode /*contentMode*/,
                                                           ResultHandler handler) {
    DispatchQueue::global(QualityOfService::UserInitiated)->async([fileURLs, handler = std::move(handler)] {
        // The count is checked before either element is indexed.
        if (fileURLs.size() != 2) {
            handler(nullptr, {false, invalidPair("a Live Photo is made of exactly one still and one movie")});
            return;
        }
        // The still is whichever file reads as an image.
        const bool firstIsStill = static_cast<bool>(ImageSource::createWithURL(fileURLs[0]));
        // If the first file does not read as an image, the second is taken as the still untested,
        // and the check below reports it if it is unreadable. Two images make the second one the
        // movie. Both references point into the block's own copy of the list.
        const Url& still = firstIsStill ? fileURLs[0] : fileURLs[1];
        const Url& movie = firstIsStill ? fileURLs[1] : fileURLs[0];
        auto preliminary = makeWithResourceFiles(movie, still, false);
        if (!preliminary) {
            handler(nullptr, {false, preliminary.error()});
            return;
        }
        handler(*preliminary, {true, std::nullopt});
        // The whole check is repeated from the files, so it can fail after a degraded success; the
        // handler then gets no object and the error as its last call.
        auto final = makeWithResourceFiles(movie, still, true);
        if (!final) {
            handler(nullptr, {false, final.error()});
            return;
        }
        handler(*final, {false, std::nullopt});
    });
}

}  // namespace korvane
