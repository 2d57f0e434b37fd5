/*
 * Gives plain widgets rounded corners and a drop shadow through Qt style sheets and graphics
 * effects. The radius is kept as a dynamic property on the widget and the shadow in its installed
 * effect, so each setter compares against the widget itself and returns early when nothing
 * changes.
 */
#include "platform/ui/Layer.h"

#include <QGraphicsDropShadowEffect>
#include <QWidget>

#include "platform/ui/ImageView.h"

namespace korvane {

namespace Layer {

void setCornerRadius(QWidget* widget, qreal radius) {
    // A property that was never set reads as 0, so asking for radius 0 on a fresh widget leaves
    // its style untouched.
    if (!widget || cornerRadius(widget) == radius) {
        return;
    }
    widget->setProperty("cornerRadius", radius);
    if (auto* image = dynamic_cast<ImageView*>(widget)) {
        image->setCornerRadius(radius);
        return;
    }
    // The style sheet selects by object name, which keeps the rule off differently named children,
    // so an unnamed widget needs a name first.
    if (widget->objectName().isEmpty()) {
        widget->setObjectName("layer");
    }
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QString("#%1 { background-color: palette(base); border-radius: %2px; }")
                              .arg(widget->objectName())
                              .arg(radius));
}

qreal cornerRadius(const QWidget* widget) {
    return widget ? widget->property("cornerRadius").toReal() : 0;
}

void setShadow(QWidget* widget, const LayerShadow& shadow) {
    if (!widget) {
        return;
    }
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(widget->graphicsEffect());
    if (shadow.opacity <= 0) {
        if (effect) {
            // The widget owns its effect, and replacing it with null deletes it.
            widget->setGraphicsEffect(nullptr);
        }
        return;
    }
    QColor color = shadow.color;
    // The opacity replaces whatever alpha the shadow's colour had, and the comparison below needs
    // the combined colour.
    color.setAlphaF(static_cast<float>(shadow.opacity));
    if (effect && effect->color() == color && effect->offset() == shadow.offset &&
        effect->blurRadius() == shadow.radius) {
        return;
    }
    if (!effect) {
        effect = new QGraphicsDropShadowEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setColor(color);
    effect->setOffset(shadow.offset);
    effect->setBlurRadius(shadow.radius);
}

QColor systemGray() {
    return {142, 142, 147};
}

}  // namespace Layer

}  // namespace korvane
