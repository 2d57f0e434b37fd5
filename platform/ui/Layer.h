// The look a phone gives a view through its layer, on a widget: rounded corners and a soft shadow.
// Setting the same values again changes nothing, so screens can set them on every layout pass.
// platform/ui; main thread.
#pragma once

#include <QColor>
#include <QPointF>

class QWidget;

namespace korvane {

struct LayerShadow {
    QColor color;
    QPointF offset;
    qreal radius = 0;
    qreal opacity = 0;
};

namespace Layer {

// Rounds the widget's background (the palette's base colour) or, for an image view, the image.
void setCornerRadius(QWidget* widget, qreal radius);
qreal cornerRadius(const QWidget* widget);
// A drop shadow around the widget; opacity 0 removes it.
void setShadow(QWidget* widget, const LayerShadow& shadow);

// The phone's system grey (the shadows' colour).
QColor systemGray();

}  // namespace Layer

}  // namespace korvane
