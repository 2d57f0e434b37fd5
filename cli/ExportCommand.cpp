/*
 * Joins a photo and a movie into one Motion Photo file. The command line is parsed and both inputs
 * are checked before a job starts; the job then prepares the folder, picks a target name and
 * refuses an existing file unless forced. After that the still becomes JPEG bytes, the movie is
 * re-muxed into a working MP4 beside the target, and the still's time is measured on that MP4. The
 * target is written last, from bytes held in memory, and working files are registered with
 * Interruption while they are in use.
 */
#include "cli/ExportCommand.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "cli/PairOutput.h"
#include "generation/AssetInspection.h"
#include "platform/base/FileManager.h"
#include "platform/base/MediaKind.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"
#include "platform/image/motion/MotionPhoto.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kExportShortUsage =
    "usage: korvane export --motion-photo PHOTO MOVIE [-o DIR] [--force] [--json]\n";

constexpr const char* kExportHelp =
    "usage: korvane export --motion-photo PHOTO MOVIE [-o DIR] [--force] [--json]\n"
    "\n"
    "Writes a Live Photo pair as one Android Motion Photo: NAME.MP.jpg in DIR, NAME being the movie's\n"
    "name (NAME-live.MP.jpg when that would be one of the inputs). A JPEG still keeps its coded\n"
    "picture; a HEIC or PNG still is encoded as JPEG, upright, with its Exif. The movie is re-muxed\n"
    "into MP4 with its H.264 or HEVC and AAC samples unchanged (other video is encoded as H.264,\n"
    "sound an MP4 cannot carry is left out, each with a line saying so); its still-image time\n"
    "becomes the Motion Photo's presentation time.\n"
    "\n"
    "  --motion-photo  write an Android Motion Photo (the one export there is)\n"
    "  -o DIR          put the file in DIR, made if missing (default: the current folder)\n"
    "  --force         replace an existing NAME.MP.jpg (otherwise refused before any work)\n"
    "  --json          print the result as one JSON object\n"
    "  --              ends the options\n";

struct ExportOptions {
    std::string photo;
    std::string movie;
    std::string outputDirectory = ".";
    bool force = false;
    bool json = false;
};

// Returns the options or the text of the first problem found. The two whole-line rules, the
// required --motion-photo and the count of inputs, are tested after the loop, so an unknown option
// is reported ahead of them.
std::variant<ExportOptions, std::string> parseExportOptions(const std::vector<std::string>& args) {
    ExportOptions options;
    bool motionPhoto = false;
    bool optionsEnded = false;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The empty test guards arg[0]. A lone "-" is kept as an input, and after "--" a name that
        // begins with a dash is one too.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--motion-photo") {
            motionPhoto = true;
        } else if (arg == "-o") {
            if (i + 1 >= args.size())
                return std::string("-o needs a folder");
            options.outputDirectory = args[++i];
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--json") {
            options.json = true;
        } else {
            return "unknown option " + arg;
        }
    }
    if (!motionPhoto)
        return std::string("export needs --motion-photo (the one kind of export there is)");
    // The order matters: the first input is taken as the photo, the second as the movie.
    if (inputs.size() != 2)
        return std::string("export --motion-photo needs a photo and a movie");
    options.photo = inputs[0];
    options.movie = inputs[1];
    return options;
}

// Compares the files themselves and not their spelling, so a link or a relative path to an input
// is recognised. With the error_code overload a path that does not exist gives false instead of an
// exception, which is the usual case for a new target.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// NAME.MP.jpg in the folder; NAME-live.MP.jpg (then -live2, ...) when that is an input itself.
std::string chooseTarget(const ExportOptions& options) {
    // For the movie clips/trip.mov and the folder out, the first candidate is out/trip.MP.jpg.
    const std::string name = Url::fileURLWithPath(options.movie).deletingPathExtension().lastPathComponent();
    std::string base = name;
    for (int attempt = 1;; ++attempt) {
        const std::string target = (fs::path(options.outputDirectory) / (base + ".MP.jpg")).string();
        // Only the two inputs push the name on. Without this test --force could replace the very
        // photo being exported. Another existing file of that name is left for exportPair to
        // refuse or replace.
        if (!sameFile(target, options.photo) && !sameFile(target, options.movie))
            return target;
        // The second candidate is NAME-live and the third NAME-live2, since attempt is still 1
        // when the first suffix is built. The suffix is added to name, not to base, so suffixes do
        // not pile up.
        base = name + "-live" + (attempt == 1 ? "" : std::to_string(attempt));
    }
}

// Both paths are tested as files before either is tested for its kind, so a missing movie is
// reported ahead of a photo of the wrong format.
int checkInputs(const ExportOptions& options) {
    for (const auto& input : {options.photo, options.movie}) {
        if (auto problem = FileManager::inputFileProblem(input))
            return fail(kExitBadInput, input, *problem);
    }
    const auto isPhoto = [](const std::string& path) {
        auto kind = sniffMediaKind(Url::fileURLWithPath(path));
        return kind && (*kind == MediaKind::jpeg || *kind == MediaKind::heif || *kind == MediaKind::png);
    };
    if (!isPhoto(options.photo))
        return fail(kExitBadInput, options.photo, "is not a photo (JPEG, HEIC or PNG)");
    // FFmpeg opens a still as a one-frame movie; a photo in the movie's place is a mistake.
    if (isPhoto(options.movie))
        return fail(kExitBadInput, options.movie, "is a photo, not a movie");
    return kExitOk;
}

// The still as JPEG bytes: a JPEG as it is coded; another format decoded and encoded as JPEG
// (upright, its Exif kept) through a working file beside the target.
Result<std::string> stillJpeg(const std::string& photo, const std::string& target) {
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(photo));
    if (!source)
        return source.error().withContext("not a photo that can be read");
    // A JPEG returns here, before a working file is named or registered; its coded picture is not
    // touched.
    if ((*source)->type() == ImageType::jpeg)
        return (*source)->data();
    const std::string working = FileManager::temporarySiblingPath(target) + ".jpg";
    // Registered before the encoder can create the file, so an interrupt during encoding finds it
    // on the list.
    Interruption::removeOnInterrupt(working);
    auto destination = ImageDestination::createWithURL(Url::fileURLWithPath(working), ImageType::jpeg, 1);
    if (!destination)
        return destination.error();
    // Holds the outcome of all three branches, so success and failure alike pass through the
    // removal below.
    Result<std::string> bytes = Error();
    if (Status added = (*destination)->addImageFromSource(**source, 0, ImageProperties{}); !added) {
        bytes = added.error().withContext("cannot encode the still as JPEG");
    } else if (!(*destination)->finalize()) {
        // finalize gives only success or failure; the reason comes from lastError, with a blank
        // Error when there is none.
        bytes = (*destination)->lastError().value_or(Error()).withContext("cannot encode the still as JPEG");
    } else {
        // Read only after finalize has succeeded, as the JPEG may be incomplete until then.
        bytes = FileManager::readContents(Url::fileURLWithPath(working));
    }
    ::unlink(working.c_str());
    // Comes after the unlink; the other way round, an interrupt between the two would leave the
    // file behind.
    Interruption::forget(working);
    return bytes;
}

// Covers H.264 (avc1, avc3) and HEVC (hvc1, hev1). A codec that is not listed makes remux encode
// the video, so adding one here means its samples are copied as they are.
bool mp4CarriesVideo(std::uint32_t codec) {
    for (const char* carried : {"avc1", "avc3", "hvc1", "hev1"}) {
        if (codec == fourCCFromString(carried))
            return true;
    }
    return false;
}

// Covers MPEG-4 audio such as AAC, AC-3 and Enhanced AC-3. A codec that is not listed loses its
// track in pictureAndSound.
bool mp4CarriesSound(std::uint32_t codec) {
    for (const char* carried : {"mp4a", "ac-3", "ec-3"}) {
        if (codec == fourCCFromString(carried))
            return true;
    }
    return false;
}

// The first video track and the first sound track of the movie, and nothing else: the Live
// Photo's still-image-time and other metadata tracks mean nothing in a Motion Photo. Sound that an
// MP4 cannot carry is left out (the export copies sound, it does not encode it), with a line.
Result<MutableCompositionPtr> pictureAndSound(const AssetPtr& asset, const std::string& movie) {
    auto composition = MutableComposition::make();
    for (MediaType type : {MediaType::Video, MediaType::Audio}) {
        const auto tracks = asset->tracksWithMediaType(type);
        // A movie without sound is fine: the composition then has the picture alone.
        if (tracks.empty())
            continue;
        const AssetTrackPtr& source = tracks.front();
        const FormatDescriptionPtr format = source->formatDescriptions().front();
        // Only sound is tested here; for video, remux has already chosen a preset that fits the
        // codec. A track without a format description counts as one that cannot be carried.
        if (type == MediaType::Audio && (!format || !mp4CarriesSound(format->codecType))) {
            std::fprintf(stderr,
                         "korvane: %s: leaving the sound out: a Motion Photo's MP4 cannot carry '%s'\n",
                         movie.c_str(), format ? fourCCString(format->codecType).c_str() : "unknown");
            continue;
        }
        auto track = composition->addMutableTrack(type, source->trackID());
        if (!track)
            return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed, "cannot copy the movie's tracks");
        // Inserted at its own start time, not at zero, so the offset between picture and sound
        // survives: sound that starts 0.02 s after the picture still does.
        if (Status inserted = track->insertTimeRange(source->timeRange(), source, source->timeRange().start);
            !inserted)
            return inserted.error();
        // Rotation is held in this transform and not in the samples; without it a movie filmed
        // upright could play on its side.
        track->setPreferredTransform(source->preferredTransform());
    }
    return composition;
}

// The movie as an MP4 at `path`: samples copied, or the video encoded as H.264 when MP4 cannot
// carry its codec.
Status remux(const AssetPtr& asset, const std::string& path, const std::string& movie) {
    // The caller must have made sure that there is a video track, as front() is taken unchecked;
    // exportMotionPhoto refuses a movie without one.
    const auto videos = asset->tracksWithMediaType(MediaType::Video);
    const FormatDescriptionPtr format = videos.front()->formatDescriptions().front();
    ExportPreset preset = ExportPreset::Passthrough;
    if (!format || !mp4CarriesVideo(format->codecType)) {
        const std::string codec = format ? fourCCString(format->codecType) : std::string("unknown");
        std::fprintf(stderr,
                     "korvane: %s: encoding the video as H.264: a Motion Photo's MP4 cannot carry '%s'\n",
                     movie.c_str(), codec.c_str());
        // One preset serves the whole session, and only the video's codec decides it; unsuitable
        // sound is dropped from the composition instead.
        preset = ExportPreset::HighestQuality;
    }
    auto composition = pictureAndSound(asset, movie);
    if (!composition)
        return composition.error();
    auto session = ExportSession::make(*composition, preset);
    if (!session)
        return Error(kMediaErrorDomain, kMediaErrorOperationNotAllowed, "cannot export the movie");
    session->setOutputURL(Url::fileURLWithPath(path));
    session->setOutputFileType(FileType::MPEG4);
    // Turns the asynchronous export into a blocking call. The handler holds the promise by
    // reference, so this function must not return before the handler has run.
    std::promise<void> done;
    session->exportAsynchronously([&done] { done.set_value(); });
    done.get_future().wait();
    if (session->status() != ExportSession::Status::Completed)
        return session->error().value_or(Error(kMediaErrorDomain, kMediaErrorUnknown, "the export failed"));
    return {};
}

// Presentation times of the first video track's frames, sorted.
std::vector<Time> framePresentationTimes(const AssetPtr& asset) {
    // Stays empty when there is no video track or the reader cannot be set up or started; the
    // caller takes that as "no frames" and not as an error.
    std::vector<Time> times;
    const auto videos = asset->tracksWithMediaType(MediaType::Video);
    auto reader = AssetReader::make(asset);
    if (videos.empty() || !reader)
        return times;
    auto output = AssetReaderTrackOutput::make(videos.front(), std::nullopt);
    if (!(*reader)->canAddOutput(output))
        return times;
    (*reader)->addOutput(output);
    if (!(*reader)->startReading())
        return times;
    while (auto sample = output->copyNextSampleBuffer()) {
        if (sample->presentationTimeStamp().isNumeric())
            times.push_back(sample->presentationTimeStamp());
    }
    // Samples can arrive in decoding order, which differs from display order when frames refer to
    // later ones. The caller relies on front() being the earliest time and back() the latest.
    std::sort(times.begin(), times.end());
    return times;
}

// Rounds to the nearest microsecond instead of cutting off: a frame at 1001/30000 s is 33366.67 µs
// and becomes 33367.
std::int64_t microseconds(const Time& time) {
    return static_cast<std::int64_t>(std::llround(time.seconds() * 1e6));
}

// The still's time in µs on the MP4's video timeline (its first frame at 0): the source's
// still-image time counted from the source's first frame, or the middle of the clip without
// one, snapped down to a frame the MP4 has.
std::int64_t presentationTimestampUs(const AssetPtr& source, const AssetPtr& mp4) {
    const auto frames = framePresentationTimes(mp4);
    // Zero stands for the first frame, so an MP4 whose frames cannot be read still gets a usable
    // time.
    if (frames.empty())
        return 0;
    const auto sourceFrames = framePresentationTimes(source);
    const auto still = readStillImageTime(source);
    // With the source's first frame at 0.5 s and the still at 2.01 s, wanted is 1510000. Without a
    // still time, or without readable source frames, frames from 0 to 2.9 s give 1450000.
    const std::int64_t wanted = still && still->isNumeric() && !sourceFrames.empty()
                                    ? microseconds(*still - sourceFrames.front())
                                    : (microseconds(frames.back()) - microseconds(frames.front())) / 2;
    // Starts at the first frame, so a still time before it, which makes wanted negative, ends as
    // 0.
    std::int64_t chosen = 0;
    for (const Time& frame : frames) {
        // At 30 frames per second a wanted time of 1510000 passes 1500000, stops at 1533333 and
        // keeps 1500000. Stopping at the first later frame works because the times are sorted.
        const std::int64_t at = microseconds(frame) - microseconds(frames.front());
        if (at > wanted)
            break;
        chosen = at;
    }
    return chosen;
}

// Meaningful only after exportMotionPhoto has returned kExitOk; a failure can leave it partly
// filled.
struct Exported {
    std::string target;
    std::int64_t timestampUs = 0;
    std::uint64_t movieBytes = 0;
};

// Does the work in an order that leaves the target alone until the end: load the movie, get the
// still, re-mux, measure the time, join, place. A failure in an earlier step returns without
// having written the target.
int exportMotionPhoto(const ExportOptions& options, const std::string& target, Exported& exported) {
    AssetPtr source = Asset::make(Url::fileURLWithPath(options.movie));
    if (Status loaded = source->load(); !loaded)
        return fail(kExitBadInput, options.movie,
                    "not a movie that can be read: " + loaded.error().localizedDescription());
    if (source->tracksWithMediaType(MediaType::Video).empty())
        return fail(kExitBadInput, options.movie, "has no video track");
    auto still = stillJpeg(options.photo, target);
    if (!still)
        return fail(kExitBadInput, options.photo, still.error().localizedDescription());
    const std::string working = FileManager::temporarySiblingPath(target) + ".mp4";
    Interruption::removeOnInterrupt(working);
    // Shared by the failed and the successful re-mux, so the working MP4 is deleted and taken off
    // the interrupt list on both ways out.
    const auto cleanUp = [&working] {
        ::unlink(working.c_str());
        Interruption::forget(working);
    };
    if (Status remuxed = remux(source, working, options.movie); !remuxed) {
        cleanUp();
        return fail(kExitFailure, options.movie,
                    "could not re-mux the movie into MP4: " + remuxed.error().localizedDescription());
    }
    auto movie = FileManager::readContents(Url::fileURLWithPath(working));
    // Measured on the re-muxed file, since its frames are the ones a viewer will seek in. This and
    // the read above need the working file, so both come before cleanUp.
    exported.timestampUs = presentationTimestampUs(source, Asset::make(Url::fileURLWithPath(working)));
    cleanUp();
    // Tested after the removal, so a failed read does not leave the working file behind.
    if (!movie)
        return fail(kExitFailure, options.movie,
                    "could not read the re-muxed movie: " + movie.error().localizedDescription());
    auto joined = motion::writeMotionPhoto(*still, *movie, exported.timestampUs);
    if (!joined)
        return fail(kExitBadInput, options.photo, joined.error().localizedDescription());
    if (auto problem = placeFile(*joined, target, options.force))
        return fail(kExitOutput, problem->file, problem->reason);
    exported.target = target;
    // The size of the embedded MP4 alone, not of the whole Motion Photo.
    exported.movieBytes = movie->size();
    return kExitOk;
}

void printResult(const ExportOptions& options, const Exported& exported) {
    if (options.json) {
        // The inner pair of strings becomes a JSON array, photo first; the outer list becomes an
        // object because each of its entries starts with a key.
        const nlohmann::ordered_json result = {{"motionPhoto", absolutePath(exported.target)},
                                               {"inputs", {options.photo, options.movie}},
                                               {"presentationTimestampUs", exported.timestampUs},
                                               {"movieBytes", exported.movieBytes}};
        std::printf("%s\n", result.dump(2).c_str());
        return;
    }
    std::printf("Motion Photo %s\n  presentation time: %lld us\n", absolutePath(exported.target).c_str(),
                static_cast<long long>(exported.timestampUs));
}

// The folder is prepared first, as the target is named inside it. The test for an existing target
// follows at once, so a refusal costs no encoding.
int exportPair(const ExportOptions& options) {
    if (auto problem = prepareOutputFolder(options.outputDirectory))
        return fail(kExitOutput, problem->file, problem->reason);
    const std::string target = chooseTarget(options);
    std::error_code error;
    // Looks at the entry itself without following links, so a symbolic link that points nowhere
    // still counts as existing and needs --force.
    if (!options.force && fs::exists(fs::symlink_status(target, error)))
        return fail(kExitOutput, target, "already exists; --force replaces it");
    Exported exported;
    if (int code = exportMotionPhoto(options, target, exported); code != kExitOk)
        return code;
    printResult(options, exported);
    return kExitOk;
}

}  // namespace

// Goes from cheap to costly: help, then the command line, then the input files, and only then the
// job. A usage error or an unsuitable input therefore returns before runAsJob is called.
int exportCommand(const std::vector<std::string>& args) {
    if (asksForHelp(args)) {
        std::fputs(kExportHelp, stdout);
        return kExitOk;
    }
    auto parsed = parseExportOptions(args);
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return usageError("export", *problem, kExportShortUsage);
    const ExportOptions& options = std::get<ExportOptions>(parsed);
    if (int checked = checkInputs(options); checked != kExitOk)
        return checked;
    // The job is named after the movie, whose samples the export reads.
    return runAsJob(options.movie, [&] { return exportPair(options); });
}

}  // namespace korvane::cli
