/*
 * Takes small synthetic pictures through the JPEG, PNG and HEIC codecs and checks the sizes,
 * colours, alpha flags and error texts that come back. A parameterized suite puts the three
 * formats through the same tests, with a colour tolerance per format; the tests after it deal with
 * one format or with the lookup of codecs. A picture passes between the steps as a byte string in
 * memory: encode makes it, then readInfo or decode reads it under a ReaderLimits. Inputs the
 * encoders would not write come from patching header bytes of a good encoding, or from driving
 * libjpeg and libpng directly.
 */
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "platform/image/ImageCodec.h"
#include "platform/image/ImageError.h"
#include "platform/image/ImageSource.h"
#include "tests/platform/image/ImageTestSupport.h"

// x265 as packaged here (3.5 under libheif 1.15) leaks about 1 KB per encoder it opens, inside
// the library; the sanitizer run reports leaks of our own code only.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its plain C name, hence the C linkage and the place outside
    // the namespace. Each line of the text is one rule; this one drops leaks whose stack passes
    // through libx265.so.
    return "leak:libx265.so\n";
}

namespace korvane {
namespace {

using test::colorNear;
using test::expectQuadrants;
using test::rgbaAt;

// A format and the colour difference its round trip may show. A tolerance of 0 asks for the exact
// colours, which suits a lossless format alone.
struct CodecCase {
    ImageType type;
    int tolerance;
};

class CodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecRoundTrip, EncodesAndDecodesTheQuadrantCard) {
    const ImageCodec& codec = codecForType(GetParam().type);
    // The second size is odd both ways: where chroma is stored at half resolution, 33 x 17 leaves
    // a partial block at the right and bottom edges, and a size rounded to even numbers would fail
    // the width and height checks.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{33, 17}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto bytes = codec.encode(*test::quadrantBuffer(w, h), false, EncodeOptions{0.9, {}});
        ASSERT_TRUE(bytes) << bytes.error().localizedDescription();
        // Compares addresses, so the lookup by type and the lookup by content must hand out the
        // same codec object, not equal copies.
        ASSERT_EQ(codecForData(*bytes), &codec);
        auto decoded = codec.decode(*bytes, 0, ReaderLimits{});
        ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
        EXPECT_FALSE(decoded->hasAlpha);
        ASSERT_EQ(decoded->pixels->width(), w);
        ASSERT_EQ(decoded->pixels->height(), h);
        expectQuadrants(*decoded->pixels, GetParam().tolerance);
    }
}

TEST_P(CodecRoundTrip, AcceptsArgbFrames) {
    const ImageCodec& codec = codecForType(GetParam().type);
    // A codec that read these pixels in another format's channel order would still succeed, but
    // with the wrong colours in the quadrants, so the colour check is what matters here.
    auto bytes = codec.encode(*test::quadrantBuffer(32, 32, PixelFormat::ARGB32), false, EncodeOptions{});
    ASSERT_TRUE(bytes);
    auto decoded = codec.decode(*bytes, 0, ReaderLimits{});
    ASSERT_TRUE(decoded);
    expectQuadrants(*decoded->pixels, GetParam().tolerance);
}

TEST_P(CodecRoundTrip, TruncatedFilesGiveAClearError) {
    const ImageCodec& codec = codecForType(GetParam().type);
    auto bytes = codec.encode(*test::quadrantBuffer(64, 64), false, EncodeOptions{});
    ASSERT_TRUE(bytes);
    // The cuts fall at different depths. In a PNG, 40 bytes reach just past the 33 bytes of
    // signature and IHDR, while 12 bytes end inside the header of the first chunk.
    for (std::size_t keep : {bytes->size() / 2, std::size_t{40}, std::size_t{12}}) {
        SCOPED_TRACE(keep);
        const std::string cut = bytes->substr(0, keep);
        auto decoded = codec.decode(cut, 0, ReaderLimits{});
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().domain(), kImageErrorDomain);
        EXPECT_NE(decoded.error().localizedDescription().find(codec.name), std::string::npos)
            << decoded.error().localizedDescription();
    }
}

TEST_P(CodecRoundTrip, RefusesPicturesBeyondTheLimitsBeforeDecoding) {
    const ImageCodec& codec = codecForType(GetParam().type);
    auto bytes = codec.encode(*test::quadrantBuffer(100, 100), false, EncodeOptions{});
    ASSERT_TRUE(bytes);
    ReaderLimits small;
    // 100 x 100 is 10000 pixels, twice this limit, so the size declared in the file is enough to
    // refuse it.
    small.maxPixels = 5000;
    // Both entry points must apply the limit. Reducing the results to bool lets one list hold
    // them, whatever their types.
    for (auto result : {codec.decode(*bytes, 0, small).ok(), codec.readInfo(*bytes, 0, small).ok()}) {
        EXPECT_FALSE(result);
    }
    auto decoded = codec.decode(*bytes, 0, small);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code(), static_cast<int>(ImageErrorCode::tooLarge));
    EXPECT_NE(decoded.error().localizedDescription().find("100 x 100"), std::string::npos);
}

// PNG must give back exact colours, while JPEG and HEIC lose some in coding. The lambda turns
// codec names into test names, so a name may hold just letters, digits and underscores and must
// differ from the others.
INSTANTIATE_TEST_SUITE_P(Formats, CodecRoundTrip,
                         ::testing::Values(CodecCase{ImageType::jpeg, 24}, CodecCase{ImageType::png, 0},
                                           CodecCase{ImageType::heic, 40}),
                         [](const auto& param) { return std::string(codecForType(param.param.type).name); });

TEST(ImageCodec, SniffsMagicBytesNotNames) {
    EXPECT_EQ(codecForData(""), nullptr);
    // A well-formed signature of a format without a codec gives null, the same answer as empty
    // data.
    EXPECT_EQ(codecForData("GIF89a......"), nullptr);
    EXPECT_EQ(codecForData(std::string("\xFF\xD8\xFF", 3)), &jpeg::kCodec);
    EXPECT_EQ(codecForData(std::string("\x89PNG\r\n\x1A\n", 8)), &png::kCodec);
    // The length is given because a plain literal would end at its first zero byte. The literal is
    // split because f is a hex digit: written in one piece, the escape would swallow it and read
    // as \x18f. The bytes are a big-endian box size of 24, the box type ftyp and the brand heic,
    // and these 12 are enough to recognise the format.
    EXPECT_EQ(codecForData(std::string("\0\0\0\x18"
                                       "ftypheic",
                                       12)),
              &heic::kCodec);
    // Unknown bytes fail when the source is created. Data with a known signature and a bad header
    // gets past this point and fails when the image is asked for, as the absurd JPEG size below
    // does.
    auto source = ImageSource::createWithData("not a picture at all");
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().code(), static_cast<int>(ImageErrorCode::unknownFormat));
}

TEST(ImageCodec, TypeIdentifiersNameTheThreeFormats) {
    for (ImageType type : {ImageType::jpeg, ImageType::png, ImageType::heic}) {
        EXPECT_EQ(imageTypeForIdentifier(imageTypeIdentifier(type)), type);
    }
    EXPECT_EQ(imageTypeIdentifier(ImageType::heic), std::string("public.heic"));
    EXPECT_FALSE(imageTypeForIdentifier("com.compuserve.gif"));
}

TEST(ImageCodec, JpegFlattensTransparencyOntoBlack) {
    // The last argument is the alpha given to the card, so the picture starts fully transparent
    // while its colours are still stored.
    PixelBufferPtr card = test::quadrantBuffer(32, 32, PixelFormat::BGRA32, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            card->row(y)[x * 4 + 3] = 255;  // the red quadrant opaque, the rest transparent
        }
    }
    auto bytes = jpeg::kCodec.encode(*card, true, EncodeOptions{1.0, {}});
    ASSERT_TRUE(bytes);
    auto decoded = jpeg::kCodec.decode(*bytes, 0, ReaderLimits{});
    ASSERT_TRUE(decoded);
    // This point is in the bottom right quadrant, whose stored colour is white. Black shows that
    // alpha was applied; an encoder that just dropped the alpha byte would give white.
    EXPECT_TRUE(colorNear(rgbaAt(*decoded->pixels, 24, 24), test::Rgba{0, 0, 0, 255}));
    EXPECT_TRUE(colorNear(rgbaAt(*decoded->pixels, 6, 6), test::kRed));
}

// Byte offset of the first SOF0 marker's height field.
std::size_t sofSizeOffset(const std::string& jpeg) {
    // After the two marker bytes come a two-byte segment length and one byte of precision, so the
    // height starts 5 bytes in and the width 7. A match gives at least 5, which leaves 0 free to
    // mean not found. FF C0 marks baseline frames; a progressive file uses FF C2 and would give 0.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    return sof == std::string::npos ? 0 : sof + 5;
}

TEST(ImageCodec, AbsurdDeclaredJpegSizeIsRefusedWithAClearError) {
    auto bytes = jpeg::kCodec.encode(*test::quadrantBuffer(16, 16), false, EncodeOptions{});
    ASSERT_TRUE(bytes);
    std::string huge = *bytes;
    const std::size_t at = sofSizeOffset(huge);
    ASSERT_GT(at, 0u);
    // Replaces the high bytes of height and width, so 0x0010 (16) becomes 0xFD10 (64784) on both
    // sides, about 4.2 billion pixels. That stays under libjpeg's own limit of 65500 a side, so
    // the refusal has to come from our pixel limit.
    huge[at] = huge[at + 2] = static_cast<char>(0xFD);  // 65000-ish x 65000-ish
    auto source = ImageSource::createWithData(huge);
    ASSERT_TRUE(source);
    auto image = (*source)->createImageAtIndex(0);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().code(), static_cast<int>(ImageErrorCode::tooLarge));
}

// The CRC-32 that PNG chunks carry, worked out bit by bit with the register starting at all ones
// and inverted at the end. The term 0u - (crc & 1u) is all ones when the low bit is set and 0
// otherwise, so the polynomial is mixed in without a branch.
std::uint32_t crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

TEST(ImageCodec, AbsurdDeclaredPngSizeIsRefusedWithAClearError) {
    auto bytes = png::kCodec.encode(*test::quadrantBuffer(16, 16), false, EncodeOptions{});
    ASSERT_TRUE(bytes);
    std::string huge = *bytes;
    // IHDR data starts at 16: width and height 20000 each (400 megapixels), CRC fixed up.
    const char size[4] = {0, 0, 0x4E, 0x20};
    huge.replace(16, 4, size, 4);
    huge.replace(20, 4, size, 4);
    // A chunk's CRC covers its type and data but not its length: 4 type bytes from offset 12 and
    // 13 data bytes make 17, and the CRC follows at 29, high byte first. With a stale CRC the file
    // would be refused for that, and the size check would go untested.
    const std::uint32_t crc = crc32Of(huge.substr(12, 17));
    for (int i = 0; i < 4; ++i) {
        huge[static_cast<std::size_t>(29 + i)] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    }
    auto info = png::kCodec.readInfo(huge, 0, ReaderLimits{});
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().code(), static_cast<int>(ImageErrorCode::tooLarge));
    EXPECT_NE(info.error().localizedDescription().find("20000 x 20000"), std::string::npos);
    EXPECT_FALSE(png::kCodec.decode(huge, 0, ReaderLimits{}));
}

TEST(ImageCodec, AMetadataChunkDeclaringGigabytesIsRefusedWithoutAllocatingThem) {
    auto bytes = png::kCodec.encode(*test::quadrantBuffer(8, 8), false, EncodeOptions{});
    ASSERT_TRUE(bytes);
    // An eXIf chunk right after IHDR that claims 1.6 GB and holds a few bytes.
    std::string bad = bytes->substr(0, 33) + std::string(
                                                 "\x65\x00\x01\xac"
                                                 "eXIf"
                                                 "MM\0*",
                                                 12);
    // The 33 bytes kept are the 8-byte signature and the 25-byte IHDR chunk. The claimed length
    // 0x650001AC is 1694499244, below PNG's ceiling of 2^31 - 1, so it is legal as a number and
    // has to be refused as too large or cut short. The message must name the chunk.
    for (auto result : {png::kCodec.readInfo(bad, 0, ReaderLimits{}).error(),
                        png::kCodec.decode(bad, 0, ReaderLimits{}).error()}) {
        EXPECT_NE(result.localizedDescription().find("eXIf"), std::string::npos)
            << result.localizedDescription();
    }
}

// A CMYK JPEG as Adobe software writes it (inverted: 255 means no ink): left half full
// magenta + yellow ink (red), right half full cyan ink (cyan).
std::string cmykJpeg(int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // libjpeg allocates this buffer and may replace it as the data grows, so out and outSize are
    // final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Picks the colour space of the file from in_color_space, so it must come after that is set,
    // and before the quality, which it would reset. For CMYK input it keeps four channels and
    // turns the Adobe marker on.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        const bool left = x < width / 2;
        JSAMPLE ink[4] = {JSAMPLE(left ? 0 : 255), JSAMPLE(left ? 255 : 0), JSAMPLE(left ? 255 : 0), 0};
        for (int c = 0; c < 4; ++c) {
            // The left half has ink 0, 255, 255, 0 and is stored as 255, 0, 0, 255; the right half
            // has 255, 0, 0, 0 and is stored as 0, 255, 255, 255. One row serves for the whole
            // picture.
            row[static_cast<std::size_t>(x * 4 + c)] = static_cast<JSAMPLE>(255 - ink[c]);
        }
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        // Advances next_scanline itself, which is what ends the loop.
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), outSize);
    std::free(out);
    return bytes;
}

TEST(ImageCodec, CmykJpegDecodesToTheRightColours) {
    auto decoded = jpeg::kCodec.decode(cmykJpeg(32, 16), 0, ReaderLimits{});
    ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
    // A decoder that missed the inversion would read the stored 255 in the fourth channel as full
    // black ink and give black in both halves.
    EXPECT_TRUE(colorNear(rgbaAt(*decoded->pixels, 4, 8), test::kRed));
    EXPECT_TRUE(colorNear(rgbaAt(*decoded->pixels, 28, 8), test::Rgba{0, 255, 255, 255}));
}

// A PNG written directly with libpng: `bitDepth` 8 or 16, RGB or RGBA.
std::string pngWith(int width, int height, int bitDepth, bool alpha) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng keeps the address of out and passes it back through png_get_io_ptr, so the string
    // must stay in place until png_write_end has returned.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = alpha ? 4 : 3;
    const int bytesPerSample = bitDepth / 8;
    std::vector<png_byte> row(static_cast<std::size_t>(width * channels * bytesPerSample));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Left: opaque red; right: blue at half opacity.
            const int values[4] = {x < width / 2 ? 0xFFFF : 0, 0, x < width / 2 ? 0 : 0xFFFF,
                                   x < width / 2 ? 0xFFFF : 0x8080};
            // Without alpha the loop stops after blue, so the right half becomes opaque blue,
            // which is why the test expects alpha 255 there.
            for (int c = 0; c < channels; ++c) {
                png_byte* sample = &row[static_cast<std::size_t>((x * channels + c) * bytesPerSample)];
                // PNG stores samples high byte first. At 8 bits this byte is the whole sample, so
                // 0x8080 becomes 0x80, or 128; the 16-bit value scales down to the same 128, and
                // one expected colour serves both depths.
                sample[0] = static_cast<png_byte>(values[c] >> 8);
                if (bytesPerSample == 2) {
                    sample[1] = static_cast<png_byte>(values[c] & 0xFF);
                }
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(ImageCodec, SixteenBitAndAlphaPngsDecodeToTheRightPicture) {
    struct Case {
        int depth;
        bool alpha;
    };
    for (Case c : {Case{16, false}, Case{16, true}, Case{8, true}}) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.alpha ? " with alpha" : ""));
        const std::string bytes = pngWith(20, 10, c.depth, c.alpha);
        auto decoded = png::kCodec.decode(bytes, 0, ReaderLimits{});
        ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
        EXPECT_EQ(decoded->hasAlpha, c.alpha);
        EXPECT_TRUE(colorNear(rgbaAt(*decoded->pixels, 2, 5), test::kRed, 1));
        EXPECT_TRUE(
            colorNear(rgbaAt(*decoded->pixels, 17, 5), test::Rgba{0, 0, 255, c.alpha ? 128 : 255}, 1));
        auto info = png::kCodec.readInfo(bytes, 0, ReaderLimits{});
        ASSERT_TRUE(info);
        // The depth is that of the file: 16 is reported even though the decoded pixels are
        // compared as 8-bit values.
        EXPECT_EQ(info->depth, c.depth);
        EXPECT_EQ(info->hasAlpha, c.alpha);
    }
}

TEST(ImageCodec, HeicKeepsAnAlphaChannel) {
    PixelBufferPtr card = test::quadrantBuffer(32, 32, PixelFormat::BGRA32, 128);
    auto bytes = heic::kCodec.encode(*card, true, EncodeOptions{0.9, {}});
    ASSERT_TRUE(bytes) << bytes.error().localizedDescription();
    auto info = heic::kCodec.readInfo(*bytes, 0, ReaderLimits{});
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAlpha);
    auto decoded = heic::kCodec.decode(*bytes, 0, ReaderLimits{});
    ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
    EXPECT_TRUE(decoded->hasAlpha);
    // Full red beside alpha 128 means the colours come back unmultiplied. Multiplied by alpha, red
    // would be near 128, well outside the tolerance of 40.
    EXPECT_TRUE(colorNear(rgbaAt(*decoded->pixels, 8, 8), test::Rgba{255, 0, 0, 128}, 40));
    EXPECT_TRUE(colorNear(rgbaAt(*decoded->pixels, 24, 24), test::Rgba{255, 255, 255, 128}, 40));
}

}  // namespace
}  // namespace korvane
