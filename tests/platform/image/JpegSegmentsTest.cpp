// Swapping a JPEG's application segments leaves every other byte, the coded picture above all,
// as it was; damaged files give an Error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/ImageCodec.h"
#include "platform/image/jpeg/JpegSegments.h"
#include "tests/platform/image/ImageTestSupport.h"

namespace korvane::jpeg {
namespace {

// A small JPEG from our encoder: SOI, JFIF APP0, tables, frame, scan, EOI.
std::string plainJpeg() {
    return *test::quadrantImage(32, 16).jpegRepresentation(0.9);
}

// The scan and everything after it: the part no edit may change.
std::string codedPart(const std::string& file) {
    auto segments = headerSegments(file);
    EXPECT_TRUE(segments);
    const Segment& last = segments->back();
    return file.substr(last.offset + last.size);
}

// "APP0 JFIF", "APP1 Exif", ... for the application segments; "other" for the rest.
std::vector<std::string> layout(const std::string& file) {
    std::vector<std::string> names;
    auto segments = headerSegments(file);
    EXPECT_TRUE(segments);
    for (const Segment& segment : segments ? *segments : std::vector<Segment>{}) {
        if (segment.isApp(kApp0, std::string_view("JFIF\0", 5)))
            names.push_back("JFIF");
        else if (segment.isApp(kApp1, kExifSignature))
            names.push_back("Exif " + std::string(segment.payload.substr(kExifSignature.size())));
        else if (segment.isApp(kApp1, kXmpSignature))
            names.push_back("XMP " + std::string(segment.payload.substr(kXmpSignature.size())));
        else if (names.empty() || names.back() != "other")
            names.push_back("other");
    }
    return names;
}

using Layout = std::vector<std::string>;

TEST(JpegSegments, InsertsReplacesAndRemovesOneKindOfSegment) {
    const std::string plain = plainJpeg();
    ASSERT_EQ(layout(plain), (Layout{"JFIF", "other"}));

    // XMP first: with no Exif yet it follows the JFIF header; Exif then goes between them.
    auto withXmp = withAppSegment(plain, kApp1, kXmpSignature, "<x/>");
    ASSERT_TRUE(withXmp);
    auto withBoth = withAppSegment(*withXmp, kApp1, kExifSignature, "MM-one");
    ASSERT_TRUE(withBoth);
    EXPECT_EQ(layout(*withBoth), (Layout{"JFIF", "Exif MM-one", "XMP <x/>", "other"}));

    auto replaced = withAppSegment(*withBoth, kApp1, kExifSignature, "MM-second");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(layout(*replaced), (Layout{"JFIF", "Exif MM-second", "XMP <x/>", "other"}));

    auto removed = withAppSegment(*replaced, kApp1, kExifSignature, "");
    ASSERT_TRUE(removed);
    EXPECT_EQ(layout(*removed), (Layout{"JFIF", "XMP <x/>", "other"}));

    for (const std::string* edited : {&*withBoth, &*replaced, &*removed}) {
        EXPECT_EQ(codedPart(*edited), codedPart(plain));
    }
    auto decoded = codecForData(*removed)->decode(*removed, 0, ReaderLimits{});
    ASSERT_TRUE(decoded);
    test::expectQuadrants(*decoded->pixels, 40);
}

TEST(JpegSegments, SeveralSegmentsOfTheKindBecomeOneWhereTheFirstStood) {
    std::string twice = *withAppSegment(plainJpeg(), kApp1, kExifSignature, "MM-a");
    // A second Exif segment after the tables, as some editors leave them.
    auto segments = *headerSegments(twice);
    const Segment& last = segments.back();
    twice.insert(last.offset + last.size, *appSegment(kApp1, kExifSignature, "MM-b"));
    ASSERT_EQ(layout(twice), (Layout{"JFIF", "Exif MM-a", "other", "Exif MM-b"}));

    auto replaced = withAppSegment(twice, kApp1, kExifSignature, "MM-c");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(layout(*replaced), (Layout{"JFIF", "Exif MM-c", "other"}));
}

TEST(JpegSegments, RefusesWhatItCannotEditSafely) {
    const std::string plain = plainJpeg();
    const std::size_t afterApp0 = 2 + 2 + 16;  // SOI, APP0 marker and its 16-byte body
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a JPEG", "\x89PNG\r\n\x1a\n" + plain},
        {"start marker only", plain.substr(0, 2)},
        {"cut inside a segment", plain.substr(0, afterApp0 + 3)},
        {"cut before the scan", plain.substr(0, afterApp0)},
        {"length past the end", plain.substr(0, 4) + "\xFF\xFF" + plain.substr(6)},
        {"length below two", plain.substr(0, 4) + std::string("\x00\x01", 2) + plain.substr(6)},
        {"end of image before the scan", plain.substr(0, afterApp0) + "\xFF\xD9"},
        {"stray bytes between segments", plain.substr(0, afterApp0) + "junk" + plain.substr(afterApp0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = withAppSegment(c.file, kApp1, kExifSignature, "MM");
        ASSERT_FALSE(edited);
        EXPECT_NE(edited.error().localizedDescription().find("JPEG: "), std::string::npos);
    }
    auto tooBig = withAppSegment(plain, kApp1, kExifSignature, std::string(kMaxSegmentPayload, 'x'));
    ASSERT_FALSE(tooBig);
    EXPECT_NE(tooBig.error().localizedDescription().find("do not fit one segment"), std::string::npos);
}

TEST(JpegSegments, ImageEndIsJustPastEoiWhateverFollows) {
    const std::string plain = plainJpeg();
    // Our encoder's file ends at its EOI; stuffed 0xFF bytes inside the scan must not end it early.
    ASSERT_EQ(plain.substr(plain.size() - 2), "\xFF\xD9");
    for (const std::string& trailer : {std::string(), std::string("\xFF\xD9\xFF\xD8 more"), plain}) {
        auto end = imageEnd(plain + trailer);
        ASSERT_TRUE(end) << end.error().localizedDescription();
        EXPECT_EQ(*end, plain.size());
    }
    // A progressive file's tables between scans are segments to step over, not picture data.
    const std::string scan = "\xFF\xDA" + std::string("\x00\x08\x01\x01\x00\x00\x3F\x00", 8);
    const std::string progressive = plain.substr(0, 2) + std::string("\xFF\xDB\x00\x04\xFF\xD9", 6) + scan +
                                    "\x12\xFF\x00" + std::string("\xFF\xC4\x00\x04\xFF\xD9", 6) + scan +
                                    "\x34\xFF\xD3\x56" + "\xFF\xD9";
    auto end = imageEnd(progressive + "tail");
    ASSERT_TRUE(end) << end.error().localizedDescription();
    EXPECT_EQ(*end, progressive.size());
    for (const std::string& cut :
         {plain.substr(0, plain.size() - 2), progressive.substr(0, progressive.size() - 9)}) {
        EXPECT_FALSE(imageEnd(cut));
    }
}

}  // namespace
}  // namespace korvane::jpeg
