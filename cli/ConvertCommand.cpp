/*
 * Makes Live Photos for the convert and pair commands, and for a caller that brings its own way of
 * making the movie. Each command parses its options, checks the inputs and the output folder, and
 * only then converts in a working folder, so that mistakes are refused before the long work. The
 * conversions answer through handlers; runConversion turns that into a plain return value by
 * running the main queue until the result is there. deliver then places the pair, saves it into
 * the library if asked and prints the result. Helpers that can refuse return either a reason to
 * print or an exit code whose message is already out.
 */
#include "cli/ConvertCommand.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <optional>

#include "assembly/LivePhotoManagerV2.h"
#include "cli/Commands.h"
#include "cli/ConvertReport.h"
#include "cli/MotionPhotoInput.h"
#include "cli/PairOutput.h"
#include "cli/RunLog.h"
#include "cli/WorkingFiles.h"
#include "generation/LivePhotoManager.h"
#include "platform/base/FileManager.h"
#include "platform/base/MediaKind.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/ImageSource.h"
#include "platform/media/Asset.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/quicktime/MissingMedia.h"
#include "platform/quicktime/Movie.h"

namespace korvane::cli {

namespace {

constexpr const char* kConvertShortUsage =
    "usage: korvane convert VIDEO [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save]\n"
    "                       [--force] [--yes] [--json]\n";

// The 30 seconds under --yes is kMaxSeconds written out, as it is again in kVideoLengthMessage;
// the three have to change together.
constexpr const char* kConvertHelp =
    "usage: korvane convert VIDEO [--classic | --wallpaper] [--system-version X.Y] [-o DIR] [--save]\n"
    "                       [--force] [--yes] [--json]\n"
    "\n"
    "Turns VIDEO into a Live Photo: NAME.JPG or NAME.HEIC plus NAME.MOV in DIR, NAME being the\n"
    "video's name (NAME-live when that would be VIDEO itself, so the source is never replaced).\n"
    "VIDEO may also be an Android Motion Photo (a JPEG or HEIC with its movie inside): its still and\n"
    "its movie become the pair, as 'korvane pair' makes it, unless --wallpaper is given.\n"
    "\n"
    "  --classic       keep the video's length and size: NAME.JPG + NAME.MOV (H.264)\n"
    "  --wallpaper     a live wallpaper: 3 s around the middle, sped up to under a second,\n"
    "                  1080 x 1920: NAME.HEIC + NAME.MOV (HEVC)\n"
    "  --system-version X.Y\n"
    "                  the system version of the phone the Live Photo is for (default 17.0, or\n"
    "                  KORVANE_SYSTEM_VERSION); without --classic or --wallpaper, 17.0 or later\n"
    "                  takes the wallpaper path\n"
    "  -o DIR          put the pair in DIR, made if missing (default: the current folder)\n"
    "  --save          also save the Live Photo into the photo library\n"
    "  --force         replace an existing NAME.* pair (otherwise refused before any work)\n"
    "  --yes           convert a video longer than 30 seconds without asking\n"
    "  --json          print the result as one JSON object\n"
    "  --              ends the options\n";

constexpr const char* kPairShortUsage =
    "usage: korvane pair PHOTO VIDEO [-o DIR] [--save] [--force] [--reencode] [--json]\n"
    "       korvane pair MOTION_PHOTO [-o DIR] [--save] [--force] [--reencode] [--json]\n";

constexpr const char* kPairHelp =
    "usage: korvane pair PHOTO VIDEO [-o DIR] [--save] [--force] [--reencode] [--json]\n"
    "       korvane pair MOTION_PHOTO [-o DIR] [--save] [--force] [--reencode] [--json]\n"
    "\n"
    "Makes an existing photo and video one Live Photo: NAME.JPG (NAME.HEIC for a HEIC photo) +\n"
    "NAME.MOV in DIR, NAME being the video's name (NAME-live when that would be one of the inputs).\n"
    "Nothing is encoded again: the video's H.264 or HEVC pictures and its sound are copied as they\n"
    "are, and the photo keeps its coded picture and Exif; only the pairing is added. A video of\n"
    "another codec is encoded as H.264 (a line says why), a photo of another format as JPEG.\n"
    "An Android Motion Photo (a JPEG or HEIC with its movie inside) pairs its own still and movie,\n"
    "the still-image time at the moment the Motion Photo names, under a new content identifier.\n"
    "\n"
    "  -o DIR      put the pair in DIR, made if missing (default: the current folder)\n"
    "  --save      also save the Live Photo into the photo library\n"
    "  --force     replace an existing NAME.* pair (otherwise refused before any work)\n"
    "  --reencode  encode the video as H.264 and the photo as JPEG even where they could be kept\n"
    "  --json      print the result as one JSON object\n"
    "  --          ends the options\n";

constexpr ConvertSyntax kConvertSyntax{"convert", 1, 1, "convert needs one video", true, true, false};
constexpr ConvertSyntax kPairSyntax{"pair", 1, 2, "pair needs a photo and a video", false, false, true};
// Shown when pair gets a single input that is no photo, or a photo with no movie inside.
constexpr const char* kPairOneInputProblem = "pair needs a photo and a video, or one Motion Photo";

// Longer movies may not play everywhere, so the user confirms them first.
constexpr double kMaxSeconds = 30;
// Title and message are printed on two lines before the question, or joined into one failure line
// when nobody can be asked.
constexpr const char* kVideoLengthTitle = "Video Length";
constexpr const char* kVideoLengthMessage =
    "The selected video has more than 30 seconds. This Live Photo may not be compatible with all apps and "
    "iOS "
    "versions.";

// Conversions need their working folder; without one none starts.
int failWorkingFiles(const Error& error) {
    // Printed directly and not through fail, whose line would begin with a file name: here no
    // input is to blame.
    std::fprintf(stderr, "korvane: cannot make the working folder: %s\n",
                 error.localizedDescription().c_str());
    return kExitFailure;
}

// Without resources the conversion failed. With resources but no Live Photo, the files were made
// but do not belong together; deliver reports the two cases differently.
struct Outcome {
    LivePhotoObjectPtr livePhoto;
    std::optional<LivePhotoResources> resources;
};

// Runs `start` and the main queue until its result arrives; every handler answers exactly once.
Outcome runConversion(const std::function<void(LivePhoto::Progress, LivePhoto::Completion)>& start) {
    // The handlers hold references to these two locals, so this function must not return while a
    // handler may still be called.
    ProgressReporter progress;
    std::optional<Outcome> outcome;
    RunLog::markRunStart();
    start([&progress](double fraction) { progress.report(fraction); },
          [&outcome](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
              outcome = Outcome{livePhoto, resources};
          });
    // The limit is 24 x 365 = 8760 hours, so in practice only the result ends the wait. The
    // dereference below depends on that result having come.
    MainRunLoop::runUntil([&] { return outcome.has_value(); }, std::chrono::hours(24 * 365));
    progress.done();
    return *outcome;
}

// The wallpaper conversion tells its progress as it goes, each stage through its share.
Outcome runWallpaper(const std::string& moviePath) {
    return runConversion([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhotoManagerV2 manager({}, progress);
        manager.makeLivePhoto(Url::fileURLWithPath(moviePath), progress,
                              [progress, completion](LivePhotoObjectPtr livePhoto,
                                                     std::optional<LivePhotoResources> resources) {
                                  // Full progress is told only on success and before the
                                  // completion, which ends the wait in runConversion; a failed
                                  // conversion is never shown as complete.
                                  if (resources) {
                                      progress(1.0);
                                  }
                                  completion(livePhoto, resources);
                              });
    });
}

// The handlers go to the manager unchanged, unlike in runWallpaper, so any last progress report is
// left to the manager.
Outcome runClassic(const std::string& moviePath) {
    return runConversion([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        LivePhotoManager().makeLivePhoto(Url::fileURLWithPath(moviePath), std::move(progress),
                                         std::move(completion));
    });
}

Outcome runPair(const std::string& photo, const std::string& video, PairSettings settings) {
    return runConversion([&](LivePhoto::Progress progress, LivePhoto::Completion completion) {
        // Everything is captured by value, because this call returns as soon as the work is
        // queued, before the block needs the paths, the settings and the handlers.
        LivePhoto::workQueue()->async([=] {
            LivePhoto::createLivePhoto(
                Url::fileURLWithPath(photo), Url::fileURLWithPath(video),
                [progress](double f) { DispatchQueue::main()->async([progress, f] { progress(f); }); },
                [completion](LivePhotoObjectPtr livePhoto, std::optional<LivePhotoResources> resources) {
                    // The answer is sent to the main queue, which runConversion is running
                    // meanwhile. The result and the progress reporter there have no lock, so the
                    // work queue must not touch them directly.
                    DispatchQueue::main()->async([=] { completion(livePhoto, resources); });
                },
                settings);
        });
    });
}

// A pair keeps the photo's and the video's coded pictures unless asked not to or the video's
// cannot go into a Live Photo movie as they are; then it says why it encodes them afresh.
SourceCoding pairCoding(const std::string& video, const std::string& input, bool reencode) {
    // When encoding was asked for, the video is not examined and no reason is printed.
    if (reencode)
        return SourceCoding::Reencode;
    // The message names `input`, the file the user gave. For a Motion Photo that differs from
    // `video`, which is the movie extracted from it.
    if (auto reason = LivePhoto::reasonToReencode(Url::fileURLWithPath(video))) {
        std::fprintf(stderr, "korvane: %s: %s; encoding the video as H.264\n", input.c_str(),
                     reason->c_str());
        return SourceCoding::Reencode;
    }
    return SourceCoding::Keep;
}

int deliver(const Outcome& outcome, const ConvertOptions& options, ConversionPath path,
            const PairTargets& targets, const std::string& input) {
    // The steps below go from the result to the disk, then to the library, then to standard
    // output. The result is printed last, so a run that fails on the way prints none.
    if (!outcome.resources)
        return failConversion(input);
    if (!outcome.livePhoto)
        return fail(kExitFailure, input, "the pair was made but does not form a Live Photo");
    // Placing comes before saving: if the library then refuses, the user still has the pair in the
    // output folder, and the message says so.
    if (auto problem = placePair(outcome.resources->pairedImage.path(), outcome.resources->pairedVideo.path(),
                                 targets, options.force)) {
        return fail(kExitOutput, problem->file, problem->reason);
    }
    // Stays empty without --save, which is how printResult learns that nothing went into the
    // library.
    std::optional<std::string> library;
    if (options.save) {
        // Lives on this stack and is set by reference from the handler; the wait below keeps it
        // alive until then.
        std::promise<bool> saved;
        // Marked anew before the save, since runConversion set its own mark before the conversion.
        RunLog::markRunStart();
        LivePhoto::saveToPhotoLibrary(*outcome.resources,
                                      [&saved](bool success) { saved.set_value(success); });
        const std::string folder = PhotoLibrary::shared().folder().path();
        // Blocks this thread without running the main queue, so the handler has to answer from
        // another thread or before saveToPhotoLibrary returns. Handing its answer to the main
        // queue would hang the run here.
        if (!saved.get_future().get()) {
            const auto cause = RunLog::latestCause();
            return fail(kExitFailure, folder,
                        "the pair is in place but could not be saved into the photo library" +
                            (cause ? ": " + *cause : std::string()));
        }
        library = folder;
    }
    printResult(options, path, outcome.livePhoto->contentIdentifier(), targets, library);
    return kExitOk;
}

// Inputs that are regular files, before any work starts and before the output folder is made.
int checkInputs(const ConvertOptions& options) {
    // Stops at the first input with a problem, so one run reports one bad file.
    for (const auto& input : options.inputs) {
        if (auto problem = FileManager::inputFileProblem(input))
            return fail(kExitBadInput, input, *problem);
    }
    return kExitOk;
}

// The output folder made and writable, and names that replace nothing without --force.
std::variant<PairTargets, int> checkOutputs(const ConvertOptions& options, const std::string& name,
                                            const std::string& stillExtension) {
    if (auto problem = prepareOutputFolder(options.outputDirectory))
        return fail(kExitOutput, problem->file, problem->reason);
    // The inputs go along because the chosen names must not fall on one of them: that is when NAME
    // becomes NAME-live.
    PairTargets targets = choosePairTargets(options.outputDirectory, name, stillExtension, options.inputs);
    // A pair a killed run left half placed is whole (or gone) before the names are checked.
    settleKilledRuns(targets);
    if (auto problem = existingTarget(targets, options.force))
        return fail(kExitOutput, problem->file, problem->reason);
    // Callers look for the int first: it is an exit code whose message has been printed, to be
    // returned as it is.
    return targets;
}

// Also used to name the targets before any still exists, so it has to agree with what each
// conversion writes.
std::string stillExtension(ConversionPath path) {
    return path == ConversionPath::Wallpaper ? "HEIC" : "JPG";
}

// A movie cut short (a copy or download that stopped) would make a pair that ends early or shows
// broken pictures; one whose sample tables do not hold together cannot be read where they fail.
std::optional<std::string> missingMediaProblem(const std::string& path) {
    auto missing = quicktime::missingMedia(path);
    if (!missing) {
        // Only an index that contradicts itself is reported here. Any other error lets the file
        // through to Asset::load in videoProblem, which gives its own reason.
        if (missing.error().code() == quicktime::kQuickTimeErrorMalformed)
            return "the movie is damaged: its index of pictures and sound does not hold together";
        return std::nullopt;  // FFmpeg's reading gives the reason, if there is one
    }
    // The check worked and found nothing missing.
    if (!*missing)
        return std::nullopt;
    return cutShortDescription((*missing)->missingSeconds, (*missing)->declaredSeconds);
}

// A QuickTime video track whose media header declares timescale 0 has no time at all: FFmpeg
// would read it as a single frame, and the Live Photo would be a still that claims to move.
std::optional<std::string> quickTimeProblem(const std::string& path) {
    // A file cut short does not open as a whole movie, so only one that does is looked at here.
    if (auto movie = quicktime::Movie::open(path)) {
        // Only picture tracks count: a sound track with timescale 0 does not refuse the movie
        // here.
        for (const auto& track : movie->tracks()) {
            if (track.handlerType == quicktime::fourCC("vide") && track.mediaTimescale == 0)
                return "the video track's media header declares a timescale of 0, so it has no timing";
        }
    }
    // Reached for movies that opened without this fault and for those that did not open at all,
    // such as one cut short.
    return missingMediaProblem(path);
}

// A movie with a video track we can read; the reason otherwise. Stills open as one-frame videos,
// so they are told apart by their bytes first.
std::optional<std::string> videoProblem(const std::string& path) {
    // The bytes decide, not the extension. If they cannot be told, the file goes on to be loaded
    // as a movie, and that error becomes the reason.
    auto kind = sniffMediaKind(Url::fileURLWithPath(path));
    if (kind && (*kind == MediaKind::jpeg || *kind == MediaKind::png || *kind == MediaKind::heif))
        return "is a photo, not a video ('korvane photos' makes a Live Photo from photos)";
    // Checked before the load, since FFmpeg may open such a file without complaint. Movies of
    // other kinds go straight to the load.
    if (kind && *kind == MediaKind::quickTimeMovie) {
        if (auto problem = quickTimeProblem(path))
            return problem;
    }
    AssetPtr asset = Asset::make(Url::fileURLWithPath(path));
    // Loading has to come before the tracks are asked for, so that an unreadable file is not
    // reported as one without video.
    if (Status loaded = asset->load(); !loaded) {
        return "not a movie we can read: " + loaded.error().localizedDescription();
    }
    if (asset->tracksWithMediaType(MediaType::Video).empty()) {
        return "has no video track";
    }
    return std::nullopt;
}

// A photo whose header reads but whose pixels do not (a truncated JPEG) would fail deep in the
// conversion, so the picture is decoded here, once, before any work.
std::optional<std::string> photoProblem(const std::string& path) {
    auto source = ImageSource::createWithURL(Url::fileURLWithPath(path));
    if (!source) {
        return "not a photo we can read: " + source.error().localizedDescription();
    }
    // Only the first image is decoded, and it is dropped at once; what matters is whether decoding
    // works.
    if (auto image = (*source)->createImageAtIndex(0); !image) {
        const std::string cause = image.error().localizedDescription();
        // Matches the words of the decoder's own message. Should they differ, the photo is still
        // refused, with the general reason below.
        if (cause.find("Premature end") != std::string::npos)
            return "the photo is truncated (" + cause + ")";
        return "the photo cannot be decoded: " + cause;
    }
    return std::nullopt;
}

// For example, /tmp/trip.mov gives "trip", which becomes the NAME of the pair.
std::string baseName(const std::string& path) {
    return Url::fileURLWithPath(path).deletingPathExtension().lastPathComponent();
}

// The conversion of the movie at `moviePath` made from `input`, in the run's working folder, placed
// at `targets`.
int convertMovie(const std::string& moviePath, const ConvertOptions& options, const PairTargets& targets,
                 const std::string& input) {
    // Left alone when no version was given on the command line. It has to be set before the
    // conversion starts.
    if (options.systemVersion) {
        // The still's intermediate encoding follows the same version.
        SystemVersion::setOverride(options.systemVersion);
    }
    // convertVideo and convertMadeMovie have already asked this to choose the still's extension,
    // before the override above. Both answers must be the same for the same options, or a HEIC
    // would be placed under a JPG name.
    const ConversionPath path = conversionPath(options);
    Outcome outcome = path == ConversionPath::Wallpaper ? runWallpaper(moviePath) : runClassic(moviePath);
    return deliver(outcome, options, path, targets, input);
}

// Bytes that cannot be told count as no photo, so convertVideo goes on to videoProblem, which
// finds the reason.
bool isPhoto(const std::string& path) {
    auto kind = sniffMediaKind(Url::fileURLWithPath(path));
    return kind && (*kind == MediaKind::jpeg || *kind == MediaKind::png || *kind == MediaKind::heif);
}

// The extension of the still a pair gets from a photo of this kind.
std::string pairStillExtension(SourceCoding coding, bool heicPhoto) {
    // HEIC only when the pictures are kept and the photo is one. A kept PNG gets JPG, and so does
    // a HEIC photo whose video must be encoded afresh, because one coding holds for both files.
    return coding == SourceCoding::Keep && heicPhoto ? "HEIC" : stillExtension(ConversionPath::Classic);
}

// An Android Motion Photo as a Live Photo: its still and its movie paired (the movie's own
// moment for the still), or with --wallpaper its movie made a wallpaper. The pair gets a new
// content identifier: a Motion Photo has none.
// `refusePlainPhoto` answers a photo without a movie.
int convertMotionPhoto(const ConvertOptions& options, const std::string& input,
                       const std::function<int()>& refusePlainPhoto) {
    const PhotoContents contents = examinePhoto(input);
    if (contents.problem)
        return fail(kExitBadInput, input, *contents.problem);
    if (!contents.motionPhoto)
        return refusePlainPhoto();
    // Made before the still and the movie are written out, and held until deliver has placed the
    // pair.
    auto workingFiles = WorkingFiles::make();
    if (!workingFiles)
        return failWorkingFiles(workingFiles.error());
    // Examining the photo has succeeded by now, so a failure here is one of writing and counts as
    // the output side.
    const auto extracted = writeMotionPhotoSources(*contents.motionPhoto);
    if (const auto* problem = std::get_if<std::string>(&extracted))
        return fail(kExitOutput, input, *problem);
    const MotionPhotoSources& sources = std::get<MotionPhotoSources>(extracted);
    const std::string name = motionPhotoBaseName(input);
    // Looks at the option itself and not at conversionPath: a system version of 17.0 alone does
    // not turn a Motion Photo into a wallpaper.
    if (options.path == ConversionPath::Wallpaper) {
        auto targets = checkOutputs(options, name, stillExtension(ConversionPath::Wallpaper));
        if (const int* code = std::get_if<int>(&targets))
            return *code;
        return convertMovie(sources.movie, options, std::get<PairTargets>(targets), input);
    }
    // The coding has to be known before the outputs are checked, because it decides the still's
    // extension.
    const SourceCoding coding = pairCoding(sources.movie, input, options.reencode);
    const bool heicStill = contents.motionPhoto->found.layout == motion::MotionPhotoLayout::heicMpvd;
    auto targets = checkOutputs(options, name, pairStillExtension(coding, heicStill));
    if (const int* code = std::get_if<int>(&targets))
        return *code;
    // The fraction carries the moment the Motion Photo names for its still; pairInputs has no such
    // moment and passes the coding alone.
    return deliver(runPair(sources.still, sources.movie, {coding, sources.stillFraction}), options,
                   ConversionPath::Classic, std::get<PairTargets>(targets), input);
}

int convertVideo(const ConvertOptions& options, const std::string& video) {
    // Has to come before videoProblem, which refuses every photo, including one with a movie
    // inside.
    if (isPhoto(video)) {
        return convertMotionPhoto(options, video, [&] {
            return fail(kExitBadInput, video,
                        "is a photo, not a video ('korvane photos' makes a Live Photo from photos)");
        });
    }
    if (auto problem = videoProblem(video))
        return fail(kExitBadInput, video, *problem);
    auto targets = checkOutputs(options, baseName(video), stillExtension(conversionPath(options)));
    if (const int* code = std::get_if<int>(&targets))
        return *code;
    // Asked only after the inputs and outputs have passed, so nobody confirms a conversion that
    // would then be refused.
    if (int confirmed = confirmLength(Url::fileURLWithPath(video), options.yes, video); confirmed != kExitOk)
        return confirmed;
    auto workingFiles = WorkingFiles::make();
    if (!workingFiles)
        return failWorkingFiles(workingFiles.error());
    return convertMovie(video, options, std::get<PairTargets>(targets), video);
}

// One input must be a Motion Photo; otherwise the first is the photo and the second the video.
// Reading the second input relies on kPairSyntax letting no other count through.
int pairInputs(const ConvertOptions& options) {
    if (options.inputs.size() == 1) {
        const auto refuse = [] { return usageError("pair", kPairOneInputProblem, kPairShortUsage); };
        // A single file that is no photo is a mistake in the command line, hence a usage error and
        // not a bad input.
        return isPhoto(options.inputs[0]) ? convertMotionPhoto(options, options.inputs[0], refuse) : refuse();
    }
    const std::string& photo = options.inputs[0];
    const std::string& video = options.inputs[1];
    if (auto problem = photoProblem(photo))
        return fail(kExitBadInput, photo, *problem);
    if (auto problem = videoProblem(video))
        return fail(kExitBadInput, video, *problem);
    // Both inputs have been read by now, so a line about encoding afresh is printed only for a
    // video that can be used.
    const SourceCoding coding = pairCoding(video, video, options.reencode);
    // Asks for the extension the photo would have if kept; pairStillExtension still answers JPG
    // when the coding is Reencode.
    const bool heicPhoto = LivePhoto::keptStillExtension(Url::fileURLWithPath(photo)) == "heic";
    auto targets = checkOutputs(options, baseName(video), pairStillExtension(coding, heicPhoto));
    if (const int* code = std::get_if<int>(&targets))
        return *code;
    auto workingFiles = WorkingFiles::make();
    if (!workingFiles)
        return failWorkingFiles(workingFiles.error());
    return deliver(runPair(photo, video, {coding}), options, ConversionPath::Classic,
                   std::get<PairTargets>(targets), video);
}

}  // namespace

int confirmLength(const Url& movie, bool yes, const std::string& input) {
    AssetPtr asset = Asset::make(movie);
    (void)asset->load();
    // Exactly 30 seconds passes without a question; 30.1 does not, unless --yes was given.
    if (asset->duration().seconds() <= kMaxSeconds || yes)
        return kExitOk;
    // The question goes to standard error and the answer comes from standard input, so both must
    // be terminals. Standard output may be redirected, as with --json into a file. Without a
    // terminal the run ends as a usage error, not waiting for an answer that cannot come.
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDERR_FILENO) == 0) {
        return fail(
            kExitUsage, input,
            std::string(kVideoLengthTitle) + ": " + kVideoLengthMessage + " Add --yes to convert it anyway.");
    }
    std::fprintf(stderr, "%s\n%s\nContinue anyway? [y/N] ", kVideoLengthTitle, kVideoLengthMessage);
    std::string answer;
    // At the end of input the answer stays empty, which counts as no.
    std::getline(std::cin, answer);
    // Only these three words agree; "Yes" or "YES" cancels.
    if (answer == "y" || answer == "Y" || answer == "yes")
        return kExitOk;
    return fail(kExitFailure, input, "cancelled");
}

int convertCommand(const std::vector<std::string>& args) {
    // Answered before parsing, so that asking for help without naming a video is no usage error.
    if (asksForHelp(args)) {
        std::fputs(kConvertHelp, stdout);
        return kExitOk;
    }
    auto parsed = parseConvertOptions(args, kConvertSyntax);
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return usageError("convert", *problem, kConvertShortUsage);
    // Refers into `parsed`, and the job below captures it by reference, so `parsed` has to live
    // until runAsJob returns.
    const ConvertOptions& options = std::get<ConvertOptions>(parsed);
    const std::string& video = options.inputs[0];
    if (int checked = checkInputs(options); checked != kExitOk)
        return checked;
    return runAsJob(video, [&] { return convertVideo(options, video); });
}

int pairCommand(const std::vector<std::string>& args) {
    if (asksForHelp(args)) {
        std::fputs(kPairHelp, stdout);
        return kExitOk;
    }
    auto parsed = parseConvertOptions(args, kPairSyntax);
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return usageError("pair", *problem, kPairShortUsage);
    const ConvertOptions& options = std::get<ConvertOptions>(parsed);
    // Done outside the job: a missing file is refused before any of its contents are read.
    if (int checked = checkInputs(options); checked != kExitOk)
        return checked;
    // The pair is named after its video, the file whose tables and samples the pairing reads.
    return runAsJob(options.inputs.back(), [&] { return pairInputs(options); });
}

// For a movie that `makeMovie` produces from the inputs. The name and the output folder are
// checked first, so a refused target costs no work, and the working folder exists before the movie
// is made. Neither the length question nor a job is part of this; a caller that wants them
// provides them.
int convertMadeMovie(const ConvertOptions& options, const std::string& name, const MovieMaker& makeMovie) {
    if (int checked = checkInputs(options); checked != kExitOk)
        return checked;
    auto targets = checkOutputs(options, name, stillExtension(conversionPath(options)));
    if (const int* code = std::get_if<int>(&targets))
        return *code;
    auto workingFiles = WorkingFiles::make();
    if (!workingFiles)
        return failWorkingFiles(workingFiles.error());
    const auto movie = makeMovie();
    // The maker's exit code is returned as it is, with no message added here.
    if (const int* code = std::get_if<int>(&movie))
        return *code;
    // Messages about the conversion name the first input, since the made movie is not a file the
    // user knows.
    return convertMovie(std::get<Url>(movie).path(), options, std::get<PairTargets>(targets),
                        options.inputs.front());
}

}  // namespace korvane::cli
