// Images by name from the application's resources: "name.svg", else "name@2x.png" or "name.png".
// SVGs are drawn at the screen's pixel density, so nothing is blurry on HiDPI screens; template
// images (the bar's icons) are drawn in one colour taken from the palette. platform/ui; main thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <memory>
#include <optional>
#include <string>

class QSvgRenderer;

namespace korvane {

class NamedImage {
public:
    // The image `name` among the resources; nothing when no file of that name exists or it does
    // not decode.
    static std::optional<NamedImage> named(const std::string& name);

    const std::string& name() const { return m_name; }
    // The size it is drawn at by default, in device-independent pixels.
    QSize size() const;
    // Drawn to fill `size` (device-independent pixels) at `devicePixelRatio`.
    QPixmap pixmap(QSize size, qreal devicePixelRatio) const;
    // The same in one colour, keeping the drawing's alpha (template images).
    QPixmap tinted(QSize size, qreal devicePixelRatio, const QColor& colour) const;

private:
    NamedImage(std::string name, std::shared_ptr<QSvgRenderer> svg, QImage bitmap, qreal bitmapScale);

    std::string m_name;
    std::shared_ptr<QSvgRenderer> m_svg;
    QImage m_bitmap;
    qreal m_bitmapScale = 1;
};

}  // namespace korvane
