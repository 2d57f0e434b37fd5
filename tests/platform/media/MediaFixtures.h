// Test media made at test time with the ffmpeg CLI: colour-coded clips whose frame index can be
// read back from any decoded picture, plus helpers that patch a track matrix and read pictures.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/core/Geometry.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane::test {

struct ClipOptions {
    int width = 64;
    int height = 48;
    int fps = 30;
    int frames = 15;
    // Encoder and its options, as ffmpeg arguments.
    std::string codec = "-c:v libx264 -preset ultrafast -g 10 -bf 2 -pix_fmt yuv420p";
    std::string extra;  // more ffmpeg arguments (audio inputs, metadata)
};

// Each frame n is a flat colour with red = 16 + 11·(n mod 20), green 64 and blue
// 200 − 50·⌊n / 20⌋ (so n up to 79 reads back; steps of 11 survive the ±5 drift of two lossy
// generations of flat colour), and a white marker over the top-left quarter-by-quarter corner. Answers
// whether ffmpeg made the file.
bool makeColourClip(const std::string& path, const ClipOptions& options = {});

// Writes `transform` into the first video track header (tkhd) of a QuickTime/MP4 file, as a
// phone does (16.16 fixed point, translation included). Answers whether a tkhd was patched.
bool setVideoTrackMatrix(const std::string& path, const AffineTransform& transform);

// The frame index a colour-coded picture shows (read in the middle, away from the marker); -1 when
// unreadable.
int frameIndexOf(const PixelBuffer& picture);

// Which corner holds the white marker: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left;
// -1 when none is clearly white.
int markerCorner(const PixelBuffer& picture);

// The red, green, blue of a pixel, whatever the buffer's layout (planar 4:2:0 read as BT.709
// limited range, the chroma sample covering the pixel).
struct Rgb {
    int r = 0, g = 0, b = 0;
};
Rgb pixelAt(const PixelBuffer& picture, int x, int y);

}  // namespace korvane::test
