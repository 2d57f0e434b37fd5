/*
 * Finds where the still and the movie lie in a Motion Photo and returns byte ranges, not copies.
 * readMotionPhoto picks a reader by the first bytes. For a JPEG the XMP fields are read first,
 * then the movie is sought by XMP, by trailer and by scan, and last the still is cut and checked
 * against the movie. For a HEIC the top-level boxes are walked until `mpvd`. Every route ends in a
 * walk over MP4 boxes that must meet a `moov` before its range counts as a movie.
 */
#include "platform/image/motion/MotionPhoto.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "platform/image/jpeg/JpegSegments.h"
#include "platform/image/motion/MotionPhotoXmp.h"
#include "platform/image/motion/SamsungTrailer.h"

namespace korvane::motion {

namespace {

constexpr std::string_view kNoMovie = "XMP says Motion Photo but no movie is in the file";

// An MP4 or HEIC box. Offsets count from the start of the file, `size` includes the header, and
// `type` is a view into the file's bytes.
struct Box {
    std::string_view type;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t headerSize = 0;
    std::uint64_t end() const { return offset + size; }
};

// Reads a big-endian number of up to 8 bytes; 00 00 01 00 gives 256. The caller must have checked
// that `count` bytes exist at `at`.
std::uint64_t be(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The box whose header starts at `at`, when it fits before `limit`; size 0 runs to `limit`.
std::optional<Box> boxAt(std::string_view file, std::uint64_t at, std::uint64_t limit) {
    // Testing `at > limit` first keeps `limit - at` from wrapping, and a limit within the file
    // makes the cast to size_t below lossless.
    if (limit > file.size() || at > limit || limit - at < 8) {
        return std::nullopt;
    }
    const auto pos = static_cast<std::size_t>(at);
    Box box{file.substr(pos + 4, 4), at, be(file, pos, 4), 8};
    // A 32-bit size of 1 says that the real size is in the 8 bytes after the type, which makes the
    // header 16 bytes long.
    if (box.size == 1) {
        if (limit - at < 16) {
            return std::nullopt;
        }
        box.size = be(file, pos + 8, 8);
        box.headerSize = 16;
    } else if (box.size == 0) {
        box.size = limit - at;
    }
    // The lower bound makes each walk advance by at least 8 bytes, so it must end; a stated size
    // of 5 is refused. The upper bound keeps end() from overflowing or passing `limit`.
    if (box.size < box.headerSize || box.size > limit - at) {
        return std::nullopt;
    }
    return box;
}

bool isMovieBox(std::string_view type) {
    // A type outside this list ends the walk and so marks the end of the movie.
    static constexpr std::array<std::string_view, 8> kTypes = {"ftyp", "mdat", "moov", "free",
                                                               "skip", "wide", "uuid", "meta"};
    for (auto known : kTypes) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

// The MP4 that starts at `start`: from its `ftyp` to the end of the last box an MP4 has, stopping
// before vendor data (a SEF directory, a `sefd` box) that follows it inside `limit`.
Result<ByteRange> movieAt(std::string_view file, std::uint64_t start, std::uint64_t limit) {
    auto first = boxAt(file, start, limit);
    if (!first || first->type != "ftyp") {
        return motionPhotoError(MotionPhotoErrorCode::movieMissing,
                                "no MP4 (ftyp box) at byte " + std::to_string(start));
    }
    bool hasMovieHeader = false;
    std::uint64_t end = start;
    // The walk reads the `ftyp` box again and then follows sizes. With `ftyp` of 24 bytes at 1000,
    // `moov` of 600 at 1024 and `sefd` at 1624, the result is offset 1000, length 624.
    while (auto box = boxAt(file, end, limit)) {
        if (!isMovieBox(box->type)) {
            break;
        }
        hasMovieHeader = hasMovieHeader || box->type == "moov";
        end = box->end();
    }
    // A `moov` cut short by the end of the file is refused by boxAt, so the loop stops before it
    // and the flag stays false.
    if (!hasMovieHeader) {
        return motionPhotoError(MotionPhotoErrorCode::movieMissing,
                                "the MP4 at byte " + std::to_string(start) +
                                    " has no complete moov box (the file may be truncated)");
    }
    return ByteRange{start, end - start};
}

// The movie at `start`, or behind the 12-byte `mpv2` pointer Samsung files put there.
Result<ByteRange> movieOrPointerAt(std::string_view file, std::uint64_t start, std::uint64_t limit) {
    if (start + 12 <= file.size() && file.substr(static_cast<std::size_t>(start), 4) == "mpv2") {
        const std::uint64_t offset = be(file, static_cast<std::size_t>(start) + 4, 4);
        const std::uint64_t length = be(file, static_cast<std::size_t>(start) + 8, 4);
        // The offset counts from the start of the file, not from the pointer. Both values are
        // 32-bit, so their 64-bit sum cannot wrap. A pointer that reaches past the file is ignored
        // and `start` is read as a movie itself.
        if (offset + length <= file.size()) {
            return movieAt(file, offset, offset + length);
        }
    }
    return movieAt(file, start, limit);
}

Error noMovie(const std::string& detail) {
    return motionPhotoError(MotionPhotoErrorCode::movieMissing, std::string(kNoMovie) + " (" + detail + ")");
}

void takeXmpFields(const MotionPhotoXmp& fields, MotionPhoto& photo) {
    // An absent field compares unequal to 1, so it leaves the flag false just as any other value
    // does.
    photo.motionPhotoXmp = fields.motionPhoto == 1;
    photo.microVideoXmp = fields.microVideo == 1;
    photo.version = fields.motionPhotoVersion ? fields.motionPhotoVersion : fields.microVideoVersion;
    // A negative time counts as not given. With -1 in the newer field and 500000 in the older one,
    // 500000 is taken; if neither is usable, the photo's time is left alone.
    if (fields.motionPhotoTimestampUs && *fields.motionPhotoTimestampUs >= 0) {
        photo.presentationTimestampUs = fields.motionPhotoTimestampUs;
    } else if (fields.microVideoTimestampUs && *fields.microVideoTimestampUs >= 0) {
        photo.presentationTimestampUs = fields.microVideoTimestampUs;
    }
}

// `gainMap` is filled by the directory route; the other ways of finding a movie leave it empty.
struct Located {
    ByteRange movie;
    std::optional<ByteRange> gainMap;
};

// Items sit back to back at the end of the file in directory order, the primary first.
Result<Located> locateByDirectory(std::string_view file, const MotionPhotoXmp& fields) {
    // Entry 0 is the primary, so a movie needs a second entry. The test also keeps `size() - 1`
    // below from wrapping on an empty directory.
    if (fields.directory.size() < 2) {
        return noMovie("its Container directory lists no movie");
    }
    std::uint64_t end = file.size();
    std::optional<Located> located;
    std::optional<ByteRange> gainMap;
    // Lengths are counted back from the end of the file. In a file of 10000 bytes listing the
    // primary, a gain map of 1000 and a movie of 3000, the movie starts at 7000 and the gain map
    // covers 6000 to 7000. The primary's own Length is not read.
    for (std::size_t i = fields.directory.size() - 1; i >= 1; --i) {
        const DirectoryItem& item = fields.directory[i];
        // An item without a Length takes up no space, so `end` stays where it is.
        const std::int64_t length = item.length.value_or(0);
        if ((length < 0 || static_cast<std::uint64_t>(length) > end) && located) {
            break;  // what lies before the movie only tells where the primary and a gain map end
        }
        if (length < 0 || static_cast<std::uint64_t>(length) > end) {
            return noMovie("the " + item.semantic + " item's Length " + std::to_string(length) +
                           " reaches before the start of the file");
        }
        const ByteRange range{end - static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(length)};
        if (item.semantic == "MotionPhoto" && item.mime.starts_with("video/") && !located && length > 0) {
            // Length gives just the start. The limit is the end of the file, and the box walk
            // decides where the movie stops.
            auto movie = movieOrPointerAt(file, range.offset, file.size());
            if (!movie) {
                return noMovie(
                    "the directory's movie, " + std::to_string(length) +
                    " bytes before the end, is not an MP4: " + movie.error().localizedDescription());
            }
            located = Located{*movie, std::nullopt};
        }
        // The range must begin with SOI, so a wrong Length does not pass for a gain map. An item
        // listed before the movie is met after it in this backward walk, which is why the map is
        // attached once the loop is done.
        if (item.semantic == "GainMap" && length > 0 && file.substr(range.offset, 2) == "\xFF\xD8") {
            gainMap = range;
        }
        end = range.offset;
    }
    if (!located) {
        return noMovie("its Container directory lists no movie");
    }
    located->gainMap = gainMap;
    return *located;
}

Result<Located> locateByMicroVideo(std::string_view file, const MotionPhotoXmp& fields) {
    const std::int64_t offset = fields.microVideoOffset.value_or(0);
    // The offset counts back from the end of the file: 3000 in a file of 10000 bytes means byte
    // 7000. A missing field becomes 0 and is refused here with the negative ones.
    if (offset <= 0 || static_cast<std::uint64_t>(offset) > file.size()) {
        return noMovie("MicroVideoOffset " + std::to_string(offset) + " lies outside the file");
    }
    auto movie = movieAt(file, file.size() - static_cast<std::uint64_t>(offset), file.size());
    if (!movie) {
        return noMovie("MicroVideoOffset " + std::to_string(offset) +
                       " points at no MP4: " + movie.error().localizedDescription());
    }
    return Located{*movie, std::nullopt};
}

// Three outcomes: an Error when the trailer cannot be read or its record holds no MP4, an empty
// optional when there is no trailer movie, and otherwise the range of the MP4 itself.
Result<std::optional<ByteRange>> samsungRange(std::string_view file) {
    auto samsung = samsungMovie(file);
    if (!samsung) {
        return samsung.error();
    }
    if (!*samsung) {
        return std::optional<ByteRange>();
    }
    const ByteRange declared = (*samsung)->range;
    // The record's end is the limit, so the walk cannot run on into the trailer data behind it.
    auto movie = movieAt(file, declared.offset, declared.end());
    if (!movie) {
        return motionPhotoError(MotionPhotoErrorCode::movieMissing,
                                "the Samsung trailer's MotionPhoto_Data record holds no MP4: " +
                                    movie.error().localizedDescription());
    }
    return std::optional<ByteRange>(*movie);
}

// The standard XMP packet's Motion Photo fields. A packet that cannot be read is an Error only
// when it speaks of Motion Photos: other XMP trouble leaves a plain JPEG a plain JPEG.
Result<MotionPhotoXmp> jpegXmpFields(const std::vector<jpeg::Segment>& segments, const ReaderLimits& limits) {
    for (const auto& segment : segments) {
        if (!segment.isApp(jpeg::kApp1, jpeg::kXmpSignature)) {
            continue;
        }
        const std::string_view packet = segment.payload.substr(jpeg::kXmpSignature.size());
        auto fields = readMotionPhotoXmp(packet, limits);
        // The search is on the raw packet text, as no parsed fields exist at this point. Whatever
        // the outcome, the first standard XMP segment settles it and later ones are not read.
        if (!fields && packet.find(kCameraNamespace) == std::string_view::npos) {
            return MotionPhotoXmp();
        }
        return fields;
    }
    return MotionPhotoXmp();
}

// Where the movie is: where the XMP says, else where a Samsung trailer says, else (when the XMP
// claimed one) the first MP4 after the image. Sets the layout and the Samsung flag of `photo`.
Result<Located> locateJpegMovie(std::string_view file, const MotionPhotoXmp& fields,
                                const Result<std::size_t>& primaryEnd, MotionPhoto& photo) {
    // Holds the reason the XMP route failed. If the later routes find nothing either, this error
    // is returned, since it tells what is wrong with the file's own claim.
    std::optional<Error> xmpProblem;
    if (fields.claimsMotionPhoto()) {
        const bool microVideo = fields.claimsMicroVideoOnly();
        photo.layout = microVideo ? MotionPhotoLayout::jpegMicroVideo : MotionPhotoLayout::jpegContainer;
        auto byXmp = microVideo ? locateByMicroVideo(file, fields) : locateByDirectory(file, fields);
        if (byXmp) {
            return byXmp;
        }
        xmpProblem = byXmp.error();
    } else if (fields.motionPhoto) {
        // A MotionPhoto value that is present but makes no claim ends the search here, before the
        // trailer is looked at.
        return motionPhotoError(MotionPhotoErrorCode::notMotionPhoto,
                                "Camera:MotionPhoto is " + std::to_string(*fields.motionPhoto) +
                                    ": the file does not want to be shown as a Motion Photo");
    }
    auto samsung = samsungRange(file);
    if (!samsung) {
        return xmpProblem.value_or(samsung.error());
    }
    if (*samsung) {
        photo.samsungTrailer = true;
        // Replaces the layout that an XMP claim may have set above, since the movie was found
        // through the trailer.
        photo.layout = MotionPhotoLayout::jpegSamsung;
        return Located{**samsung, std::nullopt};
    }
    if (!xmpProblem) {
        return motionPhotoError(MotionPhotoErrorCode::notMotionPhoto,
                                "a JPEG without Motion Photo XMP or a Samsung trailer");
    }
    // The scan needs the end of the image as its starting point, so it is skipped when that is
    // unknown. A movie found this way keeps the layout the XMP claimed.
    auto scanned = primaryEnd ? scanForMovie(file, *primaryEnd).movie : std::nullopt;
    if (!scanned) {
        return *xmpProblem;
    }
    return Located{*scanned, std::nullopt};
}

Result<MotionPhoto> readJpeg(std::string_view file, const ReaderLimits& limits) {
    auto segments = jpeg::headerSegments(file, limits);
    if (!segments) {
        return motionPhotoError(
            MotionPhotoErrorCode::notMotionPhoto,
            "no Motion Photo fields could be read: " + segments.error().localizedDescription());
    }
    auto fields = jpegXmpFields(*segments, limits);
    if (!fields) {
        return fields.error();
    }
    // Checked once the file is known to claim a movie: a plain JPEG stays a plain JPEG.
    auto primaryEnd = jpeg::imageEnd(file, limits);
    MotionPhoto photo;
    takeXmpFields(*fields, photo);
    // An error from here wins over a bad `primaryEnd`. A JPEG with a truncated picture and no
    // movie claim is thus reported as not a Motion Photo rather than as malformed.
    auto located = locateJpegMovie(file, *fields, primaryEnd, photo);
    if (!located) {
        return located.error();
    }
    if (!primaryEnd) {
        return motionPhotoError(
            MotionPhotoErrorCode::malformed,
            "the still cannot be cut from the movie: " + primaryEnd.error().localizedDescription());
    }
    photo.movie = located->movie;
    photo.still = ByteRange{0, *primaryEnd};
    // The still grows to take in the gain map: with the primary ending at 6000 and the map at 6000
    // to 7000, it becomes 0 to 7000. A map that starts inside the primary is ignored.
    if (located->gainMap && located->gainMap->offset >= *primaryEnd) {
        photo.still.length = located->gainMap->end();
        photo.gainMap = true;
    }
    // The movie may start exactly where the still ends; one byte earlier and the two ranges would
    // share data.
    if (photo.movie.offset < photo.still.end()) {
        return motionPhotoError(MotionPhotoErrorCode::malformed,
                                "the movie at byte " + std::to_string(photo.movie.offset) +
                                    " overlaps the still, which ends at byte " +
                                    std::to_string(photo.still.end()));
    }
    return photo;
}

// A HEIC's XMP is an item of its own; the packet delimits itself, and only its time is needed.
std::optional<std::string_view> heicXmpPacket(std::string_view still) {
    // The outer `x:xmpmeta` element is tried first because it normally encloses `rdf:RDF`; the
    // bare form is the fallback. A start tag without its end tag counts as no match.
    for (const auto& [open, close] :
         {std::pair<std::string_view, std::string_view>{"<x:xmpmeta", "</x:xmpmeta>"},
          {"<rdf:RDF", "</rdf:RDF>"}}) {
        const std::size_t begin = still.find(open);
        const std::size_t end = begin == std::string_view::npos ? begin : still.find(close, begin);
        if (end != std::string_view::npos) {
            return still.substr(begin, end + close.size() - begin);
        }
    }
    return std::nullopt;
}

Result<MotionPhoto> readHeic(std::string_view file, const ReaderLimits& limits) {
    std::optional<Box> mpvd;
    std::uint64_t pos = 0;
    while (auto box = boxAt(file, pos, file.size())) {
        if (box->type == "mpvd") {
            mpvd = box;
            break;
        }
        pos = box->end();
    }
    if (!mpvd) {
        return motionPhotoError(MotionPhotoErrorCode::notMotionPhoto, "a HEIC without a top-level mpvd box");
    }
    // The still is everything before `mpvd`, so a box behind it would belong to neither range. A
    // box with size 0 passes, because boxAt extends it to the end of the file.
    if (mpvd->end() != file.size()) {
        return motionPhotoError(MotionPhotoErrorCode::unsupported,
                                "boxes follow the mpvd box; the still would lose them");
    }
    // Searching from behind the header, 8 or 16 bytes long, to the box's end confines the movie to
    // the `mpvd` payload.
    auto movie = movieAt(file, mpvd->offset + mpvd->headerSize, mpvd->end());
    if (!movie) {
        return motionPhotoError(MotionPhotoErrorCode::movieMissing,
                                "the mpvd box holds no movie: " + movie.error().localizedDescription());
    }
    MotionPhoto photo;
    photo.layout = MotionPhotoLayout::heicMpvd;
    photo.still = ByteRange{0, mpvd->offset};
    photo.movie = *movie;
    if (auto packet = heicXmpPacket(photo.still.of(file))) {
        auto fields = readMotionPhotoXmp(*packet, limits);
        if (!fields) {
            return fields.error();
        }
        takeXmpFields(*fields, photo);
    }
    auto samsung = samsungMovie(file);
    // The trailer is not used to find the movie here, so an error in reading it just leaves the
    // flag false.
    photo.samsungTrailer = samsung && samsung->has_value();
    return photo;
}

}  // namespace

const char* layoutName(MotionPhotoLayout layout) {
    switch (layout) {
        case MotionPhotoLayout::jpegContainer:
            return "JPEG with a Motion Photo 1.0 directory";
        case MotionPhotoLayout::jpegMicroVideo:
            return "JPEG with a MicroVideo offset (legacy)";
        case MotionPhotoLayout::jpegSamsung:
            return "JPEG with a Samsung trailer";
        case MotionPhotoLayout::heicMpvd:
            return "HEIC with an mpvd box";
    }
    // Reached for a value outside the enumerators. With no default case, compilers can warn when a
    // new layout is not handled.
    return "unknown";
}

const char* layoutKey(MotionPhotoLayout layout) {
    switch (layout) {
        case MotionPhotoLayout::jpegContainer:
            return "jpeg-container";
        case MotionPhotoLayout::jpegMicroVideo:
            return "jpeg-microvideo";
        case MotionPhotoLayout::jpegSamsung:
            return "jpeg-samsung";
        case MotionPhotoLayout::heicMpvd:
            return "heic-mpvd";
    }
    return "unknown";
}

MovieScan scanForMovie(std::string_view file, std::uint64_t from) {
    MovieScan scan;
    // Where the walk through a box ended, for every box an earlier walk went through. Those walks
    // found no moov (else the scan would have ended), so a walk that reaches one of their boxes
    // ends where they did and finds no moov after it: no box is walked twice.
    std::unordered_map<std::uint64_t, std::uint64_t> walkEnds;
    // The type sits 4 bytes into a box, so starting at `from + 4` keeps every candidate's start at
    // or after `from`. The search resumes one byte past each failed hit, since "ftyp" can also
    // occur by chance inside other data.
    for (std::size_t found = file.find("ftyp", static_cast<std::size_t>(from) + 4);
         found != std::string_view::npos; found = file.find("ftyp", found + 1)) {
        const std::uint64_t start = found - 4;
        std::vector<std::uint64_t> walked;
        bool hasMovieHeader = false;
        std::uint64_t end = start;
        while (true) {
            // If an earlier walk read boxes at 100 and 124 and stopped at 5000, a new walk that
            // arrives at 124 jumps to 5000. A `moov` met before the jump still counts, and the
            // movie then ends at 5000.
            if (auto known = walkEnds.find(end); known != walkEnds.end()) {
                end = known->second;
                break;
            }
            // Counts attempts to read a box, failed ones included; jumps through `walkEnds` are
            // not counted.
            ++scan.boxesRead;
            auto box = boxAt(file, end, file.size());
            if (!box || !isMovieBox(box->type)) {
                break;
            }
            walked.push_back(end);
            hasMovieHeader = hasMovieHeader || box->type == "moov";
            end = box->end();
        }
        if (hasMovieHeader) {
            scan.movie = ByteRange{start, end - start};
            return scan;
        }
        // Boxes are recorded after a walk without `moov`, which is what lets a later walk trust
        // that none follows them.
        for (std::uint64_t box : walked) {
            walkEnds.emplace(box, end);
        }
    }
    return scan;
}

Result<MotionPhoto> readMotionPhoto(std::string_view file, const ReaderLimits& limits) {
    if (file.size() >= 2 && file.substr(0, 2) == "\xFF\xD8") {
        return readJpeg(file, limits);
    }
    // This matches any file that opens with an `ftyp` box, MP4 included; readHeic then reports one
    // without a top-level `mpvd` as not a Motion Photo.
    if (file.size() >= 8 && file.substr(4, 4) == "ftyp") {
        return readHeic(file, limits);
    }
    return motionPhotoError(MotionPhotoErrorCode::notMotionPhoto, "neither a JPEG nor a HEIC");
}

}  // namespace korvane::motion
