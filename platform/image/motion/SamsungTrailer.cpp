/*
 * Finds the movie from the end of the file backwards: the last eight bytes give the directory's
 * length, the directory gives entries, and the matching entry gives a distance back to its record.
 * samsungMovie checks the footer and the directory before it hands an entry to recordMovie, which
 * checks the record and works out the movie's range. The byte readers do no bounds checks, so each
 * check has to stay ahead of the reads it covers. A file without the trailer or the record yields
 * an empty optional; a trailer whose numbers do not fit yields an Error.
 */
#include "platform/image/motion/SamsungTrailer.h"

#include <string>

namespace korvane::motion {

namespace {

constexpr std::uint16_t kMotionPhotoDataType = 0x0A30;
constexpr std::uint32_t kDirectoryHeader = 12;  // "SEFH", version, count
constexpr std::uint32_t kEntrySize = 12;
constexpr std::uint32_t kFooter = 8;  // length, "SEFT"

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Big-endian, for the two numbers inside an mpv2 value; the other numbers read here are
// little-endian.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

Error broken(const std::string& what) {
    return motionPhotoError(MotionPhotoErrorCode::malformed, "malformed Samsung trailer: " + what);
}

// The MotionPhoto_Data record's value, given its directory entry.
Result<SamsungMovie> recordMovie(std::string_view file, std::size_t directory, std::uint32_t back,
                                 std::uint32_t size) {
    // Entries count back from the directory's start. With the directory at 1000, back 400 and size
    // 300, the record spans 600 to 900; size <= back keeps it out of the directory, and the
    // minimum of 8 covers the type and name length read below.
    if (back > directory || size > back || size < 8) {
        return broken("the MotionPhoto_Data record lies outside the file");
    }
    const std::size_t record = directory - back;
    if (le16(file, record + 2) != kMotionPhotoDataType) {
        return broken("the MotionPhoto_Data entry points at a record of another type");
    }
    const std::uint32_t nameLength = le32(file, record + 4);
    if (nameLength > size - 8) {
        return broken("the MotionPhoto_Data record's name is longer than the record");
    }
    const std::size_t value = record + 8 + nameLength;
    const std::size_t valueLength = size - 8 - nameLength;
    if (valueLength == 12 && file.substr(value, 4) == "mpv2") {
        const std::uint64_t offset = be32(file, value + 4);
        const std::uint64_t length = be32(file, value + 8);
        // Both are 32-bit values held in 64 bits, so the sum cannot wrap.
        if (offset + length > file.size()) {
            return broken("the mpv2 record points beyond the end of the file");
        }
        return SamsungMovie{ByteRange{offset, length}, true};
    }
    return SamsungMovie{ByteRange{value, valueLength}, false};
}

}  // namespace

Result<std::optional<SamsungMovie>> samsungMovie(std::string_view file) {
    if (file.size() < kFooter || file.substr(file.size() - 4) != "SEFT") {
        return std::optional<SamsungMovie>();
    }
    const std::uint64_t length = le32(file, file.size() - kFooter);
    // The lower bound makes the directory's signature and count readable; the upper one keeps the
    // subtraction below from wrapping. A file of 1000 bytes with length 36 has its directory at
    // 956 and room for (36 - 12) / 12 = 2 entries.
    if (length < kDirectoryHeader || length > file.size() - kFooter) {
        return broken("its directory length " + std::to_string(length) + " does not fit the file");
    }
    const std::size_t directory = file.size() - kFooter - static_cast<std::size_t>(length);
    if (file.substr(directory, 4) != "SEFH") {
        return broken("no SEFH directory where its length points");
    }
    const std::uint64_t count = le32(file, directory + 8);
    if (count > (length - kDirectoryHeader) / kEntrySize) {
        return broken("its directory claims " + std::to_string(count) + " entries but has room for " +
                      std::to_string((length - kDirectoryHeader) / kEntrySize));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = directory + kDirectoryHeader + i * kEntrySize;
        if (le16(file, entry + 2) != kMotionPhotoDataType) {
            continue;
        }
        auto movie = recordMovie(file, directory, le32(file, entry + 4), le32(file, entry + 8));
        if (!movie) {
            return movie.error();
        }
        return std::optional<SamsungMovie>(*movie);
    }
    return std::optional<SamsungMovie>();
}

}  // namespace korvane::motion
