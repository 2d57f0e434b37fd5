/*
 * Answers the Live Photo generator's questions about a source movie by opening a fresh reader or
 * image generator on the asset whenever one is needed, so nothing is kept between calls. The frame
 * count comes either from a cheap estimate or from reading the track through. The still's range
 * takes its start from the fraction of the duration and its length from the frame count; the
 * picture is requested at that same start, so for equal fractions the two agree.
 */
#include "generation/AssetInspection.h"

#include <cmath>

#include "platform/base/Console.h"
#include "platform/media/AssetReader.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/TimedMetadata.h"
#include "platform/quicktime/PairingMetadata.h"

namespace korvane {

namespace {

AssetTrackPtr firstTrack(const AssetPtr& asset, MediaType type) {
    auto tracks = asset->tracksWithMediaType(type);
    return tracks.empty() ? nullptr : tracks.front();
}

std::int64_t exactFrameCount(const AssetPtr& asset, const AssetTrackPtr& track) {
    auto reader = AssetReader::make(asset);
    if (!reader) {
        return 0;
    }
    auto output = AssetReaderTrackOutput::make(track, std::nullopt);
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) {
        return 0;
    }
    std::int64_t count = 0;
    // A null buffer ends the loop, and a failed read ends it too, so the count then covers only
    // the samples read so far.
    while (output->copyNextSampleBuffer()) {
        ++count;
    }
    (*reader)->cancelReading();
    return count;
}

}  // namespace

std::int64_t videoFrameCount(const AssetPtr& asset, bool exact) {
    // This reader is only a probe and is dropped at once: an asset that cannot be read gives 0 for
    // the estimate as well.
    if (!AssetReader::make(asset)) {
        return 0;
    }
    AssetTrackPtr track = firstTrack(asset, MediaType::Video);
    if (!track) {
        return 0;
    }
    const double estimate = asset->duration().seconds() * static_cast<double>(track->nominalFrameRate());
    if (!exact) {
        // The bound sits just below 2^63, about 9.22e18, because casting a larger double would be
        // undefined. For example, 2.5 s at 29.97 frames per second is 74.925 and gives 74.
        return std::isfinite(estimate) && std::fabs(estimate) < 9.2e18 ? static_cast<std::int64_t>(estimate)
                                                                       : 0;
    }
    return exactFrameCount(asset, track);
}

std::optional<Time> readStillImageTime(const AssetPtr& asset) {
    return stillImageTimeOfAsset(asset);
}

Time timeAtFraction(const AssetPtr& asset, float fraction) {
    const Time duration = asset->duration();
    const auto value = truncatedFloat32(fraction * static_cast<float>(duration.value));
    if (!duration.isNumeric() || !value) {
        return Time::invalid();
    }
    return Time{*value, duration.timescale, duration.flags, duration.epoch};
}

TimeRange stillImageTimeRange(const AssetPtr& asset, float fraction, std::int64_t frameCount) {
    const Time duration = asset->duration();
    if (frameCount == 0) {
        frameCount = videoFrameCount(asset, true);
    }
    // Float division by a count still at 0 does not trap; the check below rejects that case. A
    // duration of 1800 over 90 frames gives 20 ticks, while 100 over 240 truncates to 0, a
    // zero-length range that writeTaggedMovie turns down.
    const auto frameValue =
        truncatedFloat32(static_cast<float>(duration.value) / static_cast<float>(frameCount));
    const Time start = timeAtFraction(asset, fraction);
    if (frameCount == 0 || !frameValue || !start.isNumeric()) {
        return TimeRange::invalid();
    }
    return TimeRange::make(start, Time::make(*frameValue, duration.timescale));
}

std::optional<Image> frameImage(const AssetPtr& asset, float fraction) {
    auto generator = ImageGenerator::make(asset);
    generator->setAppliesPreferredTrackTransform(true);
    generator->setRequestedTimeToleranceBefore(Time::make(1, 100));
    generator->setRequestedTimeToleranceAfter(Time::make(1, 100));
    const Time requested = timeAtFraction(asset, fraction);
    auto fail = [](const std::string& description) -> std::optional<Image> {
        consoleLog("Image generation failed with error " + description);
        return std::nullopt;
    };
    if (!requested.isNumeric()) {
        return fail("the requested time is not a number");
    }
    auto picture = generator->copyCGImageAtTime(requested, nullptr);
    if (!picture) {
        return fail(picture.error().localizedDescription());
    }
    auto image = Image::fromPixelBuffer(**picture);
    if (!image) {
        return fail(image.error().localizedDescription());
    }
    return *image;
}

}  // namespace korvane
