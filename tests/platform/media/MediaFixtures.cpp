/*
 * Builds the test clips by running ffmpeg, patches their track matrix straight in the file's
 * bytes, and decodes frame number and marker position from pictures. The clip maker and the
 * readers share one colour code, so a change to the colours, steps or marker size in the filter
 * has to be matched in the readers. Both readers fetch pixels through one function that hides the
 * buffer layout, and they sample points chosen to work in all four orientations.
 */
#include "tests/platform/media/MediaFixtures.h"

#include <algorithm>

#include <cmath>
#include <cstring>

#include "tests/support/TestSupport.h"

namespace korvane::test {

bool makeColourClip(const std::string& path, const ClipOptions& options) {
    // Each comparison gives 0 or 1, so their product acts as a logical and. The backslashes keep
    // ffmpeg from taking the commas as ends of filters.
    const std::string marker = "lt(X\\,W/4)*lt(Y\\,H/4)";
    // Converting to gbrp first lets geq write red, green and blue directly. Frame 23, for example,
    // gets red 16 + 11·3 = 49 and blue 200 - 50·1 = 150.
    const std::string filter = "color=c=gray:s=" + std::to_string(options.width) + "x" +
                               std::to_string(options.height) + ":r=" + std::to_string(options.fps) +
                               ",format=gbrp,geq=r='if(" + marker + "\\,255\\,16+11*mod(N\\,20))':g='if(" +
                               marker + "\\,255\\,64)':b='if(" + marker + "\\,255\\,200-50*floor(N/20))'";
    // The extra arguments follow the generated input, so they may add further inputs. They and the
    // codec string go in unquoted because the shell must split them into separate arguments.
    const std::string command = "ffmpeg -v error -y -f lavfi -i " + shellQuote(filter) + " " + options.extra +
                                " -frames:v " + std::to_string(options.frames) + " " + options.codec + " " +
                                shellQuote(path);
    return runCommand(command).exitCode == 0;
}

namespace {

// Stores the value big-endian, as the file format wants. Shifting the unsigned copy keeps the
// two's complement bits of negatives: -1.0 in 16.16 becomes FF FF 00 00. The caller must ensure
// that four bytes exist at the offset.
void putFixed(std::string& bytes, std::size_t offset, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    bytes[offset] = static_cast<char>(u >> 24);
    bytes[offset + 1] = static_cast<char>(u >> 16);
    bytes[offset + 2] = static_cast<char>(u >> 8);
    bytes[offset + 3] = static_cast<char>(u);
}

}  // namespace

bool setVideoTrackMatrix(const std::string& path, const AffineTransform& transform) {
    std::string bytes = readFile(path);
    // The first track header that belongs to a track with a picture: its width is not zero.
    for (std::size_t at = bytes.find("tkhd"); at != std::string::npos; at = bytes.find("tkhd", at + 4)) {
        // A box starts with its four-byte size, and the type found here comes after it.
        const std::size_t box = at - 4;
        const bool version1 = bytes[at + 4] == 1;
        // Version 1 headers hold creation time, modification time and duration in 8 bytes instead
        // of 4, which moves the matrix 12 bytes on, from 48 to 60.
        const std::size_t matrix = box + (version1 ? 60 : 48);
        // The 44 bytes are the 36 of the matrix plus width and height. The length test comes first
        // so the width is read only when present; its first two bytes are the whole part of a
        // 16.16 number.
        if (matrix + 44 > bytes.size() || (bytes[matrix + 36] == 0 && bytes[matrix + 37] == 0)) {
            continue;
        }
        const auto fixed = [](double v) { return static_cast<std::int32_t>(std::lround(v * 65536.0)); };
        // The third column is 2.30 fixed point, unlike the others, so its 1.0 is 0x40000000.
        const std::int32_t values[9] = {fixed(transform.a),  fixed(transform.b),  0,
                                        fixed(transform.c),  fixed(transform.d),  0,
                                        fixed(transform.tx), fixed(transform.ty), 0x40000000};
        for (int i = 0; i < 9; ++i) {
            putFixed(bytes, matrix + 4 * static_cast<std::size_t>(i), values[i]);
        }
        // The values are overwritten in place, so the file keeps its length and the offsets stored
        // in it stay right.
        writeFile(path, bytes);
        return true;
    }
    return false;
}

Rgb planarPixelAt(const PixelBuffer& picture, int x, int y) {
    const double luma = (picture.rowOfPlane(0, y)[x] - 16) / 219.0;
    const double cb = (picture.rowOfPlane(1, y / 2)[x / 2] - 128) / 224.0;
    const double cr = (picture.rowOfPlane(2, y / 2)[x / 2] - 128) / 224.0;
    constexpr double kr = 0.2126;
    constexpr double kb = 0.0722;
    const double r = luma + 2 * (1 - kr) * cr;
    const double b = luma + 2 * (1 - kb) * cb;
    // Green has no plane of its own; it is what remains of luma after the weighted red and blue
    // are taken out.
    const double g = (luma - kr * r - kb * b) / (1 - kr - kb);
    const auto code = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {code(r), code(g), code(b)};
}

Rgb pixelAt(const PixelBuffer& picture, int x, int y) {
    if (picture.isPlanar()) {
        return planarPixelAt(picture, x, y);
    }
    const std::uint8_t* p = picture.row(y) + 4 * x;
    if (picture.pixelFormat() == PixelFormat::ARGB32) {
        return {p[1], p[2], p[3]};
    }
    return {p[2], p[1], p[0]};
}

int frameIndexOf(const PixelBuffer& picture) {
    // The middle is colour-coded in every orientation; two points agree on a flat picture.
    const Rgb pixel = pixelAt(picture, picture.width() / 2, picture.height() / 2);
    // Both points lie between a quarter and three quarters of each side, clear of a marker in any
    // corner. In a 64 × 48 picture they are (32, 24) and (40, 18).
    const Rgb other = pixelAt(picture, picture.width() * 5 / 8, picture.height() * 3 / 8);
    if (std::abs(pixel.r - other.r) > 6 || std::abs(pixel.b - other.b) > 6) {
        return -1;
    }
    // This undoes the colour code: red 49 and blue 150 give 3 and 1, so frame 3 + 20·1 = 23. Red
    // 54 gives 3.45 and still rounds to 3.
    const double low = (pixel.r - 16) / 11.0;
    const double high = (200 - pixel.b) / 50.0;
    const long lowRounded = std::lround(low);
    const long highRounded = std::lround(high);
    if (std::abs(low - static_cast<double>(lowRounded)) > 0.49 ||
        std::abs(high - static_cast<double>(highRounded)) > 0.3 || lowRounded < 0 || lowRounded >= 20 ||
        highRounded < 0) {
        return -1;
    }
    return static_cast<int>(lowRounded + 20 * highRounded);
}

int markerCorner(const PixelBuffer& picture) {
    const int w = picture.width();
    const int h = picture.height();
    // The two arrays pair up by index, clockwise from top left. Points a tenth of the way in, such
    // as (6, 4) and (57, 43) in 64 × 48, fall well inside a marker a quarter wide.
    const int xs[4] = {w / 10, w - 1 - w / 10, w - 1 - w / 10, w / 10};
    const int ys[4] = {h / 10, h / 10, h - 1 - h / 10, h - 1 - h / 10};
    int found = -1;
    for (int corner = 0; corner < 4; ++corner) {
        const Rgb pixel = pixelAt(picture, xs[corner], ys[corner]);
        if (pixel.r > 230 && pixel.g > 230 && pixel.b > 230) {
            // A second white corner makes the answer ambiguous, as in an all-white picture, so it
            // counts as unreadable.
            if (found != -1) {
                return -1;
            }
            found = corner;
        }
    }
    return found;
}

}  // namespace korvane::test

// libx265 keeps a few small allocations of its own for the life of the process (seen as 7 KB
// from x265_malloc once an HEVC encoder has run, whatever we free); they are not ours to report.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer finds this hook by its exact name, so it needs C linkage; nothing in the program
// calls it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
