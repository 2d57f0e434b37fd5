// Points, sizes, rectangles and affine transforms with the drawing platform's conventions:
// x' = a·x + c·y + tx, y' = b·x + d·y + ty; concatenating t1 with t2 applies t1 first, then t2.
// platform/media (no FFmpeg).
#pragma once

#include <string>

namespace korvane {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    static Rect make(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }
    // min/mid/max read the rectangle with its size made non-negative first.
    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    double width() const;   // |size.width|
    double height() const;  // |size.height|
    Rect standardized() const;
    bool operator==(const Rect&) const = default;
};

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise in a y-up space (clockwise on a y-down picture) by `angle` radians.
    static AffineTransform makeRotation(double angle);

    bool isIdentity() const { return *this == identity(); }
    // The transform that applies this one, then `next`.
    AffineTransform concat(const AffineTransform& next) const;
    // These apply the new operation first, then this transform (the drawing platform's
    // translate/scale/rotate of an existing transform).
    AffineTransform translated(double tx, double ty) const;
    AffineTransform scaled(double sx, double sy) const;
    AffineTransform rotated(double angle) const;
    // The inverse; the transform unchanged when it cannot be inverted.
    AffineTransform inverted() const;
    bool isInvertible() const;

    Point apply(const Point& point) const;
    // Sizes transform without the translation.
    Size apply(const Size& size) const;
    // The bounding box of the four transformed corners.
    Rect apply(const Rect& rect) const;

    bool operator==(const AffineTransform&) const = default;
    std::string description() const;
};

}  // namespace korvane
