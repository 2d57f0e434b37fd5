/*
 * Scales a named image into the widget's bounds and keeps the scaled pixmap between paints. The
 * setters record a value and schedule a repaint; painting works out the target rectangle and
 * renders the pixmap again when its size or pixel ratio no longer matches.
 */
#include "platform/ui/ImageView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace korvane {

QRectF aspectRect(QSizeF content, const QRectF& bounds, ViewContentMode mode) {
    if (content.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    const qreal widthRatio = bounds.width() / content.width();
    const qreal heightRatio = bounds.height() / content.height();
    // For 400x200 content in 100x100 bounds the ratios are 0.25 and 0.5: fit takes 0.25 and draws
    // 100x50, fill takes 0.5 and draws 200x100, wider than the bounds.
    const qreal scale = mode == ViewContentMode::scaleAspectFit ? std::min(widthRatio, heightRatio)
                                                                : std::max(widthRatio, heightRatio);
    const QSizeF drawn = content * scale;
    return {bounds.center().x() - drawn.width() / 2, bounds.center().y() - drawn.height() / 2, drawn.width(),
            drawn.height()};
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImage(std::optional<NamedImage> image) {
    m_image = std::move(image);
    // Painting checks the cache by size and pixel ratio alone, so another image drawn at the same
    // size would still show the old pixels without this.
    m_cache = QPixmap();
    updateGeometry();
    update();
}

void ImageView::setContentMode(ViewContentMode mode) {
    m_mode = mode;
    m_cache = QPixmap();
    update();
}

void ImageView::setCornerRadius(qreal radius) {
    m_cornerRadius = radius;
    update();
}

QSize ImageView::sizeHint() const {
    return m_image ? m_image->size() : QSize(0, 0);
}

void ImageView::paintEvent(QPaintEvent* /*event*/) {
    if (!m_image) {
        return;
    }
    const QRectF target = aspectRect(m_image->size(), rect(), m_mode);
    const QSize size = target.size().toSize();
    const qreal ratio = devicePixelRatioF();
    if (m_cache.isNull() || m_cache.deviceIndependentSize().toSize() != size ||
        m_cache.devicePixelRatio() != ratio) {
        m_cache = m_image->pixmap(size, ratio);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_cornerRadius > 0) {
        QPainterPath clip;
        // A filled image reaches beyond the widget, so the intersection puts the rounding on the
        // visible corners.
        clip.addRoundedRect(QRectF(rect()).intersected(target), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(clip);
    }
    painter.drawPixmap(target.topLeft(), m_cache);
}

}  // namespace korvane
