/*
 * Does rectangle and affine-transform arithmetic on plain doubles, keeping no state between calls.
 * Rectangle edges are read through a sign-normalised copy, so a negative size covers the same area
 * as its positive form. Transform composition rests on concat, and translated, scaled and rotated
 * put a small new matrix in front of the existing one. Mapping a rectangle goes through its
 * corners.
 */
#include "platform/media/core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvane {

// Flips a negative side by moving the origin to the opposite edge: x 10 with width -4 becomes x 6
// with width 4.
Rect Rect::standardized() const {
    Rect r = *this;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

double Rect::minX() const {
    return standardized().origin.x;
}
double Rect::minY() const {
    return standardized().origin.y;
}
double Rect::maxX() const {
    return minX() + width();
}
double Rect::maxY() const {
    return minY() + height();
}
double Rect::midX() const {
    return minX() + width() / 2;
}
double Rect::midY() const {
    return minY() + height() / 2;
}
double Rect::width() const {
    return std::fabs(size.width);
}
double Rect::height() const {
    return std::fabs(size.height);
}

AffineTransform AffineTransform::makeRotation(double angle) {
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    return {cosine, sine, -sine, cosine, 0, 0};
}

// Row-vector product, so this translation also goes through `next`: a shift by 5 followed by a
// scale of 2 ends with tx 10, the reverse order with tx 5.
AffineTransform AffineTransform::concat(const AffineTransform& next) const {
    return {a * next.a + b * next.c,
            a * next.b + b * next.d,
            c * next.a + d * next.c,
            c * next.b + d * next.d,
            tx * next.a + ty * next.c + next.tx,
            tx * next.b + ty * next.d + next.ty};
}

AffineTransform AffineTransform::translated(double x, double y) const {
    return makeTranslation(x, y).concat(*this);
}
AffineTransform AffineTransform::scaled(double sx, double sy) const {
    return makeScale(sx, sy).concat(*this);
}
AffineTransform AffineTransform::rotated(double angle) const {
    return makeRotation(angle).concat(*this);
}

bool AffineTransform::isInvertible() const {
    const double determinant = a * d - b * c;
    // Only an exactly zero or non-finite determinant is refused.
    return std::isfinite(determinant) && determinant != 0;
}

AffineTransform AffineTransform::inverted() const {
    if (!isInvertible()) {
        return *this;
    }
    const double determinant = a * d - b * c;
    const double ia = d / determinant;
    const double ib = -b / determinant;
    const double ic = -c / determinant;
    const double id = a / determinant;
    // The translation is undone after the linear part: scale 2 with tx 10 inverts to scale 0.5
    // with tx -5, taking 3 to 16 and back to 3.
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Point AffineTransform::apply(const Point& p) const {
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

Size AffineTransform::apply(const Size& s) const {
    return {a * s.width + c * s.height, b * s.width + d * s.height};
}

Rect AffineTransform::apply(const Rect& rect) const {
    const Rect r = rect.standardized();
    // A rotation or shear can make any corner the extreme one, so two opposite corners would not
    // be enough.
    const Point corners[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                              apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const Point& corner : corners) {
        minX = std::min(minX, corner.x);
        maxX = std::max(maxX, corner.x);
        minY = std::min(minY, corner.y);
        maxY = std::max(maxY, corner.y);
    }
    return Rect::make(minX, minY, maxX - minX, maxY - minY);
}

std::string AffineTransform::description() const {
    char text[160];
    std::snprintf(text, sizeof text, "[%g, %g, %g, %g, %g, %g]", a, b, c, d, tx, ty);
    return text;
}

}  // namespace korvane
