// Video compositions: which transform a layer instruction gives at a time, and where the layer
// renderer puts source pixels for translations, quarter turns, half turns and cover-scaling, in
// packed and in planar pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/VideoComposition.h"

namespace korvane {
namespace {

struct Bgra {
    int b = 0, g = 0, r = 0, a = 0;
    bool operator==(const Bgra&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgra& p) {
    return out << "(b " << p.b << ", g " << p.g << ", r " << p.r << ", a " << p.a << ")";
}

PixelBufferPtr makeBuffer(int width, int height, PixelFormat format = PixelFormat::BGRA32) {
    auto buffer = PixelBuffer::create(width, height, format);
    EXPECT_TRUE(buffer.ok());
    return buffer.value();
}

Bgra pixel(const PixelBuffer& buffer, int x, int y) {
    const std::uint8_t* p = buffer.row(y) + static_cast<std::size_t>(x) * 4;
    if (buffer.pixelFormat() == PixelFormat::ARGB32) {
        return {p[3], p[2], p[1], p[0]};
    }
    return {p[0], p[1], p[2], p[3]};
}

void setPixel(PixelBuffer& buffer, int x, int y, const Bgra& colour) {
    std::uint8_t* p = buffer.row(y) + static_cast<std::size_t>(x) * 4;
    const int bytes[4] = {colour.b, colour.g, colour.r, colour.a};
    for (int k = 0; k < 4; ++k) {
        const int index = buffer.pixelFormat() == PixelFormat::ARGB32 ? 3 - k : k;
        p[index] = static_cast<std::uint8_t>(bytes[k]);
    }
}

const Bgra kRed{0, 0, 255, 255};
const Bgra kGreen{0, 255, 0, 255};
const Bgra kBlue{255, 0, 0, 255};
const Bgra kWhite{255, 255, 255, 255};
const Bgra kBlack{0, 0, 0, 255};

// Top-left red, top-right green, bottom-left blue, bottom-right white.
PixelBufferPtr quadrants(int width, int height) {
    auto buffer = makeBuffer(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            setPixel(*buffer, x, y, bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed));
        }
    }
    return buffer;
}

// Every pixel tells where it comes from: blue and green hold x and y modulo 256, red their high bits.
Bgra positionColour(int x, int y) {
    return {x & 255, y & 255, (x >> 8) | ((y >> 8) << 4), 255};
}

PixelBufferPtr positionCoded(int width, int height) {
    auto buffer = makeBuffer(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            setPixel(*buffer, x, y, positionColour(x, y));
        }
    }
    return buffer;
}

TEST(LayerInstruction, GivesTheLatestTransformAtOrBeforeATime) {
    auto instruction =
        MutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(2);
    EXPECT_EQ(instruction->trackID(), 2);
    const auto first = AffineTransform::makeTranslation(10, 0);
    const auto second = AffineTransform::makeScale(2, 2);
    const auto replaced = AffineTransform::makeTranslation(0, 7);
    instruction->setTransform(second, Time::make(2, 1));
    instruction->setTransform(first, Time::make(30, 30));  // inserted before, in time order
    instruction->setTransform(replaced, Time::make(1200, 600));

    struct Case {
        Time time;
        AffineTransform expected;
    };
    const std::vector<Case> cases = {
        {Time::make(-1, 1), AffineTransform::identity()},
        {Time::make(599, 600), AffineTransform::identity()},
        {Time::make(1, 1), first},
        {Time::make(3, 2), first},
        {Time::make(2, 1), replaced},
        {Time::make(100, 1), replaced},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(instruction->transformAtTime(c.time), c.expected) << c.time.description();
    }
}

TEST(LayerInstruction, IsIdentityWithoutTransforms) {
    auto instruction =
        MutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(1);
    EXPECT_TRUE(instruction->transformAtTime(Time::zero()).isIdentity());
}

// The same turns the geometry operations build: a rotation applied first, then a translation.
AffineTransform turn(double angle, double tx, double ty) {
    return AffineTransform::makeTranslation(tx, ty).rotated(angle);
}

TEST(RenderLayer, QuarterTurnMovesEveryPixelWhereTheArithmeticSays) {
    // (x, y) lands at (1080 − y, x): the source pixel whose top-left corner is (x, y) covers the
    // destination pixel (1079 − y, x). A thousandth of a pixel off the grid the picture is drawn
    // by blending instead of moving pixels, and must come out the same.
    const auto source = positionCoded(1920, 1080);
    for (const double offset : {0.0, 0.001}) {
        auto destination = makeBuffer(1080, 1920);
        renderVideoCompositionLayer(*source, turn(std::numbers::pi / 2, 1080 + offset, offset), *destination);
        int wrong = 0;
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1920; ++x) {
                wrong += pixel(*destination, 1079 - y, x) == positionColour(x, y) ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << "offset " << offset;
    }
}

TEST(RenderLayer, QuadrantsLandWhereTheTransformPutsThem) {
    struct Case {
        std::string name;
        AffineTransform transform;
        int outWidth, outHeight;
        // Colours at the centres of the destination's top-left, top-right, bottom-left and
        // bottom-right quadrants.
        Bgra topLeft, topRight, bottomLeft, bottomRight;
    };
    const double pi = std::numbers::pi;
    const std::vector<Case> cases = {
        {"identity", AffineTransform::identity(), 1920, 1080, kRed, kGreen, kBlue, kWhite},
        {"quarter turn", turn(pi / 2, 1080, 0), 1080, 1920, kBlue, kRed, kWhite, kGreen},
        {"quarter turn back", turn(-pi / 2, 0, 1920), 1080, 1920, kGreen, kWhite, kRed, kBlue},
        {"half turn", turn(pi, 1920, 1080), 1920, 1080, kWhite, kBlue, kGreen, kRed},
        // Off the pixel grid, so drawn by blending rather than by moving whole pixels.
        {"quarter turn, shifted", turn(pi / 2, 1080.25, 0.5), 1080, 1920, kBlue, kRed, kWhite, kGreen},
        {"half turn, shifted", turn(pi, 1919.5, 1080.25), 1920, 1080, kWhite, kBlue, kGreen, kRed},
        // Cover-scaling into portrait keeps the middle: the left half of the frame shows the
        // source's left-centre, the right half its right-centre.
        {"cover scale",
         AffineTransform::makeScale(1920.0 / 1080, 1920.0 / 1080)
             .concat(AffineTransform::makeTranslation(-1166.67, 0)),
         1080, 1920, kRed, kGreen, kBlue, kWhite},
    };
    const auto source = quadrants(1920, 1080);
    for (const auto& c : cases) {
        auto destination = makeBuffer(c.outWidth, c.outHeight);
        renderVideoCompositionLayer(*source, c.transform, *destination);
        const int qx = c.outWidth / 4;
        const int qy = c.outHeight / 4;
        EXPECT_EQ(pixel(*destination, qx, qy), c.topLeft) << c.name;
        EXPECT_EQ(pixel(*destination, 3 * qx, qy), c.topRight) << c.name;
        EXPECT_EQ(pixel(*destination, qx, 3 * qy), c.bottomLeft) << c.name;
        EXPECT_EQ(pixel(*destination, 3 * qx, 3 * qy), c.bottomRight) << c.name;
    }
}

// A horizontal ramp: bilinear sampling reproduces a linear function, so every output pixel can
// be predicted from the source position its centre maps to.
PixelBufferPtr ramp(int width, int height) {
    auto buffer = makeBuffer(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int value = x * 255 / (width - 1);
            setPixel(*buffer, x, y, {value, value, value, 255});
        }
    }
    return buffer;
}

TEST(RenderLayer, CoverScalingShowsTheMiddleOfTheSource) {
    // 1920 × 1080 scaled by 1920/1080 is 3413.3 × 1920; moved left by 1166.67 its middle fills
    // 1080 × 1920, so the frame spans source columns 656.25 to 1263.75.
    const int width = 1920;
    const auto source = ramp(width, 1080);
    auto destination = makeBuffer(1080, 1920);
    const double s = 1920.0 / 1080;
    const auto transform =
        AffineTransform::makeScale(s, s).concat(AffineTransform::makeTranslation(-1166.67, 0));
    renderVideoCompositionLayer(*source, transform, *destination);
    for (int x : {0, 1, 270, 539, 540, 810, 1078, 1079}) {
        const double sourceX = (x + 0.5 + 1166.67) / s - 0.5;  // in pixel-centre units
        const double expected = sourceX * 255 / (width - 1);
        for (int y : {0, 960, 1919}) {
            EXPECT_NEAR(pixel(*destination, x, y).g, expected, 1.01) << x << ", " << y;
        }
    }
}

TEST(RenderLayer, BlackWhereNoSourcePixelLands) {
    // Half size in the middle of a frame of the source's size: a quarter of the width and height
    // stays black around it.
    const auto source = quadrants(64, 48);
    auto destination = makeBuffer(64, 48);
    setPixel(*destination, 0, 0, kWhite);  // whatever was there before is drawn over
    const auto transform =
        AffineTransform::makeScale(0.5, 0.5).concat(AffineTransform::makeTranslation(16, 12));
    renderVideoCompositionLayer(*source, transform, *destination);
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{0, 0}, {15, 20}, {48, 20}, {30, 11}, {30, 36}, {63, 47}}) {
        EXPECT_EQ(pixel(*destination, x, y), kBlack) << x << ", " << y;
    }
    EXPECT_EQ(pixel(*destination, 20, 16), kRed);
    EXPECT_EQ(pixel(*destination, 44, 32), kWhite);
}

TEST(RenderLayer, FractionalShiftBlendsNeighbours) {
    auto source = makeBuffer(4, 1);
    const int values[4] = {40, 100, 200, 240};
    for (int x = 0; x < 4; ++x) {
        setPixel(*source, x, 0, {values[x], values[x], values[x], 255});
    }
    auto destination = makeBuffer(5, 1);
    renderVideoCompositionLayer(*source, AffineTransform::makeTranslation(0.25, 0), *destination);
    // Column X's centre comes from source position X + 0.25, a quarter of the way from pixel
    // X − 1's centre to pixel X's; column 0 holds the edge pixel, column 4 lies past the source.
    EXPECT_EQ(pixel(*destination, 0, 0).g, 40);
    EXPECT_EQ(pixel(*destination, 1, 0).g, 85);
    EXPECT_EQ(pixel(*destination, 2, 0).g, 175);
    EXPECT_EQ(pixel(*destination, 3, 0).g, 230);
    EXPECT_EQ(pixel(*destination, 4, 0), kBlack);
}

TEST(RenderLayer, ConvertsBetweenLayouts) {
    auto source = makeBuffer(8, 8, PixelFormat::ARGB32);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            setPixel(*source, x, y, {10, 20, 30, 255});
        }
    }
    // Whole-pixel moves and blended ones.
    for (const auto& transform : {AffineTransform::identity(), AffineTransform::makeScale(1.1, 1)}) {
        auto destination = makeBuffer(10, 8, PixelFormat::BGRA32);
        renderVideoCompositionLayer(*source, transform, *destination);
        EXPECT_EQ(pixel(*destination, 3, 3), (Bgra{10, 20, 30, 255})) << transform.description();
        EXPECT_EQ(pixel(*destination, 9, 3), kBlack) << transform.description();

        auto argbOut = makeBuffer(10, 8, PixelFormat::ARGB32);
        renderVideoCompositionLayer(*destination, transform, *argbOut);
        EXPECT_EQ(pixel(*argbOut, 3, 3), (Bgra{10, 20, 30, 255})) << transform.description();
        EXPECT_EQ(argbOut->row(0)[9 * 4], 255) << transform.description();  // opaque black, alpha first
    }
}

TEST(RenderLayer, TransformsThatCannotBeInvertedDrawBlack) {
    const auto source = quadrants(16, 16);
    const double nan = std::nan("");
    for (const auto& transform : {AffineTransform::makeScale(0, 1), AffineTransform{1, 0, 0, 1, nan, 0},
                                  AffineTransform::makeScale(1e-300, 1e-300)}) {
        auto destination = makeBuffer(16, 16);
        setPixel(*destination, 8, 8, kWhite);
        renderVideoCompositionLayer(*source, transform, *destination);
        EXPECT_EQ(pixel(*destination, 8, 8), kBlack) << transform.description();
        EXPECT_EQ(pixel(*destination, 0, 0), kBlack) << transform.description();
    }
}

TEST(RenderLayer, OnePixelSourcesFillWhatTheyCover) {
    auto source = makeBuffer(1, 1);
    setPixel(*source, 0, 0, kGreen);
    auto destination = makeBuffer(4, 4);
    renderVideoCompositionLayer(*source, AffineTransform::makeScale(2, 2), *destination);
    EXPECT_EQ(pixel(*destination, 0, 0), kGreen);
    EXPECT_EQ(pixel(*destination, 1, 1), kGreen);
    EXPECT_EQ(pixel(*destination, 2, 1), kBlack);
    EXPECT_EQ(pixel(*destination, 3, 3), kBlack);
}

// The renderer against bilinear sampling worked in floating point: each destination pixel centre
// maps back into the source; outside it is black, inside the four nearest pixel centres blend
// (clamped at the edges). Scalings, mirrors and stretches take the renderer's row-sharing path;
// the turned case its general one. The renderer's weights are 1/256 steps rounded twice.
struct ReferenceCase {
    const char* name;
    AffineTransform transform;
    PixelFormat sourceFormat;
};

class RenderLayerReference : public ::testing::TestWithParam<ReferenceCase> {};

// One channel bilinear at source position `at` (pixel-space units) over a width × height grid whose
// values `sample(x, y)` gives; nothing where `at` is outside the grid.
template <typename Sample>
std::optional<int> referenceSample(const Sample& sample, int width, int height, const Point& at) {
    if (!(at.x >= 0 && at.x <= width && at.y >= 0 && at.y <= height)) {
        return std::nullopt;
    }
    const auto split = [](double position, int size, int& cell, double& fraction) {
        position = std::clamp(position - 0.5, 0.0, static_cast<double>(size - 1));
        cell = std::min(static_cast<int>(position), std::max(size - 2, 0));
        fraction = position - cell;
    };
    int cx = 0, cy = 0;
    double fx = 0, fy = 0;
    split(at.x, width, cx, fx);
    split(at.y, height, cy, fy);
    const int nx = std::min(cx + 1, width - 1);
    const int ny = std::min(cy + 1, height - 1);
    const double top = sample(cx, cy) * (1 - fx) + sample(nx, cy) * fx;
    const double bottom = sample(cx, ny) * (1 - fx) + sample(nx, ny) * fx;
    return static_cast<int>(std::lround(top * (1 - fy) + bottom * fy));
}

Bgra referencePixel(const PixelBuffer& source, const AffineTransform& inverse, int x, int y) {
    const Point at = inverse.apply(Point{x + 0.5, y + 0.5});
    const auto channel = [&](int Bgra::*member) {
        const auto sample = [&](int sx, int sy) { return pixel(source, sx, sy).*member; };
        return referenceSample(sample, source.width(), source.height(), at);
    };
    const auto b = channel(&Bgra::b);
    if (!b) {
        return kBlack;
    }
    return {*b, *channel(&Bgra::g), *channel(&Bgra::r), *channel(&Bgra::a)};
}

TEST_P(RenderLayerReference, MatchesBilinearWorkedInFloatingPoint) {
    const ReferenceCase& param = GetParam();
    auto source = makeBuffer(37, 23, param.sourceFormat);
    std::uint32_t state = 12345;
    for (int y = 0; y < source->height(); ++y) {
        for (int x = 0; x < source->width(); ++x) {
            state = state * 1664525u + 1013904223u;
            setPixel(*source, x, y,
                     {int(state >> 24), int((state >> 16) & 255), int((state >> 8) & 255), 255});
        }
    }
    auto destination = makeBuffer(300, 40);  // wider than one chunk of columns
    renderVideoCompositionLayer(*source, param.transform, *destination);
    const AffineTransform inverse = param.transform.inverted();
    int drawn = 0;
    for (int y = 0; y < destination->height(); ++y) {
        for (int x = 0; x < destination->width(); ++x) {
            const Bgra expected = referencePixel(*source, inverse, x, y);
            const Bgra actual = pixel(*destination, x, y);
            drawn += expected == kBlack ? 0 : 1;
            ASSERT_NEAR(actual.b, expected.b, 2) << x << ", " << y;
            ASSERT_NEAR(actual.g, expected.g, 2) << x << ", " << y;
            ASSERT_NEAR(actual.r, expected.r, 2) << x << ", " << y;
            ASSERT_EQ(actual.a, expected.a) << x << ", " << y;
        }
    }
    EXPECT_GT(drawn, 200) << "the case must draw part of the source";
}

// Bicubic (Keys, a = −0.5) at source position `at` over a width × height grid, separable, the
// kernel widened by `reduction` on an axis where a destination pixel spans more than one source
// pixel, weights normalised, samples beyond the edges clamped onto them; nothing outside the grid.
template <typename Sample>
std::optional<int> referenceBicubic(const Sample& sample, int width, int height, const Point& at,
                                    Point reduction) {
    if (!(at.x >= 0 && at.x <= width && at.y >= 0 && at.y <= height)) {
        return std::nullopt;
    }
    const auto kernel = [](double t) {
        t = std::abs(t);
        return t < 1 ? 1.5 * t * t * t - 2.5 * t * t + 1
                     : (t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0);
    };
    const double wx = std::clamp(reduction.x, 1.0, double(width));
    const double wy = std::clamp(reduction.y, 1.0, double(height));
    double sum = 0;
    double weights = 0;
    for (int j = int(std::floor(at.y - 2 * wy)) - 1; j <= int(std::ceil(at.y + 2 * wy)) + 1; ++j) {
        for (int i = int(std::floor(at.x - 2 * wx)) - 1; i <= int(std::ceil(at.x + 2 * wx)) + 1; ++i) {
            const double w = kernel((i + 0.5 - at.x) / wx) * kernel((j + 0.5 - at.y) / wy);
            sum += w * sample(std::clamp(i, 0, width - 1), std::clamp(j, 0, height - 1));
            weights += w;
        }
    }
    return std::clamp(static_cast<int>(std::lround(sum / weights)), 0, 255);
}

// Planar pictures are drawn plane by plane on limited-range black: luma like one channel of a
// packed picture, and each chroma sample from the source chroma under the point its 2 × 2 luma
// samples are centred on. A scaling is filtered bicubic, as a video scaler does; turns are
// bilinear as for packed pictures.
TEST_P(RenderLayerReference, DrawsPlanarPicturesPlaneByPlane) {
    const AffineTransform& transform = GetParam().transform;
    auto source = makeBuffer(37, 23, PixelFormat::YUV420Planar);
    std::uint32_t state = 54321;
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < source->heightOfPlane(plane); ++y) {
            for (int x = 0; x < source->widthOfPlane(plane); ++x) {
                state = state * 1664525u + 1013904223u;
                source->rowOfPlane(plane, y)[x] = static_cast<std::uint8_t>(state >> 24);
            }
        }
    }
    auto destination = makeBuffer(300, 40, PixelFormat::YUV420Planar);
    renderVideoCompositionLayer(*source, transform, *destination);
    const AffineTransform inverse = transform.inverted();
    const bool scaling = transform.b == 0 && transform.c == 0;
    const Point reduction{std::abs(inverse.a), std::abs(inverse.d)};
    const int black[3] = {16, 128, 128};
    for (int plane = 0; plane < 3; ++plane) {
        const double scale = plane == 0 ? 1 : 2;
        const auto sample = [&](int sx, int sy) { return int{source->rowOfPlane(plane, sy)[sx]}; };
        int drawn = 0;
        for (int y = 0; y < destination->heightOfPlane(plane); ++y) {
            for (int x = 0; x < destination->widthOfPlane(plane); ++x) {
                const Point inLuma = inverse.apply(Point{(x + 0.5) * scale, (y + 0.5) * scale});
                const Point at{inLuma.x / scale, inLuma.y / scale};
                const int width = source->widthOfPlane(plane);
                const int height = source->heightOfPlane(plane);
                // A sample centred exactly on the source's edge may fall either way.
                const auto onEdge = [](double position, int size) {
                    return std::abs(position) < 1e-9 || std::abs(position - size) < 1e-9;
                };
                if (onEdge(at.x, width) || onEdge(at.y, height)) {
                    continue;
                }
                const auto expected = scaling ? referenceBicubic(sample, width, height, at, reduction)
                                              : referenceSample(sample, width, height, at);
                drawn += expected ? 1 : 0;
                ASSERT_NEAR(destination->rowOfPlane(plane, y)[x], expected.value_or(black[plane]), 2)
                    << "plane " << plane << " at " << x << ", " << y;
            }
        }
        EXPECT_GT(drawn, 50) << "plane " << plane << " must show part of the source";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, RenderLayerReference,
    ::testing::Values(
        ReferenceCase{
            "Enlarged",
            AffineTransform::makeScale(7.3, 1.7).concat(AffineTransform::makeTranslation(-5.3, -2.1)),
            PixelFormat::BGRA32},
        ReferenceCase{"Reduced",
                      AffineTransform::makeScale(0.6, 0.45).concat(AffineTransform::makeTranslation(3, 4)),
                      PixelFormat::BGRA32},
        ReferenceCase{
            "MirroredAcross",
            AffineTransform::makeScale(-6.1, 1.1).concat(AffineTransform::makeTranslation(290, 0.5)),
            PixelFormat::ARGB32},
        ReferenceCase{"MirroredDown",
                      AffineTransform::makeScale(2.2, -1.6).concat(AffineTransform::makeTranslation(7, 39)),
                      PixelFormat::BGRA32},
        ReferenceCase{"QuarterTurned",
                      AffineTransform::makeRotation(std::numbers::pi / 2)
                          .concat(AffineTransform::makeTranslation(23, 2)),
                      PixelFormat::BGRA32},
        ReferenceCase{"Turned",
                      AffineTransform::makeRotation(0.3).concat(AffineTransform::makeScale(3.1, 1.2)),
                      PixelFormat::BGRA32}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace korvane
