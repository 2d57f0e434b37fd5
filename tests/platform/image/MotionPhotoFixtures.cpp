/*
 * Builds image, movie and trailer bytes in memory by concatenation, so a test can derive each
 * expected offset from the sizes of the pieces. Size fields are computed from the payloads:
 * big-endian for boxes and JPEG segments, little-endian for the SEF trailer. XMP text goes from
 * containerXmp through xmpPacket into fakeJpeg, and callers append movies or trailers after the
 * image. The functions share no state and do not check their arguments, which lets callers pass
 * lengths that disagree with the real bytes.
 */
#include "tests/platform/image/MotionPhotoFixtures.h"

namespace korvane::test {

std::string be32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

std::string le32(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift <= 24; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

std::string isoBox(std::string_view type, std::string_view payload) {
    // The size counts its own 8-byte header, so a 100-byte payload gives 108.
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}

std::string fakeMp4(std::size_t mediaBytes) {
    // The explicit length keeps the embedded zero bytes, which would otherwise end the string.
    // With the default argument the boxes take 24 + 108 + 116 = 248 bytes.
    return isoBox("ftyp", std::string("isom\0\0\0\0isommp42", 16)) +
           isoBox("mdat", std::string(mediaBytes, 'm')) +
           isoBox("moov", isoBox("mvhd", std::string(100, '\0')));
}

namespace {

std::string segment(unsigned char marker, std::string_view payload) {
    // The length field counts its own two bytes but not the marker: 65 payload bytes store 67 and
    // occupy 69. Payloads above 65533 bytes do not fit the field.
    const std::size_t length = payload.size() + 2;
    std::string out = "\xFF";
    out += static_cast<char>(marker);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    return out + std::string(payload);
}

}  // namespace

std::string fakeJpeg(std::string_view xmp) {
    std::string jpeg = "\xFF\xD8";
    jpeg += segment(0xE1, std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\0\0\0\0\0", 20));
    if (!xmp.empty()) {
        jpeg += segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + std::string(xmp));
    }
    jpeg += segment(0xDB, std::string(65, '\x01'));
    jpeg += segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    jpeg += std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xD9", 9);
    return jpeg;
}

std::string xmpPacket(std::string_view attributes, std::string_view elements) {
    // Only x and rdf are bound here, so other prefixes must be declared in the attributes. Both
    // arguments go in unescaped.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" " +
           std::string(attributes) + ">" + std::string(elements) + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

std::string containerXmp(std::int64_t movieLength, std::int64_t timestampUs) {
    return xmpPacket(
        "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" GCamera:MotionPhoto=\"1\" "
        "GCamera:MotionPhotoVersion=\"1\" GCamera:MotionPhotoPresentationTimestampUs=\"" +
            std::to_string(timestampUs) + "\"",
        "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
        "Item:Semantic=\"MotionPhoto\" "
        "Item:Length=\"" +
            std::to_string(movieLength) + "\" Item:Padding=\"0\"/></rdf:li></rdf:Seq></Container:Directory>");
}

std::string sefTrailer(
    const std::vector<std::pair<std::uint16_t, std::pair<std::string, std::string>>>& records) {
    std::string body;
    std::vector<std::pair<std::size_t, std::size_t>> placed;  // start within body, size
    for (const auto& [type, record] : records) {
        const auto& [name, value] = record;
        std::string bytes = std::string("\0\0", 2);
        bytes += static_cast<char>(type & 0xFF);
        bytes += static_cast<char>(type >> 8);
        bytes += le32(static_cast<std::uint32_t>(name.size())) + name + value;
        // Taken before the append, while body.size() is still this record's start.
        placed.emplace_back(body.size(), bytes.size());
        body += bytes;
    }
    const std::size_t directoryAt = body.size();
    std::string directory = "SEFH" + le32(107) + le32(static_cast<std::uint32_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        directory += std::string("\0\0", 2);
        directory += static_cast<char>(records[i].first & 0xFF);
        directory += static_cast<char>(records[i].first >> 8);
        // Distances run backwards from the directory's first byte, so they are known only once the
        // body is complete.
        directory += le32(static_cast<std::uint32_t>(directoryAt - placed[i].first));
        directory += le32(static_cast<std::uint32_t>(placed[i].second));
    }
    // The stored size covers the directory alone, 12 bytes plus 12 per entry (36 for two records),
    // without this 8-byte footer.
    return body + directory + le32(static_cast<std::uint32_t>(directory.size())) + "SEFT";
}

}  // namespace korvane::test
