// Pictures made at test time for the image tests: a four-colour quadrant card whose colours a
// test can check after any codec, and a tolerant colour comparison for lossy round trips.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/image/Image.h"
#include "platform/media/core/PixelBuffer.h"

namespace korvane::test {

struct Rgba {
    int r, g, b, a;
};

inline constexpr Rgba kRed{255, 0, 0, 255};
inline constexpr Rgba kGreen{0, 255, 0, 255};
inline constexpr Rgba kBlue{0, 0, 255, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};

// Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white (as stored).
inline PixelBufferPtr quadrantBuffer(int width, int height, PixelFormat format = PixelFormat::BGRA32,
                                     int alpha = 255) {
    PixelBufferPtr buffer = *PixelBuffer::create(width, height, format);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = buffer->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            Rgba c = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
            if (format == PixelFormat::BGRA32) {
                p[0] = std::uint8_t(c.b);
                p[1] = std::uint8_t(c.g);
                p[2] = std::uint8_t(c.r);
                p[3] = std::uint8_t(alpha);
            } else {
                p[0] = std::uint8_t(alpha);
                p[1] = std::uint8_t(c.r);
                p[2] = std::uint8_t(c.g);
                p[3] = std::uint8_t(c.b);
            }
        }
    }
    return buffer;
}

inline Image quadrantImage(int width, int height, int orientation = 1) {
    return Image::withBitmap(quadrantBuffer(width, height), false, 1, orientation);
}

// A picture of seeded noise: a lossy encoder cannot give it back exactly, so a second generation
// of coding shows in its pixels.
inline Image noiseImage(int width, int height, bool alpha = false, std::uint32_t seed = 1) {
    PixelBufferPtr buffer = *PixelBuffer::create(width, height, PixelFormat::BGRA32);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = buffer->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            seed = seed * 1664525u + 1013904223u;
            p[0] = std::uint8_t(seed >> 24);
            p[1] = std::uint8_t(seed >> 16);
            p[2] = std::uint8_t(x * 255 / width);
            p[3] = alpha ? std::uint8_t(y * 255 / height) : std::uint8_t{255};
        }
    }
    return Image::withBitmap(buffer, alpha);
}

// The colour at (x, y) of a BGRA32 or ARGB32 buffer (named apart from the media fixtures' pixelAt,
// which test binaries may link as well).
inline Rgba rgbaAt(const PixelBuffer& buffer, int x, int y) {
    const std::uint8_t* p = buffer.row(y) + static_cast<std::size_t>(x) * 4;
    if (buffer.pixelFormat() == PixelFormat::BGRA32) {
        return {p[2], p[1], p[0], p[3]};
    }
    return {p[1], p[2], p[3], p[0]};
}

inline ::testing::AssertionResult colorNear(const Rgba& actual, const Rgba& expected, int tolerance = 24) {
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "colour (" << actual.r << "," << actual.g << "," << actual.b
                                         << "," << actual.a << ") is not near (" << expected.r << ","
                                         << expected.g << "," << expected.b << "," << expected.a << ")";
}

// Checks the four quadrant centres of an upright picture.
inline void expectQuadrants(const PixelBuffer& buffer, int tolerance = 24) {
    const int w = buffer.width(), h = buffer.height();
    EXPECT_TRUE(colorNear(rgbaAt(buffer, w / 4, h / 4), kRed, tolerance));
    EXPECT_TRUE(colorNear(rgbaAt(buffer, 3 * w / 4, h / 4), kGreen, tolerance));
    EXPECT_TRUE(colorNear(rgbaAt(buffer, w / 4, 3 * h / 4), kBlue, tolerance));
    EXPECT_TRUE(colorNear(rgbaAt(buffer, 3 * w / 4, 3 * h / 4), kWhite, tolerance));
}

}  // namespace korvane::test
