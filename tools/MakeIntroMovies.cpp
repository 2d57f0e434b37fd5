// Writes the onboarding movies, resources/intro0.mp4, intro1.mp4 and intro2.mp4, with our own
// encoder and writer. Each one is a still picture coming to life, which is what the app does with
// the user's photos: a dawn landscape where the sun rises and clouds drift, a lake at sunset where
// light ripples on the water and a bird crosses, and a city at dusk where windows light up and
// stars twinkle.
//
// The scenes are painted in code, frame by frame, so the movies need no source media and can be
// made again at any size. The onboarding screen lays white text over their lower third, so the
// scenes keep that part dark and calm. 1280 × 720 at 30 fps, 4 s, H.264 in MPEG-4, no audio: the
// app plays them muted in a loop behind the text. Smooth gradients and slow motion keep each file
// a few hundred kilobytes at the encoder's delivery quality.
//
// Written straight through the container writer, so that SOURCE_DATE_EPOCH can pin the creation
// time (tools/MovieToolSupport.h); tools/make-intro-movies sets it, and the files come out byte for
// byte the same each time.
//
//   korvane_make_intro_movies OUTPUT_FOLDER
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/media/VideoEncoder.h"
#include "platform/quicktime/MovieWriter.h"
#include "tools/MovieToolSupport.h"

namespace korvane {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::int32_t kTimescale = 600;
constexpr std::int64_t kFrameTicks = 20;  // 30 fps at 600
constexpr int kFrames = 120;
constexpr double kSeconds = kFrames * static_cast<double>(kFrameTicks) / kTimescale;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Colour and shaping helpers. Colours are sRGB components in 0...1, mixed as they are stored:
// the scenes are painted, not lit, so gamma-space blending is what a painter's gradient looks like.

struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

constexpr Rgb hex(std::uint32_t value) {
    return {static_cast<double>((value >> 16U) & 0xFFU) / 255.0,
            static_cast<double>((value >> 8U) & 0xFFU) / 255.0, static_cast<double>(value & 0xFFU) / 255.0};
}

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scaled(Rgb c, double k) {
    return {c.r * k, c.g * k, c.b * k};
}

Rgb added(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

double smoothstep(double edge0, double edge1, double x) {
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

struct Stop {
    double at;
    Rgb colour;
};

// The colour at `v` of a gradient through `stops` (ascending positions).
Rgb gradient(std::span<const Stop> stops, double v) {
    if (v <= stops.front().at) {
        return stops.front().colour;
    }
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (v <= stops[i].at) {
            const double t = (v - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            return mix(stops[i - 1].colour, stops[i].colour, smoothstep(0, 1, t));
        }
    }
    return stops.back().colour;
}

// ---------------------------------------------------------------------------------------------
// Deterministic randomness: the same numbers on every run and every machine, so the scenes (and
// the files) never change unless the code does.

std::uint32_t mixBits(std::uint32_t x) {
    x ^= x >> 16U;
    x *= 0x7feb352dU;
    x ^= x >> 15U;
    x *= 0x846ca68bU;
    x ^= x >> 16U;
    return x;
}

// A number in [0, 1) for (seed, index).
double random01(std::uint32_t seed, std::int64_t index) {
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(index) & 0xFFFFFFFFU);
    return static_cast<double>(mixBits(mixBits(seed * 0x9E3779B9U) ^ low)) / 4294967296.0;
}

class Random {
public:
    explicit Random(std::uint32_t seed) : m_seed(seed) {}
    double next() { return random01(m_seed, m_count++); }
    double between(double low, double high) { return low + (high - low) * next(); }

private:
    std::uint32_t m_seed;
    std::int64_t m_count = 0;
};

// Smooth noise along a line, in [0, 1).
double valueNoise(double x, std::uint32_t seed) {
    const double cell = std::floor(x);
    const auto i = static_cast<std::int64_t>(cell);
    const double f = x - cell;
    return random01(seed, i) + (random01(seed, i + 1) - random01(seed, i)) * f * f * (3 - 2 * f);
}

// Smooth noise over the plane, in [0, 1).
double valueNoise(double x, double y, std::uint32_t seed) {
    const double row = std::floor(y);
    const double f = y - row;
    const std::uint32_t rowSeed = mixBits(seed + static_cast<std::uint32_t>(static_cast<std::int64_t>(row)));
    const std::uint32_t nextSeed =
        mixBits(seed + static_cast<std::uint32_t>(static_cast<std::int64_t>(row) + 1));
    const double a = valueNoise(x, rowSeed);
    const double b = valueNoise(x, nextSeed);
    return a + (b - a) * f * f * (3 - 2 * f);
}

// Layered noise along a line (rolling hills, ridges), in [0, 1).
double fractalNoise(double x, std::uint32_t seed, int octaves) {
    double sum = 0;
    double weight = 1;
    double total = 0;
    for (int octave = 0; octave < octaves; ++octave) {
        sum += weight * valueNoise(x, seed + static_cast<std::uint32_t>(octave) * 101U);
        total += weight;
        x *= 2.03;
        weight *= 0.5;
    }
    return sum / total;
}

// ---------------------------------------------------------------------------------------------
// The picture being painted: one colour per pixel, y down, pixel centres at +0.5.

class Canvas {
public:
    Canvas() : m_pixels(static_cast<std::size_t>(kWidth) * kHeight) {}

    Rgb& at(int x, int y) {
        return m_pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
    }
    const Rgb& at(int x, int y) const {
        return m_pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
    }

    void blend(int x, int y, Rgb colour, double alpha) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || alpha <= 0) {
            return;
        }
        Rgb& pixel = at(x, y);
        pixel = mix(pixel, colour, std::min(alpha, 1.0));
    }

    void add(int x, int y, Rgb light) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) {
            return;
        }
        at(x, y) = added(at(x, y), light);
    }

    // Bilinear sample at a point in pixel coordinates, clamped to the picture.
    Rgb sample(double x, double y) const {
        const double cx = std::clamp(x - 0.5, 0.0, kWidth - 1.0);
        const double cy = std::clamp(y - 0.5, 0.0, kHeight - 1.0);
        const int x0 = static_cast<int>(cx);
        const int y0 = static_cast<int>(cy);
        const int x1 = std::min(x0 + 1, kWidth - 1);
        const int y1 = std::min(y0 + 1, kHeight - 1);
        const double fx = cx - x0;
        const double fy = cy - y0;
        return mix(mix(at(x0, y0), at(x1, y0), fx), mix(at(x0, y1), at(x1, y1), fx), fy);
    }

    // Fills rows [top, bottom) with a colour per row.
    template <typename RowColour>
    void fillRows(int top, int bottom, RowColour colourOf) {
        for (int y = std::max(top, 0); y < std::min(bottom, kHeight); ++y) {
            const Rgb colour = colourOf(y + 0.5);
            std::fill_n(&at(0, y), kWidth, colour);
        }
    }

    // Paints `colour` below the curve y = ridge(x), antialiased along the curve; `shade` darkens
    // with depth below it (0: flat).
    template <typename Ridge>
    void fillBelow(Ridge ridge, Rgb colour, double shade) {
        for (int x = 0; x < kWidth; ++x) {
            const double top = ridge(x + 0.5);
            for (int y = std::max(0, static_cast<int>(std::floor(top))); y < kHeight; ++y) {
                const double coverage = clamp01(y + 1 - top);
                const double depth = smoothstep(top, top + 260, y + 0.5);
                blend(x, y, scaled(colour, 1 - shade * depth), coverage);
            }
        }
    }

    // A soft-edged disc.
    void disc(double cx, double cy, double radius, Rgb colour, double alpha) {
        forBox(cx, cy, radius + 1, [&](int x, int y, double distance) {
            blend(x, y, colour, alpha * clamp01(radius - distance + 0.5));
        });
    }

    // A crescent: the disc at (cx, cy) less the disc of the same size moved by (dx, dy).
    void crescent(double cx, double cy, double radius, double dx, double dy, Rgb colour) {
        forBox(cx, cy, radius + 1, [&](int x, int y, double distance) {
            const double bitten = std::hypot(x + 0.5 - cx - dx, y + 0.5 - cy - dy);
            blend(x, y, colour, clamp01(radius - distance + 0.5) * clamp01(bitten - radius + 0.5));
        });
    }

    // Light added around a point, falling off as a Gaussian of width `sigma`.
    void glow(double cx, double cy, double sigma, Rgb light) {
        forBox(cx, cy, 3 * sigma, [&](int x, int y, double distance) {
            add(x, y, scaled(light, std::exp(-distance * distance / (2 * sigma * sigma))));
        });
    }

    // Paints an axis-aligned rectangle of whole pixels.
    void rect(int x0, int y0, int x1, int y1, Rgb colour, double alpha) {
        for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x) {
                blend(x, y, colour, alpha);
            }
        }
    }

    // A round-capped stroke from a to b, antialiased.
    void stroke(double ax, double ay, double bx, double by, double halfWidth, Rgb colour) {
        const double left = std::min(ax, bx) - halfWidth - 1;
        const double top = std::min(ay, by) - halfWidth - 1;
        const double right = std::max(ax, bx) + halfWidth + 1;
        const double bottom = std::max(ay, by) + halfWidth + 1;
        const double dx = bx - ax;
        const double dy = by - ay;
        const double length2 = std::max(dx * dx + dy * dy, 1e-9);
        for (int y = static_cast<int>(std::floor(top)); y <= static_cast<int>(bottom); ++y) {
            for (int x = static_cast<int>(std::floor(left)); x <= static_cast<int>(right); ++x) {
                const double px = x + 0.5 - ax;
                const double py = y + 0.5 - ay;
                const double along = clamp01((px * dx + py * dy) / length2);
                const double distance = std::hypot(px - along * dx, py - along * dy);
                blend(x, y, colour, clamp01(halfWidth - distance + 0.5));
            }
        }
    }

    // Writes the picture into a BGRA buffer of the movie's size.
    void copyTo(PixelBuffer& buffer) const {
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = buffer.row(y);
            for (int x = 0; x < kWidth; ++x) {
                const Rgb& c = at(x, y);
                row[4 * x + 0] = toByte(c.b);
                row[4 * x + 1] = toByte(c.g);
                row[4 * x + 2] = toByte(c.r);
                row[4 * x + 3] = 255;
            }
        }
    }

private:
    static std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255)); }

    template <typename Visit>
    void forBox(double cx, double cy, double reach, Visit visit) {
        const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
        const int x1 = std::min(kWidth - 1, static_cast<int>(std::ceil(cx + reach)));
        const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
        const int y1 = std::min(kHeight - 1, static_cast<int>(std::ceil(cy + reach)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                visit(x, y, std::hypot(x + 0.5 - cx, y + 0.5 - cy));
            }
        }
    }

    std::vector<Rgb> m_pixels;
};

// ---------------------------------------------------------------------------------------------
// Clouds: soft puffs in a row over a flat base, lit from below by a low sun.

struct Cloud {
    double x;     // centre at time zero
    double base;  // y of the flat underside
    double width;
    double speed;  // pixels per second, rightwards
    std::uint32_t seed;
    double puffiness = 1;  // below 1: flatter, towards long streaks
};

void paintCloud(Canvas& canvas, const Cloud& cloud, double seconds, Rgb shadowSide, Rgb litSide,
                double alpha) {
    constexpr int kPuffs = 6;
    const double centre = cloud.x + cloud.speed * seconds;
    struct Puff {
        double x, y, r;
    };
    std::array<Puff, kPuffs> puffs{};
    Random random(cloud.seed);
    double top = cloud.base;
    for (int i = 0; i < kPuffs; ++i) {
        const double along = (i + 0.5) / kPuffs - 0.5;  // -0.5 ... 0.5
        const double hump = 1 - 2.2 * along * along;
        const double r = cloud.width * random.between(0.11, 0.19) * hump;
        puffs[static_cast<std::size_t>(i)] = {centre + along * cloud.width * 0.9,
                                              cloud.base - r * random.between(0.2, 0.6) * cloud.puffiness, r};
        top = std::min(top, puffs[static_cast<std::size_t>(i)].y - r * cloud.puffiness);
    }
    const int x0 = static_cast<int>(centre - cloud.width * 0.8);
    const int x1 = static_cast<int>(centre + cloud.width * 0.8);
    for (int y = std::max(0, static_cast<int>(top) - 2);
         y < std::min(kHeight, static_cast<int>(cloud.base) + 2); ++y) {
        const double py = y + 0.5;
        const double underside = clamp01(cloud.base - py + 0.5);
        const Rgb colour = mix(shadowSide, litSide, smoothstep(top + 10, cloud.base, py));
        for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x) {
            double density = 0;
            for (const Puff& puff : puffs) {
                const double d = std::hypot(x + 0.5 - puff.x, (py - puff.y) * 1.15 / cloud.puffiness);
                density = std::max(density, clamp01(puff.r - d + 0.5));
            }
            canvas.blend(x, y, colour, alpha * density * underside);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Scene 0: dawn over rolling hills. The sun climbs out from behind the far hills while the sky
// warms and brightens and clouds drift; mist lies between the hill layers.

void paintDawn(Canvas& canvas, double seconds) {
    const double p = seconds / kSeconds;
    const double horizon = 0.64 * kHeight;
    const std::array<Stop, 4> early{
        {{0.0, hex(0x1C2145)}, {0.45, hex(0x4A3B6E)}, {0.8, hex(0xB86A6E)}, {1.0, hex(0xEFA06F)}}};
    const std::array<Stop, 4> late{
        {{0.0, hex(0x26356A)}, {0.45, hex(0x6A5990)}, {0.8, hex(0xDB8C78)}, {1.0, hex(0xFFC58A)}}};
    const double warmth = smoothstep(0, 1, p);
    canvas.fillRows(0, kHeight, [&](double y) {
        const double v = y / horizon;
        return mix(gradient(early, v), gradient(late, v), warmth);
    });

    const double sunX = 0.63 * kWidth;
    const double sunY = horizon + 34 - 150 * smoothstep(0, 1, p * 0.92 + 0.08);
    canvas.glow(sunX, sunY, 260, scaled(hex(0xFF9E6A), 0.2 + 0.1 * p));
    canvas.glow(sunX, sunY, 80, scaled(hex(0xFFC98A), 0.22 + 0.12 * p));
    canvas.disc(sunX, sunY, 46, hex(0xFFE2A8), 0.35);
    canvas.disc(sunX, sunY, 36, hex(0xFFF8E8), 1.0);

    const Rgb shadowSide = mix(hex(0x5D4E80), hex(0x8A73A0), p);
    const Rgb litSide = mix(hex(0xE59A8C), hex(0xFFC9A2), p);
    const std::array<Cloud, 6> clouds{{{120, 150, 320, 14, 11},
                                       {560, 96, 260, 9, 12},
                                       {930, 180, 360, 16, 13},
                                       {1230, 118, 240, 11, 14},
                                       {330, 262, 220, 20, 15},
                                       {780, 300, 200, 23, 16}}};
    for (const Cloud& cloud : clouds) {
        paintCloud(canvas, cloud, seconds, shadowSide, litSide, 0.88);
    }

    struct Hill {
        double base, amplitude, scale;
        std::uint32_t seed;
        Rgb colour;
    };
    const std::array<Hill, 4> hills{{{0.62 * kHeight, 46, 230, 21, mix(hex(0x8C6C8E), hex(0xA07D92), p)},
                                     {0.71 * kHeight, 58, 300, 22, hex(0x5F4B74)},
                                     {0.81 * kHeight, 64, 360, 23, hex(0x3B3158)},
                                     {0.93 * kHeight, 74, 470, 24, hex(0x211C38)}}};
    const Rgb mist = mix(hex(0xC98D8A), hex(0xF0B69A), p);
    for (std::size_t i = 0; i < hills.size(); ++i) {
        const Hill& hill = hills[i];
        if (i > 0) {
            // Mist gathers in the valley in front of the layers already painted.
            const double valley = hill.base - hill.amplitude * 0.5;
            for (int y = static_cast<int>(valley - 70); y < static_cast<int>(valley + 40); ++y) {
                const double a = 0.28 * smoothstep(valley - 70, valley - 10, y + 0.5) *
                                 (1 - smoothstep(valley, valley + 40, y + 0.5));
                for (int x = 0; x < kWidth; ++x) {
                    canvas.blend(x, y, mist, a);
                }
            }
        }
        canvas.fillBelow(
            [&](double x) { return hill.base - hill.amplitude * fractalNoise(x / hill.scale, hill.seed, 3); },
            hill.colour, 0.35);
    }
}

// ---------------------------------------------------------------------------------------------
// Scene 1: a lake at sunset. Mountains and a dark treeline stand on the far shore; the water
// mirrors them with a gentle ripple, sun glints sparkle along its path, and a bird crosses (its
// reflection crossing with it).

// A gull seen from afar: two wings swept along curves that taper to their tips, beating.
void paintBird(Canvas& canvas, double x, double y, double seconds, Rgb colour) {
    constexpr int kSegments = 12;
    const double flap = std::sin(2 * kPi * 2.2 * seconds);
    const double bodyY = y + 1.5 * flap;  // the body rises as the wings come down
    for (const double side : {-1.0, 1.0}) {
        const double controlX = x + side * 12;
        const double controlY = bodyY - 7 - 7 * flap;
        const double tipX = x + side * 28;
        const double tipY = bodyY + 1 - 12 * flap;
        double lastX = x + side * 2;
        double lastY = bodyY;
        for (int i = 1; i <= kSegments; ++i) {
            const double s = static_cast<double>(i) / kSegments;
            const double a = (1 - s) * (1 - s);
            const double b = 2 * (1 - s) * s;
            const double c = s * s;
            const double px = a * (x + side * 2) + b * controlX + c * tipX;
            const double py = a * bodyY + b * controlY + c * tipY;
            canvas.stroke(lastX, lastY, px, py, 2.6 * (1 - s) + 0.6 * s, colour);
            lastX = px;
            lastY = py;
        }
    }
    canvas.stroke(x - 6, bodyY + 0.5, x + 8, bodyY - 0.5, 2.4, colour);
}

void paintLake(Canvas& canvas, double seconds) {
    const double p = seconds / kSeconds;
    const int horizon = static_cast<int>(0.55 * kHeight);
    const std::array<Stop, 5> sky{{{0.0, hex(0x16213F)},
                                   {0.4, hex(0x38477A)},
                                   {0.72, hex(0x9C7A98)},
                                   {0.9, hex(0xE6A07F)},
                                   {1.0, hex(0xF7C58E)}}};
    canvas.fillRows(0, horizon, [&](double y) { return gradient(sky, y / horizon); });

    // The sun sinks into a dip between the peaks.
    const double sunX = 0.7 * kWidth;
    const double sunY = horizon - 100 + 12 * p;
    canvas.glow(sunX, sunY, 220, scaled(hex(0xFF9A66), 0.22));
    canvas.glow(sunX, sunY, 60, scaled(hex(0xFFC98A), 0.25));
    canvas.disc(sunX, sunY, 30, hex(0xFFE2A8), 0.35);
    canvas.disc(sunX, sunY, 22, hex(0xFFF8E8), 1.0);

    const std::array<Cloud, 5> streaks{{{180, 92, 460, 9, 31, 0.45},
                                        {700, 54, 420, 6, 32, 0.4},
                                        {1130, 150, 380, 11, 33, 0.45},
                                        {480, 196, 300, 14, 34, 0.5},
                                        {920, 232, 240, 16, 35, 0.5}}};
    for (const Cloud& cloud : streaks) {
        paintCloud(canvas, cloud, seconds, hex(0x55598E), hex(0xE9A38F), 0.8);
    }

    const double birdX = -60 + (kWidth + 120) * p;
    const double birdY = 190 + 40 * p - 12 * std::sin(p * kPi);
    paintBird(canvas, birdX, birdY, seconds, hex(0x141A2C));

    // Two ranges of mountains, paler with distance, then the treeline along the shore.
    canvas.fillBelow(
        [&](double x) {
            const double n = fractalNoise(x / 180, 41, 4);
            const double peak = 1 - std::abs(2 * valueNoise(x / 260, 42) - 1);
            const double dip = 60 * std::exp(-std::pow((x - sunX) / 150, 2));
            return horizon - 60 - 60 * n - 70 * peak + dip;
        },
        hex(0x7E7AA6), 0.0);
    canvas.fillBelow(
        [&](double x) {
            const double n = fractalNoise(x / 150, 46, 4);
            const double peak = 1 - std::abs(2 * valueNoise(x / 210 + 3.7, 47) - 1);
            const double dip = 50 * std::exp(-std::pow((x - sunX) / 190, 2));
            return horizon - 25 - 40 * n - 45 * peak + dip;
        },
        hex(0x4A4F7E), 0.0);
    canvas.fillBelow(
        [&](double x) {
            const double trees = std::abs(std::sin(x * 0.21 + 3 * valueNoise(x / 9, 43))) * 9;
            return horizon - 10 - 22 * fractalNoise(x / 140, 44, 3) - trees;
        },
        hex(0x1A2137), 0.0);

    // The water mirrors the shore about the horizon, rippling more as it comes nearer.
    const double waterDepth = kHeight - horizon;
    for (int y = horizon; y < kHeight; ++y) {
        const double near = (y + 0.5 - horizon) / waterDepth;
        const double wave = 55 * std::log(y + 0.5 - horizon + 3);
        const double amplitude = 0.4 + 6 * near;
        for (int x = 0; x < kWidth; ++x) {
            const double xs = x + 0.5;
            const double dx = amplitude * (std::sin(wave * 0.9 + 1.7 * seconds + xs * 0.004) +
                                           0.5 * std::sin(wave * 1.9 - 1.1 * seconds + xs * 0.011));
            const double dy = 1.5 * near * std::sin(wave * 1.3 + 2.3 * seconds);
            const double mirroredY = 2.0 * horizon - (y + 0.5) + dy;
            Rgb colour = canvas.sample(xs + dx, std::min(mirroredY, horizon - 0.5));
            colour = {colour.r * 0.74, colour.g * 0.8, colour.b * 0.9};
            // Nearer water shows less sky and more of its own deep colour.
            colour = mix(colour, hex(0x0E1428), 0.7 * smoothstep(0.1, 1.0, near));
            // Glints of the sun on the ripples, along the path towards it.
            const double path = std::exp(-std::pow((xs - sunX) / (14 + 200 * near), 2));
            const double sparkle =
                std::pow(valueNoise(xs * 0.05 + 0.6 * seconds, wave * 0.9 - 1.2 * seconds, 45), 7);
            const double glint = path * (0.2 * (1 - near) + 1.6 * sparkle) * (1 - 0.5 * near);
            canvas.at(x, y) = added(colour, scaled(hex(0xFFD39C), glint));
        }
    }
    // A soft line of light where the water meets the shore.
    for (int x = 0; x < kWidth; ++x) {
        canvas.blend(x, horizon, hex(0xE9B38E), 0.25);
    }
}

// ---------------------------------------------------------------------------------------------
// Scene 2: a city skyline at dusk. Stars come out and twinkle, a plane's lights
// blink across, and one window after another lights up.

struct Building {
    int left, right, top;
    bool spire;
};

std::vector<Building> skyline(std::uint32_t seed, double lowest, double highest, int minWidth, int maxWidth) {
    std::vector<Building> buildings;
    Random random(seed);
    int x = -static_cast<int>(random.between(0, 30));
    while (x < kWidth) {
        const int width = static_cast<int>(random.between(minWidth, maxWidth));
        const double height = random.between(lowest, highest) * kHeight;
        buildings.push_back({x, x + width, kHeight - static_cast<int>(height), random.next() < 0.18});
        x += width + static_cast<int>(random.between(0, 14));
    }
    return buildings;
}

// Windows in a grid; `empty` is the share of rooms that stay dark.
void paintWindows(Canvas& canvas, const Building& building, std::uint32_t seed, double seconds, int size,
                  double empty, double brightness) {
    const int gap = size;
    const int cellW = size + gap;
    const int cellH = size * 3 / 2 + gap;
    std::int64_t index = 0;
    for (int y = building.top + gap + 2; y + cellH < kHeight + cellH; y += cellH) {
        for (int x = building.left + gap; x + size <= building.right - gap + 1; x += cellW) {
            const std::uint32_t windowSeed =
                mixBits(seed + static_cast<std::uint32_t>(building.left * 7919 + 17));
            const double lit = random01(windowSeed, index * 3);
            const double onAt = random01(windowSeed, index * 3 + 1) * 10 - 3;  // some before the movie starts
            const double tone = random01(windowSeed, index * 3 + 2);
            ++index;
            if (lit < empty) {
                continue;
            }
            const double on = smoothstep(onAt, onAt + 0.25, seconds);
            const Rgb warm = tone < 0.8 ? mix(hex(0xFFC978), hex(0xFFE7B5), tone / 0.8) : hex(0xBFD6FF);
            canvas.rect(x, y, x + size, y + size * 3 / 2, warm, on * brightness);
        }
    }
}

void paintCity(Canvas& canvas, double seconds) {
    const double p = seconds / kSeconds;
    const std::array<Stop, 5> dusk{{{0.0, hex(0x0F1434)},
                                    {0.35, hex(0x29275E)},
                                    {0.62, hex(0x5E3A70)},
                                    {0.82, hex(0xB8606A)},
                                    {1.0, hex(0xE98E62)}}};
    // The sky itself holds still: darkening all of it frame by frame would cost more than the
    // rest of the movie together; the stars and windows tell the fall of night.
    canvas.fillRows(0, kHeight, [&](double y) { return gradient(dusk, y / (0.86 * kHeight)); });

    // Stars come out as the sky darkens.
    Random stars(51);
    for (int i = 0; i < 170; ++i) {
        const double x = stars.between(0, kWidth);
        const double y = std::pow(stars.next(), 1.6) * 0.55 * kHeight;
        const double size = stars.between(0.5, 1.2);
        const double rate = stars.between(0.5, 1.6);
        const double phase = stars.between(0, 2 * kPi);
        const double base = stars.between(0.25, 0.9) * (1 - y / (0.6 * kHeight));
        const double twinkle = 0.6 + 0.4 * std::sin(2 * kPi * rate * seconds + phase);
        canvas.glow(x, y, size, scaled(hex(0xE8EEFF), base * twinkle * (0.55 + 0.45 * p)));
    }

    // A crescent moon.
    const double moonX = 0.83 * kWidth;
    const double moonY = 0.16 * kHeight;
    canvas.glow(moonX, moonY, 40, scaled(hex(0xF5E6C0), 0.12));
    canvas.crescent(moonX, moonY, 21, 9, -6, hex(0xF7EBCB));

    // A plane high up, its lights blinking.
    const double planeX = 0.1 * kWidth + 70 * seconds;
    const double planeY = 0.24 * kHeight - 8 * seconds;
    const double blink = std::fmod(seconds, 1.0) < 0.12 ? 1.0 : 0.0;
    canvas.glow(planeX, planeY, 1.1, scaled(hex(0xFFFFFF), 0.9));
    canvas.glow(planeX - 6, planeY + 1, 1.6, scaled(hex(0xFF4040), 1.2 * blink));

    // A warm haze where the sun went down, behind the towers.
    canvas.glow(0.35 * kWidth, 0.92 * kHeight, 260, scaled(hex(0xE07A5A), 0.12));

    for (const Building& building : skyline(61, 0.28, 0.52, 50, 120)) {
        canvas.rect(building.left, building.top, building.right, kHeight, hex(0x3A3564), 1.0);
        paintWindows(canvas, building, 62, seconds, 3, 0.85, 0.45);
    }
    for (const Building& building : skyline(71, 0.16, 0.44, 60, 140)) {
        const int middle = (building.left + building.right) / 2;
        if (building.spire) {
            const int spireTop = building.top - 60;
            canvas.rect(middle - 1, spireTop, middle + 1, building.top, hex(0x16172C), 1.0);
            const double light = 0.5 + 0.5 * std::sin(2 * kPi * 0.8 * seconds + building.left);
            canvas.glow(middle, spireTop, 1.8, scaled(hex(0xFF5A4A), 1.4 * light));
        }
        canvas.rect(building.left, building.top, building.right, kHeight, hex(0x16172C), 1.0);
        canvas.rect(building.left, building.top, building.right, building.top + 2, hex(0x3E3A62), 1.0);
        paintWindows(canvas, building, 72, seconds, 5, 0.5, 0.95);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing.

using Painter = void (*)(Canvas&, double);

struct Movie {
    const char* fileName;
    Painter paint;
};

constexpr std::array<Movie, 3> kMovies{
    {{"intro0.mp4", paintDawn}, {"intro1.mp4", paintLake}, {"intro2.mp4", paintCity}}};

int fail(const std::string& what) {
    std::fprintf(stderr, "korvane_make_intro_movies: %s\n", what.c_str());
    return 1;
}

Status encodeFrames(quicktime::MovieWriter& writer, media_detail::VideoEncoder& encoder,
                    quicktime::TrackId track, Painter paint) {
    auto picture = PixelBuffer::create(kWidth, kHeight, PixelFormat::BGRA32);
    if (!picture) {
        return picture.error();
    }
    Canvas canvas;
    std::vector<media_detail::EncodedPacket> packets;
    for (int n = 0; n < kFrames; ++n) {
        const std::int64_t ticks = n * kFrameTicks;
        paint(canvas, static_cast<double>(ticks) / kTimescale);
        canvas.copyTo(**picture);
        if (Status encoded = encoder.encode(**picture, Time::make(ticks, kTimescale), packets); !encoded) {
            return encoded;
        }
        if (Status appended = tools::appendPackets(writer, track, packets); !appended) {
            return appended;
        }
        packets.clear();
    }
    if (Status flushed = encoder.flush(packets); !flushed) {
        return flushed;
    }
    return tools::appendPackets(writer, track, packets);
}

Status writeMovie(const std::string& path, Painter paint, const quicktime::MovieWriter::Options& options) {
    auto writer = quicktime::MovieWriter::create(path, quicktime::MovieFileType::MPEG4, options);
    if (!writer) {
        return writer.error();
    }
    auto encoder =
        media_detail::VideoEncoder::open(media_detail::VideoCodecKind::H264, kWidth, kHeight, kTimescale);
    if (!encoder) {
        return encoder.error();
    }
    quicktime::VideoTrackSettings video;
    video.codec = quicktime::VideoCodec::H264;
    video.decoderConfiguration = (*encoder)->decoderConfiguration();
    video.width = (*encoder)->codedWidth();
    video.height = (*encoder)->codedHeight();
    video.timescale = (*encoder)->timescale();
    auto track = (*writer)->addVideoTrack(video);
    if (!track) {
        return track.error();
    }
    if (Status written = encodeFrames(**writer, **encoder, *track, paint); !written) {
        return written;
    }
    return (*writer)->finish();
}

int writeMovies(const std::string& folder) {
    auto options = tools::writerOptionsFromEnvironment();
    if (!options) {
        return fail(options.error().localizedDescription());
    }
    for (const Movie& movie : kMovies) {
        const std::string path = folder + "/" + movie.fileName;
        if (Status written = writeMovie(path, movie.paint, *options); !written) {
            return fail(path + ": " + written.error().localizedDescription());
        }
    }
    return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korvane_make_intro_movies OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    return korvane::writeMovies(argv[1]);
}
