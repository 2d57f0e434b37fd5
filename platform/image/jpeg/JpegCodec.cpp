// JPEG through libjpeg-turbo. libjpeg reports fatal errors by calling back; we leave its C frames
// with longjmp, so everything that must survive the jump lives in a heap state object declared
// before setjmp.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/base/MediaKind.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageError.h"
#include "platform/image/jpeg/JpegSegments.h"

namespace korvane::jpeg {
namespace {

// `base` has to stay the first member: libjpeg is given its address, and onFatalError casts that
// address back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The text is formatted before the jump, while libjpeg's error parameters are still in place, and
// the code after setjmp reads it from the manager. libjpeg requires that this callback does not
// return.
void onFatalError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings that mean the picture is cut short become errors: a grey-filled bottom half is
// neither the picture nor a clear failure.
void onMessage(j_common_ptr info, int level) {
    // Level -1 is a warning, higher levels are trace output. The two codes stand for data that
    // ends too soon and for a marker met inside the coded picture; other messages are dropped.
    if (level == -1 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
        onFatalError(info);
    }
}

// jpeg_std_error fills in the whole table, so the two callbacks have to be set after it or they
// would be overwritten.
void installErrorManager(ErrorManager& manager) {
    jpeg_std_error(&manager.base);
    manager.base.error_exit = onFatalError;
    manager.base.emit_message = onMessage;
    manager.message[0] = '\0';
}

Error libraryError(const ErrorManager& manager, const char* doing) {
    return imageError(ImageErrorCode::corruptData, std::string("JPEG: ") + doing + ": " + manager.message);
}

// Owns what a jump would otherwise leak: the decoder, the pixels and the CMYK row. The destructor
// body runs before the members go, so the error manager is still there when libjpeg cleans up.
struct DecodeState {
    ErrorManager errors;
    jpeg_decompress_struct info{};
    bool created = false;
    PixelBufferPtr pixels;
    std::unique_ptr<JSAMPLE[]> cmykRow;
    ~DecodeState() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

void openDecoder(DecodeState& state, std::string_view data) {
    // Set before the create call, which can already report an error through it.
    state.info.err = &state.errors.base;
    jpeg_create_decompress(&state.info);
    state.created = true;
    // libjpeg reads straight from this memory without copying it, so `data` has to outlive the
    // decoder.
    jpeg_mem_src(&state.info, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    // Markers are saved while the header is being read, so this request has to come first. The
    // limit of 0xFFFF is above the longest possible segment, so none is cut short.
    jpeg_save_markers(&state.info, kApp1, 0xFFFF);
    // TRUE makes a stream that has tables but no picture an error, which leaves through the jump.
    jpeg_read_header(&state.info, TRUE);
}

std::string exifFromMarkers(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        std::string_view payload(reinterpret_cast<const char*>(marker->data), marker->data_length);
        // APP1 also carries XMP, so the marker number alone is not enough. A payload shorter than
        // the signature simply compares unequal. The first match wins, and its bytes are returned
        // without the signature.
        if (marker->marker == kApp1 && payload.substr(0, kExifSignature.size()) == kExifSignature) {
            return std::string(payload.substr(kExifSignature.size()));
        }
    }
    return {};
}

// Both kinds are asked for as CMYK output: libjpeg turns YCCK into CMYK by itself, but neither
// into RGB.
bool isCmyk(const jpeg_decompress_struct& info) {
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// Adobe-marked CMYK is stored inverted (0 = full ink); the rest plainly.
void cmykRowToBgra(const JSAMPLE* cmyk, std::uint8_t* bgra, int width, bool inverted) {
    // Both storage forms are first brought to 255 = no ink; then each colour is scaled by the
    // black value. The 127 rounds to the nearest step: 200 with black 128 gives (25600 + 127) /
    // 255 = 100. Yellow drives blue, magenta green and cyan red.
    for (int x = 0; x < width; ++x, cmyk += 4, bgra += 4) {
        int c = inverted ? cmyk[0] : 255 - cmyk[0];
        int m = inverted ? cmyk[1] : 255 - cmyk[1];
        int y = inverted ? cmyk[2] : 255 - cmyk[2];
        int k = inverted ? cmyk[3] : 255 - cmyk[3];
        bgra[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        bgra[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        bgra[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        bgra[3] = 255;
    }
}

bool sniff(std::string_view data) {
    return sniffMediaKind(data) == MediaKind::jpeg;
}

// The answer does not depend on the data, so a damaged file also counts one image and fails later,
// when it is read.
Result<int> imageCount(std::string_view, const ReaderLimits&) {
    return 1;
}

Result<ImageInfo> readInfo(std::string_view data, int index, const ReaderLimits& limits) {
    if (index != 0) {
        return imageError(ImageErrorCode::indexOutOfRange, "a JPEG file has one image");
    }
    // Created before setjmp and not reassigned after it, so the pointer still has a defined value
    // when a jump lands.
    auto state = std::make_unique<DecodeState>();
    installErrorManager(state->errors);
    // setjmp returns 0 when it is called and 1 when onFatalError jumps back, so this branch runs
    // only after a failure.
    if (setjmp(state->errors.jump)) {
        return libraryError(state->errors, "reading the header");
    }
    openDecoder(*state, data);
    {
        // The size in the header is checked before it is cast to int and reported.
        Status size = checkDeclaredSize(state->info.image_width, state->info.image_height, limits, "JPEG");
        if (!size) {
            return size.error();
        }
    }
    ImageInfo info;
    info.width = static_cast<int>(state->info.image_width);
    info.height = static_cast<int>(state->info.image_height);
    info.depth = state->info.data_precision;
    // The block is copied out, because the marker list is freed together with the state.
    info.exif = exifFromMarkers(state->info);
    return info;
}

// The smallest of libjpeg's eighths that keeps the picture at least `minimum` pixels across.
unsigned int eighthsFor(unsigned int size, int minimum) {
    // Rounds up, as libjpeg does for scaled sizes. For 4000 pixels and a minimum of 1000, one
    // eighth gives 500 and two give 1000, so the answer is 2. A minimum of zero or less counts as
    // 1, and one above the full size falls through to 8.
    for (unsigned int eighths = 1; eighths < 8; ++eighths) {
        if ((size * eighths + 7) / 8 >= static_cast<unsigned int>(std::max(minimum, 1))) {
            return eighths;
        }
    }
    return 8;
}

// Decodes at full size, or scaled down by eighths inside the decoder (much less work than the
// full picture) when the minimum allows it.
Result<DecodedImage> decodeReduced(std::string_view data, int index, int minimumWidth, int minimumHeight,
                                   const ReaderLimits& limits) {
    if (index != 0) {
        return imageError(ImageErrorCode::indexOutOfRange, "a JPEG file has one image");
    }
    auto state = std::make_unique<DecodeState>();
    installErrorManager(state->errors);
    if (setjmp(state->errors.jump)) {
        return libraryError(state->errors, "decoding");
    }
    openDecoder(*state, data);
    jpeg_decompress_struct& info = state->info;
    // Objects with destructors stay in inner blocks: a later longjmp must not skip them.
    {
        Status size = checkDeclaredSize(info.image_width, info.image_height, limits, "JPEG");
        if (!size) {
            return size.error();
        }
    }
    const bool cmyk = isCmyk(info);
    // The BGRA output gets an alpha of 255 from libjpeg-turbo. CMYK has to be converted row by row
    // below.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    // One fraction serves both axes, so the larger one is taken. For 4000 x 3000 with a minimum of
    // 1000 each way the axes ask for 2 and 3 eighths; 3 is used and gives 1500 x 1125.
    info.scale_num =
        std::max(eighthsFor(info.image_width, minimumWidth), eighthsFor(info.image_height, minimumHeight));
    info.scale_denom = 8;
    // The output size is settled here from the scale, so colour space and scale have to be set
    // before, and the buffers allocated after.
    jpeg_start_decompress(&info);
    {
        auto pixels = PixelBuffer::create(static_cast<int>(info.output_width),
                                          static_cast<int>(info.output_height), PixelFormat::BGRA32);
        if (!pixels) {
            return pixels.error();
        }
        state->pixels = *pixels;
    }
    if (cmyk) {
        state->cmykRow.reset(new JSAMPLE[static_cast<std::size_t>(info.output_width) * 4]);
    }
    while (info.output_scanline < info.output_height) {
        // Read before the scanline call, which advances output_scanline; afterwards it would name
        // the next row.
        const int y = static_cast<int>(info.output_scanline);
        // Other pictures are decoded straight into the result, while CMYK goes through the side
        // row.
        JSAMPROW row = cmyk ? state->cmykRow.get() : state->pixels->row(y);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            return imageError(ImageErrorCode::corruptData,
                              "JPEG: decoding stopped at row " + std::to_string(y));
        }
        if (cmyk) {
            cmykRowToBgra(row, state->pixels->row(y), static_cast<int>(info.output_width),
                          info.saw_Adobe_marker);
        }
    }
    // Reads on to the end marker, so a file cut off just before it can still fail here, although
    // all rows have been decoded.
    jpeg_finish_decompress(&info);
    return DecodedImage{state->pixels, false};
}

Result<DecodedImage> decode(std::string_view data, int index, const ReaderLimits& limits) {
    // No JPEG side reaches the largest int, so eighthsFor answers 8 on both axes and the picture
    // is decoded at full size.
    return decodeReduced(data, index, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                         limits);
}

// libjpeg allocates the output buffer with malloc and may replace it as it grows, so it is
// released with free, after the compressor that writes to it. Both output fields stay at a fixed
// address, because libjpeg keeps pointers to them.
struct EncodeState {
    ErrorManager errors;
    jpeg_compress_struct info{};
    bool created = false;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    ~EncodeState() {
        if (created) {
            jpeg_destroy_compress(&info);
        }
        std::free(output);
    }
};

// JPEG has no alpha: a picture with transparency is flattened onto black, as drawing it into an
// opaque context would, instead of showing whatever colour its invisible pixels happen to keep.
Result<PixelBufferPtr> flattenedOntoBlack(const PixelBuffer& pixels) {
    auto flat = PixelBuffer::create(pixels.width(), pixels.height(), pixels.pixelFormat());
    if (!flat) {
        return flat.error();
    }
    // The flat copy has the same pixel format, so one alpha position serves input and output.
    const int alphaAt = pixels.pixelFormat() == PixelFormat::ARGB32 ? 0 : 3;
    for (int y = 0; y < pixels.height(); ++y) {
        const std::uint8_t* in = pixels.row(y);
        std::uint8_t* out = (*flat)->row(y);
        for (int x = 0; x < pixels.width(); ++x, in += 4, out += 4) {
            const int alpha = in[alphaAt];
            for (int c = 0; c < 4; ++c) {
                // Colours are taken as not yet multiplied by alpha: 200 at alpha 128 becomes 100,
                // and at alpha 0 any colour becomes black.
                out[c] = c == alphaAt ? 255 : static_cast<std::uint8_t>((in[c] * alpha + 127) / 255);
            }
        }
    }
    return flat;
}

Result<std::string> encodeOpaque(const PixelBuffer& pixels, const EncodeOptions& options);

Result<std::string> encode(const PixelBuffer& pixels, bool hasAlpha, const EncodeOptions& options) {
    if (!hasAlpha) {
        return encodeOpaque(pixels, options);
    }
    // The flat copy belongs to this frame while setjmp is in encodeOpaque, so a jump does not pass
    // over its destructor.
    auto flat = flattenedOntoBlack(pixels);
    if (!flat) {
        return flat.error();
    }
    return encodeOpaque(**flat, options);
}

Result<std::string> encodeOpaque(const PixelBuffer& pixels, const EncodeOptions& options) {
    // Tested before libjpeg starts, because a JPEG segment has a 16-bit length and cannot hold
    // more.
    if (options.exif.size() + kExifSignature.size() > kMaxSegmentPayload) {
        return imageError(ImageErrorCode::encodingFailed, "JPEG: EXIF block of " +
                                                              std::to_string(options.exif.size()) +
                                                              " bytes does not fit one APP1 segment");
    }
    auto state = std::make_unique<EncodeState>();
    installErrorManager(state->errors);
    if (setjmp(state->errors.jump)) {
        return imageError(ImageErrorCode::encodingFailed,
                          std::string("JPEG: encoding: ") + state->errors.message);
    }
    jpeg_compress_struct& info = state->info;
    info.err = &state->errors.base;
    jpeg_create_compress(&info);
    state->created = true;
    jpeg_mem_dest(&info, &state->output, &state->outputSize);
    info.image_width = static_cast<JDIMENSION>(pixels.width());
    info.image_height = static_cast<JDIMENSION>(pixels.height());
    info.input_components = 4;
    // The X formats make libjpeg skip the alpha byte, at the front for ARGB and at the end for
    // BGRA.
    info.in_color_space = pixels.pixelFormat() == PixelFormat::ARGB32 ? JCS_EXT_XRGB : JCS_EXT_BGRX;
    // The defaults depend on the input colour space, so that is set first. They also reset quality
    // and the JFIF choice, so those follow.
    jpeg_set_defaults(&info);
    // Clamped to 0..1 and then rounded to libjpeg's percent scale, so 0.856 becomes 86.
    const double quality = options.quality < 0 ? 0 : (options.quality > 1 ? 1 : options.quality);
    jpeg_set_quality(&info, static_cast<int>(quality * 100 + 0.5), TRUE);
    // EXIF and JFIF both claim the first segment; readers expect APP1 right after SOI.
    info.write_JFIF_header = options.exif.empty() ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    // Markers have to be written after jpeg_start_compress and before the first scanline. The
    // length given in the header has to equal the number of bytes the two loops write.
    if (!options.exif.empty()) {
        // Written in two parts so no temporary with a destructor is alive inside libjpeg calls.
        jpeg_write_m_header(&info, kApp1,
                            static_cast<unsigned int>(kExifSignature.size() + options.exif.size()));
        for (char c : kExifSignature) {
            jpeg_write_m_byte(&info, static_cast<unsigned char>(c));
        }
        for (char c : options.exif) {
            jpeg_write_m_byte(&info, static_cast<unsigned char>(c));
        }
    }
    while (info.next_scanline < info.image_height) {
        // The cast is needed because libjpeg's row type is not const; the compressor only reads
        // the row.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the last bytes and stores the final pointer and size in the state, so the result can
    // be read only after it. The string copies them before the state frees the buffer.
    jpeg_finish_compress(&info);
    return std::string(reinterpret_cast<const char*>(state->output), state->outputSize);
}

// The coded picture stays as it is; only the Exif APP1 segment is swapped (or removed).
Result<std::string> copyWithExif(std::string_view data, int index, std::string_view exif,
                                 const ReaderLimits&) {
    if (index != 0) {
        return imageError(ImageErrorCode::indexOutOfRange, "a JPEG file has one image");
    }
    // Works on the segments alone, without a decoder, so no jump has to be prepared and the
    // picture loses no quality.
    return withAppSegment(data, kApp1, kExifSignature, exif);
}

}  // namespace

const ImageCodec kCodec{ImageType::jpeg, "JPEG", sniff,         imageCount,  readInfo,
                        decode,          encode, decodeReduced, copyWithExif};

}  // namespace korvane::jpeg
