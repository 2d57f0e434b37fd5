#include "platform/base/MediaKind.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "platform/base/FileDescriptor.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

bool hasAt(std::string_view bytes, std::size_t offset, std::string_view expected) {
    return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Brands of still images and image sequences in a HEIF file; a movie's brands are all the others.
constexpr std::array<std::string_view, 14> kHeifBrands = {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv,
                                                          "hevx"sv, "hevm"sv, "hevs"sv, "mif1"sv, "mif2"sv,
                                                          "msf1"sv, "avif"sv, "avis"sv, "avio"sv};

// Boxes a QuickTime movie written before 'ftyp' existed may start with.
constexpr std::array<std::string_view, 9> kMovieTopLevelBoxes = {
    "moov"sv, "mdat"sv, "wide"sv, "free"sv, "skip"sv, "pnot"sv, "uuid"sv, "junk"sv, "PICT"sv};

std::uint32_t bigEndian32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// A file whose first box is 'ftyp': HEIF when its major brand is an image brand, or when an
// unfamiliar major brand comes with an image brand among the compatible ones; a movie otherwise.
MediaKind kindOfFileType(std::string_view bytes) {
    if (bytes.size() < 12) {
        return MediaKind::unknown;
    }
    if (isOneOf(bytes.substr(8, 4), kHeifBrands)) {
        return MediaKind::heif;
    }
    // Compatible brands follow the minor version, up to the end of the box or of what was read.
    const std::size_t boxEnd = std::min<std::size_t>(bytes.size(), bigEndian32(bytes, 0));
    for (std::size_t at = 16; at + 4 <= boxEnd; at += 4) {
        if (isOneOf(bytes.substr(at, 4), kHeifBrands)) {
            return MediaKind::heif;
        }
    }
    return MediaKind::quickTimeMovie;
}

bool isTransportStream(std::string_view bytes) {
    // 188-byte packets, each starting with the sync byte.
    return bytes.size() > 188 && bytes[0] == '\x47' && bytes[188] == '\x47';
}

bool isOtherVideoContainer(std::string_view bytes) {
    return startsWith(bytes, "\x1A\x45\xDF\xA3"sv)                        // Matroska, WebM
           || (startsWith(bytes, "RIFF"sv) && hasAt(bytes, 8, "AVI "sv))  // AVI
           || startsWith(bytes, "\x00\x00\x01\xBA"sv)                     // MPEG program stream
           || startsWith(bytes, "FLV\x01"sv)                              // Flash video
           || startsWith(bytes, "OggS"sv)                                 // Ogg
           || startsWith(bytes, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv)     // ASF, WMV
           || isTransportStream(bytes);
}

}  // namespace

MediaKind sniffMediaKind(std::string_view bytes) {
    if (bytes.empty()) {
        return MediaKind::empty;
    }
    if (startsWith(bytes, "\xFF\xD8\xFF"sv)) {
        return MediaKind::jpeg;
    }
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n"sv)) {
        return MediaKind::png;
    }
    if (hasAt(bytes, 4, "ftyp"sv)) {
        return kindOfFileType(bytes);
    }
    if (bytes.size() >= 8 && isOneOf(bytes.substr(4, 4), kMovieTopLevelBoxes)) {
        return MediaKind::quickTimeMovie;
    }
    if (isOtherVideoContainer(bytes)) {
        return MediaKind::otherVideoContainer;
    }
    return MediaKind::unknown;
}

Result<MediaKind> sniffMediaKind(const Url& url) {
    struct stat info {};
    if (::stat(url.path().c_str(), &info) != 0) {
        return posixError(errno, "cannot read " + url.path());
    }
    if (S_ISDIR(info.st_mode)) {
        return MediaKind::directory;
    }
    if (!S_ISREG(info.st_mode)) {
        return MediaKind::unknown;  // a pipe or device: opening or reading it could wait forever
    }
    auto file = FileDescriptor::open(url.path(), O_RDONLY);
    if (!file) {
        return file.error();
    }
    std::string head(kMediaSniffLength, '\0');
    auto count = file->readFully(head.data(), head.size());
    if (!count) {
        return count.error();
    }
    head.resize(*count);
    return sniffMediaKind(std::string_view(head));
}

}  // namespace korvane
