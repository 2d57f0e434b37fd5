/*
 * Checks affine transforms on points, sizes and rectangles against results worked by hand. The
 * fill tests send a natural size, a preferred transform and a render size through fillTransform,
 * then compare the scale, the centring step and the finished transform. The remaining tests pin
 * down the order in which chained operations apply, inversion, and rectangles with negative sizes.
 * No state is shared between tests.
 */
#include "platform/media/core/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

constexpr double kPi = 3.141592653589793;

// The tolerance absorbs rounding: the cosine of kPi / 2 comes out near 6e-17 rather than zero, so
// turned points miss whole numbers slightly.
void expectPoint(const Point& actual, double x, double y) {
    EXPECT_NEAR(actual.x, x, 1e-6);
    EXPECT_NEAR(actual.y, y, 1e-6);
}

// The fill-and-centre layer transform: displayed rect through P, moved to the origin, scaled to
// cover the render size, centred.
struct Fill {
    // The scale and the last centring step are kept apart from the full transform so that tests
    // can check each alone.
    double scale;
    AffineTransform centre;
    AffineTransform transform;
};
// The natural width and height must stay non-zero through the preferred transform, since both are
// divisors.
Fill fillTransform(Size natural, AffineTransform preferred, Size render) {
    Rect r = preferred.apply(Rect{{0, 0}, natural});
    double w = std::fabs(r.size.width), h = std::fabs(r.size.height);
    // The larger ratio covers both axes: 1920 × 1080 into 1080 × 1920 gives 0.5625 and 1.7778, and
    // taking 0.5625 would leave bands above and below.
    double s = std::max(render.width / w, render.height / h);
    AffineTransform a = AffineTransform::makeTranslation(-r.minX(), -r.minY());
    AffineTransform b = AffineTransform::makeScale(s, s);
    AffineTransform c =
        AffineTransform::makeTranslation((render.width - w * s) * 0.5, (render.height - h * s) * 0.5);
    // Concat applies its left side first, so the move to the origin must precede the scale, or the
    // offset would be scaled too.
    return {s, c, preferred.concat(a).concat(b).concat(c)};
}

TEST(Geometry, FillLandscapeIntoPortraitCropsTheMiddle) {
    Fill fill = fillTransform({1920, 1080}, AffineTransform::identity(), {1080, 1920});
    EXPECT_NEAR(fill.scale, 1.7778, 1e-4);
    EXPECT_NEAR(fill.centre.tx, -1166.67, 0.01);
    EXPECT_NEAR(fill.centre.ty, 0, 1e-9);
    expectPoint(fill.transform.apply(Point{960, 540}), 540, 960);  // the middle stays in the middle
    Rect scaled = fill.transform.apply(Rect::make(0, 0, 1920, 1080));
    EXPECT_NEAR(scaled.width(), 3413.33, 0.01);
    EXPECT_NEAR(scaled.height(), 1920, 1e-6);
}

TEST(Geometry, FillPortraitRecordingKeepsItsTransform) {
    // Maps (x, y) to (1080 − y, x), a quarter turn already moved back into positive coordinates.
    AffineTransform p{0, 1, -1, 0, 1080, 0};
    Rect displayed = p.apply(Rect::make(0, 0, 1920, 1080));
    EXPECT_EQ(displayed, Rect::make(0, 0, 1080, 1920));
    Fill fill = fillTransform({1920, 1080}, p, {1080, 1920});
    EXPECT_DOUBLE_EQ(fill.scale, 1);
    EXPECT_TRUE(fill.centre.isIdentity());
    EXPECT_EQ(fill.transform, p);
}

TEST(Geometry, FillSquareIntoPortrait) {
    Fill fill = fillTransform({1080, 1080}, AffineTransform::identity(), {1080, 1920});
    EXPECT_NEAR(fill.scale, 1.7778, 1e-4);
    EXPECT_NEAR(fill.centre.tx, -420, 1e-9);
    EXPECT_NEAR(fill.transform.apply(Rect::make(0, 0, 1080, 1080)).width(), 1920, 1e-9);
}

TEST(Geometry, QuarterAndHalfTurns) {
    // Translation first, then the rotation applied before it: a point rotates, then moves.
    AffineTransform quarter = AffineTransform::makeTranslation(1080, 0).rotated(kPi / 2);
    expectPoint(quarter.apply(Point{0, 0}), 1080, 0);
    // (100, 30) turns to (−30, 100), then moves right by 1080.
    expectPoint(quarter.apply(Point{100, 30}), 1080 - 30, 100);
    expectPoint(quarter.apply(Point{1920, 1080}), 0, 1920);

    AffineTransform back = AffineTransform::makeTranslation(0, 1920).rotated(-kPi / 2);
    expectPoint(back.apply(Point{100, 30}), 30, 1920 - 100);

    AffineTransform half = AffineTransform::makeTranslation(1920, 1080).rotated(kPi);
    expectPoint(half.apply(Point{100, 30}), 1820, 1050);
}

TEST(Geometry, ConcatOrderInverseAndSizes) {
    AffineTransform scaleThenMove =
        AffineTransform::makeScale(2, 3).concat(AffineTransform::makeTranslation(10, 20));
    expectPoint(scaleThenMove.apply(Point{1, 1}), 12, 23);
    // Translated puts the move before the existing scale: (1 + 10) × 2 = 22 and (1 + 20) × 3 = 63.
    AffineTransform moveThenScale = AffineTransform::makeScale(2, 3).translated(10, 20);
    expectPoint(moveThenScale.apply(Point{1, 1}), 22, 63);
    EXPECT_EQ(AffineTransform::makeScale(2, 3).scaled(1, -1), AffineTransform::makeScale(2, -3));

    AffineTransform t = AffineTransform::makeTranslation(5, -7).rotated(0.3).scaled(2, 0.5);
    AffineTransform round = t.concat(t.inverted());
    EXPECT_NEAR(round.a, 1, 1e-12);
    EXPECT_NEAR(round.b, 0, 1e-12);
    EXPECT_NEAR(round.tx, 0, 1e-12);
    EXPECT_NEAR(round.ty, 0, 1e-12);
    EXPECT_FALSE(AffineTransform::makeScale(0, 1).isInvertible());

    // Sizes ignore the translation and keep their sign: the width is −1 × 1080.
    Size turned = AffineTransform{0, 1, -1, 0, 1080, 0}.apply(Size{1920, 1080});
    EXPECT_DOUBLE_EQ(turned.width, -1080);
    EXPECT_DOUBLE_EQ(turned.height, 1920);
}

TEST(Geometry, RectEdgesOfNegativeSizes) {
    // A negative size extends back from the origin, so x runs from 10 − 4 = 6 to 10, while width()
    // gives the magnitude.
    Rect r = Rect::make(10, 20, -4, -6);
    EXPECT_DOUBLE_EQ(r.minX(), 6);
    EXPECT_DOUBLE_EQ(r.maxX(), 10);
    EXPECT_DOUBLE_EQ(r.midY(), 17);
    EXPECT_DOUBLE_EQ(r.width(), 4);
}

}  // namespace
}  // namespace korvane
