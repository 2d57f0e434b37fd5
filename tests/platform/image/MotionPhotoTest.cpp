// The Motion Photo reader on every layout phones write (exact still and movie ranges, time, flags),
// on damaged variants (a clear error, never a crash), and the writer read back by the reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/image/jpeg/JpegSegments.h"
#include "platform/image/motion/MotionPhoto.h"
#include "platform/image/motion/MotionPhotoXmp.h"
#include "platform/image/motion/XmpTree.h"
#include "tests/platform/image/MotionPhotoFixtures.h"

namespace korvane {
namespace {

using motion::MotionPhotoErrorCode;
using motion::MotionPhotoLayout;
using motion::readMotionPhoto;
using test::containerXmp;
using test::fakeJpeg;
using test::fakeMp4;
using test::isoBox;
using test::sefTrailer;
using test::xmpPacket;

constexpr std::uint16_t kMotionPhotoData = 0x0A30;
constexpr std::uint16_t kImageUtcData = 0x0A01;
// 308 bytes without an ftyp, put between still and movie. They belong to neither range, so a
// reader that assumes the movie starts right after EOI fails on the cases using them.
const std::string kVendorBytes = "aecDebug" + std::string(300, '\x5A');

// One readable file with the result expected from it. The still starts at offset 0, so only its
// length is kept. movie holds the expected bytes themselves, and an empty timestampUs means the
// reader must report no time, which is different from a time of 0.
struct Layout {
    const char* name;
    std::string file;
    MotionPhotoLayout layout;
    std::size_t stillLength;
    std::size_t movieOffset;
    std::string movie;
    std::optional<std::int64_t> timestampUs;
};

// Stores the movie outside the trailer: the MotionPhoto_Data value is only "mpv2", the movie's
// absolute offset and its size. These two numbers are big-endian although the SEF fields around
// them are little-endian. A 114-byte JPEG with the 248-byte movie gives 114 and 248. The pointer
// record comes last, so its value touches the directory, which the Length of 56 in layouts()
// relies on.
std::string samsungPointerFile(const std::string& jpeg, const std::string& movie) {
    const std::string value = "mpv2" + test::be32(static_cast<std::uint32_t>(jpeg.size())) +
                              test::be32(static_cast<std::uint32_t>(movie.size()));
    return jpeg + movie +
           sefTrailer({{kImageUtcData, {"Image_UTC_Data", "1678258865058"}},
                       {kMotionPhotoData, {"MotionPhoto_Data", value}}});
}

// The XMP is the bare payload of meta, with no item tables, so the reader has to find it without
// them. With empty XMP the three boxes take 24 + 8 + 72 = 104 bytes, all of which count as the
// still.
std::string fakeHeic(std::string_view xmp) {
    return isoBox("ftyp", std::string("heic\0\0\0\0mif1heic", 16)) + isoBox("meta", std::string(xmp)) +
           isoBox("mdat", std::string(64, 'h'));
}

// Expected ranges are sums of piece sizes, not values taken from the reader. The list drives both
// the exact-range test and the truncation test, so a case added here is checked by both and needs
// a movie that begins with an ftyp box.
std::vector<Layout> layouts() {
    const std::string movie = fakeMp4();
    std::vector<Layout> cases;
    {
        // Length counts back from the end of the file: the last 248 bytes are the movie, and the
        // 308 vendor bytes before it stay out of both ranges.
        const std::string jpeg = fakeJpeg(containerXmp(static_cast<std::int64_t>(movie.size()), 1500000));
        cases.push_back({"1.0 directory, vendor bytes before the movie", jpeg + kVendorBytes + movie,
                         MotionPhotoLayout::jpegContainer, jpeg.size(), jpeg.size() + kVendorBytes.size(),
                         movie, 1500000});
    }
    {
        // Other prefixes, fields as elements: only the namespace URIs say what they are.
        const std::string xmp = xmpPacket(
            "xmlns:Camera=\"http://ns.google.com/photos/1.0/camera/\" "
            "xmlns:GContainer=\"http://ns.google.com/photos/1.0/container/\" "
            "xmlns:GContainerItem=\"http://ns.google.com/photos/1.0/container/item/\"",
            "<Camera:MotionPhoto>1</Camera:MotionPhoto><Camera:MotionPhotoPresentationTimestampUs> 42 "
            "</Camera:MotionPhotoPresentationTimestampUs><GContainer:Directory><rdf:Seq>"
            "<rdf:li rdf:parseType=\"Resource\"><GContainer:Item rdf:parseType=\"Resource\">"
            "<GContainerItem:Mime>image/jpeg</GContainerItem:Mime><GContainerItem:Semantic>Primary"
            "</GContainerItem:Semantic></GContainer:Item></rdf:li><rdf:li rdf:parseType=\"Resource\">"
            "<GContainer:Item rdf:parseType=\"Resource\"><GContainerItem:Mime>video/mp4</GContainerItem:Mime>"
            "<GContainerItem:Semantic>MotionPhoto</GContainerItem:Semantic><GContainerItem:Length>" +
                std::to_string(movie.size()) +
                "</GContainerItem:Length></GContainer:Item></rdf:li></rdf:Seq></GContainer:Directory>");
        const std::string jpeg = fakeJpeg(xmp);
        // The timestamp text has spaces around it, so the expected 42 also requires trimming.
        // Nothing separates image and movie here, which makes the still's length equal the movie's
        // offset.
        cases.push_back({"1.0 directory as elements, other prefixes", jpeg + movie,
                         MotionPhotoLayout::jpegContainer, jpeg.size(), jpeg.size(), movie, 42});
    }
    {
        // MicroVideoOffset is a distance back from the end of the file, not a position from its
        // start, so it equals the movie's size. The time of -1 means that none is known, hence the
        // std::nullopt below.
        const std::string xmp = xmpPacket(
            "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MicroVideo=\"1\" "
            "GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
            std::to_string(movie.size()) + "\" GCamera:MicroVideoPresentationTimestampUs=\"-1\"");
        const std::string jpeg = fakeJpeg(xmp);
        cases.push_back({"legacy MicroVideo, vendor bytes before the movie", jpeg + kVendorBytes + movie,
                         MotionPhotoLayout::jpegMicroVideo, jpeg.size(), jpeg.size() + kVendorBytes.size(),
                         movie, std::nullopt});
    }
    {
        const std::string jpeg = fakeJpeg();
        const std::string trailer = sefTrailer({{kImageUtcData, {"Image_UTC_Data", "1678258865058"}},
                                                {kMotionPhotoData, {"MotionPhoto_Data", movie}}});
        // The movie is the value of the second record. Before it lie the whole first record, 8
        // header + 14 name + 13 value = 35 bytes, and the second's header and name, 8 + 16 = 24,
        // so it starts 59 bytes after the JPEG. The directory and footer behind it are not part of
        // the movie.
        cases.push_back({"Samsung trailer, movie inline", jpeg + trailer, MotionPhotoLayout::jpegSamsung,
                         jpeg.size(), jpeg.size() + (8 + 14 + 13) + (8 + 16), movie, std::nullopt});
    }
    {
        const std::string jpeg = fakeJpeg();
        cases.push_back({"Samsung trailer, mpv2 pointer", samsungPointerFile(jpeg, movie),
                         MotionPhotoLayout::jpegSamsung, jpeg.size(), jpeg.size(), movie, std::nullopt});
    }
    {
        // Samsung: Camera XMP without a directory; the trailer says where the movie is.
        const std::string jpeg = fakeJpeg(
            xmpPacket("xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MotionPhoto=\"1\" "
                      "GCamera:MotionPhotoPresentationTimestampUs=\"2056590\""));
        // Two sources are combined: the position comes from the trailer, the time from the XMP.
        // The layout names the source of the position, so it is jpegSamsung although Camera XMP is
        // present.
        cases.push_back({"Camera XMP, movie behind the Samsung trailer's mpv2 pointer",
                         samsungPointerFile(jpeg, movie), MotionPhotoLayout::jpegSamsung, jpeg.size(),
                         jpeg.size(), movie, 2056590});
    }
    {
        // Samsung's directory Length covers the mpv2 value, the SEF directory and its footer.
        // 12 bytes of mpv2 value, a directory of two entries (36) and the footer (8).
        const std::string jpeg = fakeJpeg(containerXmp(12 + 36 + 8, 0));
        // Counting 56 bytes back lands on the text "mpv2" instead of an ftyp, and the reader has
        // to follow the pointer from there. The expected layout is still jpegContainer, since the
        // directory led to the record. The time 0 must come back as 0, not as absent.
        cases.push_back({"1.0 directory whose Length points at an mpv2 record",
                         samsungPointerFile(jpeg, movie), MotionPhotoLayout::jpegContainer, jpeg.size(),
                         jpeg.size(), movie, 0});
    }
    {
        // Samsung's HEIC: the SEF trailer in a `sefd` box after the MP4, inside `mpvd`.
        const std::string heic = fakeHeic(
            xmpPacket("xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MotionPhoto=\"1\" "
                      "GCamera:MotionPhotoPresentationTimestampUs=\"2056590\""));
        const std::string sefd = isoBox("sefd", sefTrailer({{kImageUtcData, {"Image_UTC_Data", "1"}}}));
        // The movie starts after mpvd's 8-byte header and ends before sefd. Taking mpvd's whole
        // payload would add the trailer to the movie.
        cases.push_back({"HEIC, mpvd holding the MP4 and a sefd box", heic + isoBox("mpvd", movie + sefd),
                         MotionPhotoLayout::heicMpvd, heic.size(), heic.size() + 8, movie, 2056590});
    }
    {
        // A 64-bit mpvd header, as in media3's sample file, and no XMP.
        const std::string heic = fakeHeic("");
        // A 32-bit size of 1 says that the real size follows the type in 8 bytes, here four zero
        // bytes and a be32. It counts the 16-byte header, so it is 16 + 248 = 264, and the movie
        // starts 16 bytes in rather than 8.
        const std::string mpvd = test::be32(1) + "mpvd" + std::string(4, '\0') +
                                 test::be32(static_cast<std::uint32_t>(16 + movie.size())) + movie;
        cases.push_back({"HEIC, 64-bit mpvd header", heic + mpvd, MotionPhotoLayout::heicMpvd, heic.size(),
                         heic.size() + 16, movie, std::nullopt});
    }
    return cases;
}

// The parser returns a root whose children hold the document's top element. Prefix a is bound to
// urn:one, rebound to urn:two by a:y and back to urn:one for a:w, so the lookups of z and w show
// that a binding ends with its element.
TEST(XmpTree, ResolvesPrefixesInScopeAndDecodesText) {
    auto tree = motion::parseXmp(
        "<?xpacket begin=''?><!-- a comment --><a:x xmlns:a=\"urn:one\" a:v='&lt;&#x41;&#66;&amp;'>"
        "<a:y xmlns:a=\"urn:two\"><a:z><![CDATA[<raw>]]> &quot;t&quot;</a:z></a:y><a:w/></a:x>");
    ASSERT_TRUE(tree) << tree.error().localizedDescription();
    const motion::XmpElement& x = tree->children.at(0);
    EXPECT_EQ(x.namespaceURI, "urn:one");
    // The two character references are hexadecimal 41 and decimal 66, that is A and B. The value
    // sits at index 0 although xmlns:a comes first in the tag, so namespace declarations are not
    // listed as attributes.
    EXPECT_EQ(x.attributes.at(0).value, "<AB&");
    EXPECT_EQ(x.attributes.at(0).namespaceURI, "urn:one");
    const motion::XmpElement* z = motion::findElement(*tree, "urn:two", "z");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->text, "<raw> \"t\"");
    EXPECT_NE(motion::findElement(*tree, "urn:one", "w"), nullptr);
    EXPECT_EQ(motion::findElement(*tree, "urn:one", "z"), nullptr);
}

TEST(XmpTree, RefusesWhatIsNotWellFormed) {
    // Seventy open tags pass the limit of 64. None is closed, so the depth error has to come up
    // while descending, before the end of the text could report an unclosed element.
    const std::string deep = [] {
        std::string text;
        for (int i = 0; i < 70; ++i) {
            text += "<a>";
        }
        return text;
    }();
    const std::pair<std::string, const char*> cases[] = {
        {"<a><b></a>", "closes nothing open"},         {"<a>", "is never closed"},
        {"<a b=\"1>", "unterminated attribute value"}, {"<a b=1/>", "without quotes"},
        {"<a>&nbsp;</a>", "unknown entity"},           {"<!DOCTYPE a><a/>", "document type declaration"},
        {"<a><!-- open", "unterminated comment"},      {deep, "nested deeper than 64 levels"},
    };
    for (const auto& [packet, says] : cases) {
        SCOPED_TRACE(packet.substr(0, 30));
        auto tree = motion::parseXmp(packet);
        ASSERT_FALSE(tree);
        EXPECT_NE(tree.error().localizedDescription().find(says), std::string::npos)
            << tree.error().localizedDescription();
    }
}

TEST(MotionPhotoReader, FindsTheStillTheMovieAndTheTimeInEveryLayout) {
    for (const Layout& expected : layouts()) {
        SCOPED_TRACE(expected.name);
        auto photo = readMotionPhoto(expected.file);
        ASSERT_TRUE(photo) << photo.error().localizedDescription();
        EXPECT_EQ(photo->layout, expected.layout);
        EXPECT_EQ(photo->still.offset, 0U);
        EXPECT_EQ(photo->still.length, expected.stillLength);
        EXPECT_EQ(photo->movie.offset, expected.movieOffset);
        EXPECT_EQ(photo->movie.of(expected.file), expected.movie);
        EXPECT_EQ(photo->presentationTimestampUs, expected.timestampUs);
    }
}

TEST(MotionPhotoReader, CutsTheMovieBeforeVendorDataThatTheLengthIncludes) {
    const std::string movie = fakeMp4();
    // The trailer takes 35 + 24 + 8 = 67 bytes, so the directory claims 315 for a 248-byte movie.
    // Counting back still finds the right start, but the end has to come from the movie's own
    // boxes. Read as a box, the trailer would begin with a size of 266, more than the 67 bytes
    // left.
    const std::string trailer = sefTrailer({{kImageUtcData, {"Image_UTC_Data", "1678258865058"}}});
    const std::string jpeg =
        fakeJpeg(containerXmp(static_cast<std::int64_t>(movie.size() + trailer.size()), 0));
    auto photo = readMotionPhoto(jpeg + movie + trailer);
    ASSERT_TRUE(photo) << photo.error().localizedDescription();
    EXPECT_EQ(photo->movie.offset, jpeg.size());
    EXPECT_EQ(photo->movie.length, movie.size());
    EXPECT_TRUE(photo->motionPhotoXmp);
    EXPECT_EQ(photo->version, 1);
}

TEST(MotionPhotoReader, KeepsAGainMapWithTheStill) {
    const std::string movie = fakeMp4();
    const std::string gainMap = fakeJpeg();
    const std::string xmp = xmpPacket(
        "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" GCamera:MotionPhoto=\"1\"",
        "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Mime=\"image/jpeg\" "
        "Item:Semantic=\"Primary\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Mime=\"image/jpeg\" Item:Semantic=\"GainMap\" Item:Length=\"" +
            std::to_string(gainMap.size()) +
            "\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
            "Item:Semantic=\"MotionPhoto\" Item:Length=\"" +
            std::to_string(movie.size()) + "\"/></rdf:li></rdf:Seq></Container:Directory>");
    // The parts must follow the directory's order, because the lengths locate them from the end:
    // 248 bytes of movie, then 114 of gain map before it. The still covers both pictures, so
    // cutting at the primary's EOI would lose the gain map. This XMP gives no timestamp, and none
    // may be reported.
    const std::string primary = fakeJpeg(xmp);
    auto photo = readMotionPhoto(primary + gainMap + movie);
    ASSERT_TRUE(photo) << photo.error().localizedDescription();
    EXPECT_TRUE(photo->gainMap);
    EXPECT_EQ(photo->still.length, primary.size() + gainMap.size());
    EXPECT_EQ(photo->movie.offset, primary.size() + gainMap.size());
    EXPECT_FALSE(photo->presentationTimestampUs);
}

TEST(MotionPhotoReader, FindsAMovieAfterTheImageWhenTheDirectoryMissesIt) {
    const std::string movie = fakeMp4();
    // 1 << 20 is 1048576, far more than the file holds, so counting back fails and the reader has
    // to look for a movie behind the image. damagedFiles() uses the same Length with only the
    // first 60 bytes of a movie, and there the result is an error.
    const std::string jpeg = fakeJpeg(containerXmp(1 << 20, 7));
    auto photo = readMotionPhoto(jpeg + kVendorBytes + movie);
    ASSERT_TRUE(photo) << photo.error().localizedDescription();
    EXPECT_EQ(photo->movie.offset, jpeg.size() + kVendorBytes.size());
    EXPECT_EQ(photo->movie.length, movie.size());
    EXPECT_EQ(photo->still.length, jpeg.size());
}

// A file the reader must refuse. says is a fragment searched for in the message, so a number
// quoted in it, such as 1073741824 entries, ties the error to the damaged field rather than just
// to its kind.
struct Damaged {
    const char* name;
    std::string file;
    MotionPhotoErrorCode code;
    const char* says;
};

std::vector<Damaged> damagedFiles() {
    const std::string movie = fakeMp4();
    const auto length = static_cast<std::int64_t>(movie.size());
    // A complete file to cut from. Dropping its last 60 bytes ends inside the 116-byte moov, and
    // the unchanged Length of 248 then points 60 bytes before the JPEG's end, where no ftyp lies.
    const std::string good = fakeJpeg(containerXmp(length, 0)) + movie;
    std::string hugeCount = fakeJpeg() + sefTrailer({{kMotionPhotoData, {"MotionPhoto_Data", movie}}});
    // Back from the end, 8 bytes of footer, one 12-byte entry and the 12-byte directory header
    // reach SEFH, and 8 forward from there is the count. 0x40000000 entries of 12 bytes make 3
    // times 2^32 bytes, which is 0 in 32-bit arithmetic, so this count would slip through a size
    // check done in 32 bits.
    hugeCount.replace(hugeCount.size() - 8 - 12 - 12 + 8, 4, test::le32(0x40000000));
    std::string pointerPastEnd = samsungPointerFile(fakeJpeg(), movie);
    // Skips the 4-byte tag and the 4-byte offset to overwrite the size. The offset stays valid, so
    // it is offset plus size that lies past the end.
    pointerPastEnd.replace(pointerPastEnd.rfind("mpv2") + 8, 4, test::be32(0x7FFFFFFF));
    // Packets that bind the Camera namespace are reported as malformed when broken, while the
    // broken one without it leaves a plain JPEG, which is no Motion Photo even with a movie
    // attached. A MotionPhoto value of 0 likewise outweighs the attached movie. In the number
    // case, 13 is the length of Item:Length with its equals sign and quote, so the primary's 0
    // becomes x; swapping one character for one keeps the segment length right.
    return {
        {"truncated inside the movie", good.substr(0, good.size() - 60), MotionPhotoErrorCode::movieMissing,
         "XMP says Motion Photo but no movie is in the file"},
        {"Length beyond the end of the file", fakeJpeg(containerXmp(1 << 20, 0)) + movie.substr(0, 60),
         MotionPhotoErrorCode::movieMissing, "reaches before the start of the file"},
        {"flag set, movie removed", fakeJpeg(containerXmp(length, 0)), MotionPhotoErrorCode::movieMissing,
         "XMP says Motion Photo but no movie is in the file"},
        {"MicroVideo offset past the start",
         fakeJpeg(
             xmpPacket("xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MicroVideo=\"1\" "
                       "GCamera:MicroVideoOffset=\"999999\"")) +
             movie.substr(0, 60),
         MotionPhotoErrorCode::movieMissing, "MicroVideoOffset 999999 lies outside the file"},
        {"SEF entry count huge", hugeCount, MotionPhotoErrorCode::malformed, "claims 1073741824 entries"},
        {"SEF mpv2 pointer past the end", pointerPastEnd, MotionPhotoErrorCode::malformed,
         "points beyond the end of the file"},
        {"XMP never closes a tag", fakeJpeg(containerXmp(length, 0).substr(0, 400)) + movie,
         MotionPhotoErrorCode::malformed, "malformed XMP"},
        {"XMP length not a number",
         fakeJpeg(containerXmp(0, 0))
                 .replace(fakeJpeg(containerXmp(0, 0))
                                  .find("Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li><rdf:li") +
                              13,
                          1, "x") +
             movie,
         MotionPhotoErrorCode::malformed, "Item:Length is \"x\", not a whole number"},
        {"XMP with an unknown entity",
         fakeJpeg(xmpPacket("xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" a=\"&bogus;\"")),
         MotionPhotoErrorCode::malformed, "unknown entity"},
        {"a plain JPEG whose XMP is broken", fakeJpeg("<x:xmpmeta><rdf:RDF>") + movie,
         MotionPhotoErrorCode::notMotionPhoto, "without Motion Photo XMP"},
        {"MotionPhoto = 0 with a movie attached",
         fakeJpeg(xmpPacket(
             "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MotionPhoto=\"0\"")) +
             movie,
         MotionPhotoErrorCode::notMotionPhoto, "Camera:MotionPhoto is 0"},
        {"a plain JPEG", fakeJpeg(), MotionPhotoErrorCode::notMotionPhoto, "without Motion Photo XMP"},
        {"a HEIC without mpvd", fakeHeic(""), MotionPhotoErrorCode::notMotionPhoto,
         "without a top-level mpvd"},
        {"mpvd holding no movie", fakeHeic("") + isoBox("mpvd", std::string(40, 'x')),
         MotionPhotoErrorCode::movieMissing, "the mpvd box holds no movie"},
        {"neither JPEG nor HEIC", "GIF89a", MotionPhotoErrorCode::notMotionPhoto,
         "neither a JPEG nor a HEIC"},
    };
}

TEST(MotionPhotoReader, DamagedFilesGiveAClearError) {
    for (const Damaged& damaged : damagedFiles()) {
        SCOPED_TRACE(damaged.name);
        auto photo = readMotionPhoto(damaged.file);
        ASSERT_FALSE(photo);
        EXPECT_EQ(photo.error().domain(), motion::kMotionPhotoErrorDomain);
        EXPECT_EQ(photo.error().code(), static_cast<int>(damaged.code));
        EXPECT_NE(photo.error().localizedDescription().find(damaged.says), std::string::npos)
            << photo.error().localizedDescription();
    }
}

// The loop leaves out the full length, which the exact-range test covers. A shortened file may
// still be readable, for example when only bytes behind a complete movie are gone, so success is
// allowed; the ranges must then stay inside the cut file and not overlap.
TEST(MotionPhotoReader, EveryTruncationOfEveryLayoutIsAnErrorOrAValidRange) {
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        for (std::size_t size = 0; size < layout.file.size(); ++size) {
            const std::string cut = layout.file.substr(0, size);
            auto photo = readMotionPhoto(cut);
            if (photo) {
                EXPECT_LE(photo->movie.end(), size);
                EXPECT_LE(photo->still.end(), photo->movie.offset);
                // The type field fills bytes 4 to 7 of a box, so a returned movie has to start on
                // an ftyp box, not merely at an offset within range.
                EXPECT_EQ(cut.substr(photo->movie.offset + 4, 4), "ftyp");
            }
        }
    }
}

// The segments of a JPEG up to SOS, as (marker, first bytes of the payload).
std::vector<std::string> segmentNames(const std::string& jpeg) {
    std::vector<std::string> names;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[pos + 1]);
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[pos + 2])) << 8 |
                                   static_cast<unsigned char>(jpeg[pos + 3]);
        names.push_back(std::to_string(marker) + ":" +
                        jpeg.substr(pos + 4, std::min<std::size_t>(4, length - 2)));
        // Entropy-coded data follows SOS without length fields, so the walk ends here, after SOS
        // itself has been listed.
        if (marker == 0xDA) {
            break;
        }
        // length includes its own two bytes but not the marker's two. It must be at least 2, or
        // length - 2 above would wrap.
        pos += 2 + length;
    }
    return names;
}

TEST(MotionPhotoWriter, WritesAFileTheReaderTakesApartAgain) {
    const std::string movie = fakeMp4(4000);
    const std::string still = fakeJpeg();
    auto written = motion::writeMotionPhoto(still, movie, 733333);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    auto photo = readMotionPhoto(*written);
    ASSERT_TRUE(photo) << photo.error().localizedDescription();
    EXPECT_EQ(photo->layout, MotionPhotoLayout::jpegContainer);
    EXPECT_EQ(photo->movie.of(*written), movie);
    EXPECT_EQ(photo->movie.end(), written->size());
    EXPECT_EQ(photo->presentationTimestampUs, 733333);
    EXPECT_EQ(photo->version, 1);
    // The XMP follows Exif, before the tables; the coded picture is untouched.
    const auto names = segmentNames(*written);
    // Exif, the new XMP, DQT and SOS. 225 is 0xE1 in decimal, the marker shared by both APP1
    // segments, so only their first payload bytes tell them apart.
    ASSERT_EQ(names.size(), 4U);
    EXPECT_EQ(names[0], "225:Exif");
    EXPECT_EQ(names[1], "225:http");
    // The last 9 bytes of fakeJpeg are its coded data and EOI, so they must end the still
    // unchanged.
    EXPECT_EQ(written->substr(photo->still.end() - 9, 9), still.substr(still.size() - 9));
    const std::string packet = written->substr(written->find("<x:xmpmeta"));
    EXPECT_NE(packet.find("GCamera:MotionPhoto=\"1\""), std::string::npos);
    EXPECT_NE(packet.find("Item:Length=\"" + std::to_string(movie.size()) + "\""), std::string::npos);
}

TEST(MotionPhotoWriter, MergesTheStillsXmpIntoOneDescription) {
    // Two Descriptions in one packet, holding an attribute property, nested elements, an escaped
    // ampersand and leftover MicroVideo fields. SpecialTypeID shares the namespace of those fields
    // but must survive, so the writer may not drop the whole namespace.
    const std::string old = fakeJpeg(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"5\" "
        "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MicroVideo=\"1\" "
        "GCamera:MicroVideoOffset=\"10\" GCamera:SpecialTypeID=\"a &amp; b\"/>"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">Harbour</rdf:li></rdf:Alt></dc:title></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>");
    auto written = motion::writeMotionPhoto(old + "junk after EOI", fakeMp4(), 0);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    const std::size_t begin = written->find("<x:xmpmeta");
    const std::string packet = written->substr(begin, written->find("</x:xmpmeta>") - begin);
    std::size_t descriptions = 0;
    for (auto at = packet.find("<rdf:Description"); at != std::string::npos;
         at = packet.find("<rdf:Description", at + 1)) {
        ++descriptions;
    }
    EXPECT_EQ(descriptions, 1U);
    EXPECT_NE(packet.find("xmp:Rating=\"5\""), std::string::npos);
    EXPECT_NE(packet.find("GCamera:SpecialTypeID=\"a &amp; b\""), std::string::npos);
    EXPECT_NE(packet.find("<rdf:li xml:lang=\"x-default\">Harbour</rdf:li>"), std::string::npos);
    // A MicroVideoOffset of 10 carried over would point into the last bytes of the new movie.
    EXPECT_EQ(packet.find("MicroVideo"), std::string::npos);
    EXPECT_EQ(written->find("junk after EOI"), std::string::npos);
    auto fields = motion::readMotionPhotoXmp(packet + "</x:xmpmeta>");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->motionPhoto, 1);
    EXPECT_EQ(fields->motionPhotoTimestampUs, 0);
    ASSERT_EQ(fields->directory.size(), 2U);
    EXPECT_EQ(fields->directory[0].semantic, "Primary");
    EXPECT_EQ(fields->directory[1].semantic, "MotionPhoto");
    EXPECT_EQ(fields->directory[1].mime, "video/mp4");
}

TEST(MotionPhotoWriter, DropsPropertiesWhosePrefixIsBoundToNothing) {
    // Carried over as written, this directory would become ours once we bind "Container", and its
    // item lengths would cut the file in the wrong places.
    const std::string still =
        fakeJpeg(xmpPacket("xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
                           "GCamera:MotionPhoto=\"1\" Other:Flag=\"1\"",
                           "<Container:Directory><rdf:Seq><rdf:li><Container:Item "
                           "Item:Semantic=\"MotionPhoto\" Item:Mime=\"video/mp4\" "
                           "Item:Length=\"99999999\"/></rdf:li></rdf:Seq></Container:Directory>"));
    const std::string movie = fakeMp4();
    auto written = motion::writeMotionPhoto(still, movie, 0);
    ASSERT_TRUE(written) << written.error().localizedDescription();
    EXPECT_EQ(written->find("99999999"), std::string::npos);
    EXPECT_EQ(written->find("Other:Flag"), std::string::npos);
    auto photo = readMotionPhoto(*written);
    ASSERT_TRUE(photo) << photo.error().localizedDescription();
    EXPECT_EQ(photo->movie.of(*written), movie);
}

TEST(MotionPhotoWriter, ReplacingTheMovieOfAMotionPhotoKeepsItsGainMap) {
    const std::string gainMap = fakeJpeg();
    const std::string first = fakeMp4(10);
    auto once = motion::writeMotionPhoto(fakeJpeg(), first, 0);
    ASSERT_TRUE(once);
    // Give the first file a gain map as Ultra HDR Motion Photos have, then write it again.
    auto withGainMap = readMotionPhoto(*once);
    ASSERT_TRUE(withGainMap);
    std::string still = std::string(withGainMap->still.of(*once));
    // The first list item after the text Primary is the movie's. Inserting before it gives
    // primary, gain map, movie, the order of the bytes in the file. This depends on the exact text
    // that writeMotionPhoto produces; if it were not found, insert would throw.
    const std::size_t item = still.find("<rdf:li rdf:parseType=\"Resource\">", still.find("Primary"));
    still.insert(item,
                 "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" "
                 "Item:Semantic=\"GainMap\" Item:Length=\"" +
                     std::to_string(gainMap.size()) + "\"/></rdf:li>");
    // Starts at 4 to pass the marker of the Exif segment at offset 2, so the match is the XMP
    // segment.
    const std::size_t lengthAt = still.find("\xFF\xE1", 4);
    // The inserted item is 124 bytes long, and the segment's length must grow by as much, or a
    // walk to the next marker would land inside the XMP. The growth is the new size minus the
    // length the reader reported.
    const std::size_t segmentLength =
        (static_cast<std::size_t>(static_cast<unsigned char>(still[lengthAt + 2])) << 8 |
         static_cast<unsigned char>(still[lengthAt + 3])) +
        still.size() - withGainMap->still.length;
    still[lengthAt + 2] = static_cast<char>(segmentLength >> 8);
    still[lengthAt + 3] = static_cast<char>(segmentLength & 0xFF);
    const std::string second = fakeMp4(20);
    // The first movie is not passed along, so the directory still lists 158 bytes that this input
    // does not hold. The writer has to keep the gain map all the same and list the new movie in
    // place of the old.
    auto twice = motion::writeMotionPhoto(still + gainMap, second, 5);
    ASSERT_TRUE(twice) << twice.error().localizedDescription();
    auto photo = readMotionPhoto(*twice);
    ASSERT_TRUE(photo) << photo.error().localizedDescription();
    EXPECT_TRUE(photo->gainMap);
    EXPECT_EQ(twice->substr(photo->still.end() - gainMap.size(), gainMap.size()), gainMap);
    EXPECT_EQ(photo->movie.of(*twice), second);
    EXPECT_EQ(photo->presentationTimestampUs, 5);
}

// The way back: the still alone no longer claims a movie, keeps its other XMP properties and a
// gain map's directory, and loses an XMP segment that held nothing else.
TEST(MotionPhotoWriter, TheStandaloneStillClaimsNoMovie) {
    const std::string rated = xmpPacket("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"5\"");
    const std::string gainMap = fakeJpeg();
    struct Case {
        const char* name;
        std::string still;  // before the Motion Photo is written
        bool keepsXmp, keepsGainMap;
    };
    const Case cases[] = {
        {"no other XMP", fakeJpeg(), false, false},
        {"other XMP properties", fakeJpeg(rated), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = motion::writeMotionPhoto(c.still, fakeMp4(), 40);
        ASSERT_TRUE(file);
        auto found = readMotionPhoto(*file);
        ASSERT_TRUE(found);
        // found must come from reading this same file, since its ranges are offsets into it.
        auto still = motion::standaloneStill(*file, *found);
        ASSERT_TRUE(still) << still.error().localizedDescription();
        auto again = readMotionPhoto(*still);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code(), static_cast<int>(MotionPhotoErrorCode::notMotionPhoto));
        EXPECT_EQ(still->find("MotionPhoto"), std::string::npos);
        EXPECT_EQ(still->find("xmp:Rating=\"5\"") != std::string::npos, c.keepsXmp);
        EXPECT_EQ(still->find(std::string(jpeg::kXmpSignature)) != std::string::npos, c.keepsXmp);
    }

    // A gain map stays after the primary, listed by a directory of the two pictures only.
    const std::string primary = fakeJpeg(xmpPacket(
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
        "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:MotionPhoto=\"1\"",
        "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\"/></rdf:li><rdf:li rdf:parseType=\"Resource\">"
        "<Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"GainMap\" Item:Length=\"" +
            std::to_string(gainMap.size()) +
            "\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
            "Item:Semantic=\"MotionPhoto\" Item:Length=\"" +
            std::to_string(fakeMp4().size()) + "\"/></rdf:li></rdf:Seq></Container:Directory>"));
    const std::string withGainMap = primary + gainMap + fakeMp4();
    auto found = readMotionPhoto(withGainMap);
    ASSERT_TRUE(found);
    auto still = motion::standaloneStill(withGainMap, *found);
    ASSERT_TRUE(still) << still.error().localizedDescription();
    // The movie directly followed the gain map, so once it is cut off the file has to end with the
    // gain map's bytes.
    EXPECT_EQ(still->substr(still->size() - gainMap.size()), gainMap);
    const std::size_t begin = still->find("<x:xmpmeta");
    // The 12 is the length of the closing xmpmeta tag, so the substring ends just after it and
    // leaves the picture bytes out.
    auto fields = motion::readMotionPhotoXmp(still->substr(begin, still->find("</x:xmpmeta>") + 12 - begin));
    ASSERT_TRUE(fields);
    EXPECT_FALSE(fields->claimsMotionPhoto());
    ASSERT_EQ(fields->directory.size(), 2U);
    EXPECT_EQ(fields->directory[1].semantic, "GainMap");
    EXPECT_EQ(fields->directory[1].length, static_cast<std::int64_t>(gainMap.size()));
}

TEST(MotionPhotoWriter, RefusesWhatItCannotWrite) {
    struct Case {
        const char* name;
        std::string still;
        std::string movie;
        std::int64_t timestampUs;
        const char* says;
    };
    // Each case has one unacceptable argument. 40 bytes of JPEG end inside the DQT, 14 bytes after
    // Exif. The AVI text has no ftyp at byte 4. A time of -1 is refused although the reader
    // accepts it in MicroVideo files as unknown. The large packet still fits as input, with a
    // segment length of 65207, but leaves only 328 bytes below the limit of 65535 for the fields
    // the writer adds.
    const std::vector<Case> cases = {
        {"a PNG still", "\x89PNG\r\n\x1a\n", fakeMp4(), 0, "the still is not a JPEG"},
        {"a truncated still", fakeJpeg().substr(0, 40), fakeMp4(), 0, "the still is not a JPEG"},
        {"a movie that is no MP4", fakeJpeg(), "RIFF....AVI ", 0, "the movie is not an MP4"},
        {"a negative time", fakeJpeg(), fakeMp4(), -1, "is negative"},
        {"XMP too large for a segment", fakeJpeg(xmpPacket("a=\"" + std::string(65000, 'x') + "\"")),
         fakeMp4(), 0, "more than one JPEG segment holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = motion::writeMotionPhoto(c.still, c.movie, c.timestampUs);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().localizedDescription().find(c.says), std::string::npos)
            << written.error().localizedDescription();
    }
}

}  // namespace
}  // namespace korvane
