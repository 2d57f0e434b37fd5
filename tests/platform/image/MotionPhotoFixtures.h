// Small Motion Photo fixtures built from bytes: JPEGs with any XMP, MP4-shaped box sequences,
// Samsung SEF trailers and HEIC-shaped files with an `mpvd` box. The reader never decodes
// pictures, so these show each layout's byte ranges exactly; files for outside judges are made in
// MotionPhotoFileTest.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::test {

std::string be32(std::uint32_t value);
std::string le32(std::uint32_t value);
// A box with a 32-bit size.
std::string isoBox(std::string_view type, std::string_view payload);
// ftyp + mdat (`mediaBytes` long) + moov: the shape of an MP4.
std::string fakeMp4(std::size_t mediaBytes = 100);
// SOI, an Exif APP1, an XMP APP1 when `xmp` is not empty, a DQT, SOS and entropy-coded bytes
// holding stuffed 0xFF and a restart marker, then EOI.
std::string fakeJpeg(std::string_view xmp = {});
// An XMP packet: one rdf:Description with `body` inside it (attributes first when `attributes`).
std::string xmpPacket(std::string_view attributes, std::string_view elements = {});
// Motion Photo 1.0 XMP with GCamera/Container/Item attributes listing a movie of `movieLength`.
std::string containerXmp(std::int64_t movieLength, std::int64_t timestampUs);
// A SEF trailer: the records, given as (type, (name, value)), then their directory and footer.
std::string sefTrailer(
    const std::vector<std::pair<std::uint16_t, std::pair<std::string, std::string>>>& records);

}  // namespace korvane::test
