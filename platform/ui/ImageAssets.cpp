/*
 * Finds a named image among the bundle's resources and draws it at the size and pixel density
 * asked for. An image holds either an SVG renderer or a bitmap with its scale, and m_svg being set
 * decides which one size() and pixmap() use. tinted() draws through pixmap() and then recolours
 * the result.
 */
#include "platform/ui/ImageAssets.h"

#include <QPainter>
#include <QSvgRenderer>

#include "platform/base/Bundle.h"

namespace korvane {

NamedImage::NamedImage(std::string name, std::shared_ptr<QSvgRenderer> svg, QImage bitmap, qreal bitmapScale)
    : m_name(std::move(name)),
      m_svg(std::move(svg)),
      m_bitmap(std::move(bitmap)),
      m_bitmapScale(bitmapScale) {}

std::optional<NamedImage> NamedImage::named(const std::string& name) {
    const Bundle& bundle = Bundle::main();
    if (const auto svgFile = bundle.urlForResource(name, "svg")) {
        auto renderer = std::make_shared<QSvgRenderer>(QString::fromStdString(svgFile->path()));
        // A broken SVG ends the search here: a PNG of the same name is not tried.
        if (!renderer->isValid()) {
            return std::nullopt;
        }
        return NamedImage(name, std::move(renderer), {}, 1);
    }
    // The double-density file is preferred, and its scale of 2 is kept for size().
    for (const auto& [suffix, scale] : {std::pair{"@2x", 2.0}, std::pair{"", 1.0}}) {
        if (const auto pngFile = bundle.urlForResource(name + suffix, "png")) {
            QImage bitmap(QString::fromStdString(pngFile->path()));
            if (bitmap.isNull()) {
                return std::nullopt;
            }
            return NamedImage(name, nullptr, std::move(bitmap), scale);
        }
    }
    return std::nullopt;
}

QSize NamedImage::size() const {
    if (m_svg) {
        return m_svg->defaultSize();
    }
    // A bitmap of 48 by 48 pixels at scale 2 has a size of 24 by 24.
    return (QSizeF(m_bitmap.size()) / m_bitmapScale).toSize();
}

QPixmap NamedImage::pixmap(QSize size, qreal devicePixelRatio) const {
    // A size of 20 by 20 at a ratio of 1.5 needs 30 by 30 pixels.
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    if (pixels.isEmpty()) {
        return {};
    }
    QPixmap result;
    if (m_svg) {
        QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        m_svg->render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        painter.end();
        result = QPixmap::fromImage(canvas);
    } else {
        result = QPixmap::fromImage(m_bitmap.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // Makes the pixmap count as its device-independent size again, which is why tinted() fills a
    // rectangle of size and not of pixels.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap NamedImage::tinted(QSize size, qreal devicePixelRatio, const QColor& colour) const {
    QPixmap result = pixmap(size, devicePixelRatio);
    if (result.isNull()) {
        return result;
    }
    QPainter painter(&result);
    // SourceIn takes the colour from the fill and multiplies its alpha by what is already drawn,
    // so transparent parts stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), colour);
    return result;
}

}  // namespace korvane
