/*
 * An on/off switch drawn by hand over a checkable QAbstractButton, which holds the state and
 * handles clicks and the Space key. paintEvent derives the track, knob and focus ring from the
 * widget's size and the palette.
 */
#include "platform/ui/Switch.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionFocusRect>

namespace korvane {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Switch::setOn(bool on, bool /*animated*/) {
    // Signals are blocked so that setting the state from code does not reach listeners as a user's
    // toggle would.
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

QSize Switch::sizeHint() const {
    return {52, 32};
}

void Switch::keyPressEvent(QKeyEvent* event) {
    // The base class does not click on Enter, so it is added here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void Switch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(3, 5, -3, -5);
    const qreal radius = track.height() / 2;
    const QPalette& colours = palette();
    QColor trackColour = isChecked() ? colours.color(QPalette::Highlight) : colours.color(QPalette::Mid);
    if (!isEnabled()) {
        trackColour.setAlphaF(0.4F);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, radius, radius);

    const qreal knobSize = track.height() - 4;
    // At the 52 by 32 size hint the track is 46 by 22 and the knob 18 wide; its left edge moves
    // from 5 when off to 29 when on.
    const qreal knobX = isChecked() ? track.right() - knobSize - 2 : track.left() + 2;
    painter.setBrush(colours.color(QPalette::Base));
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knobSize, knobSize));

    if (hasFocus()) {
        QPen ring(colours.color(QPalette::Highlight), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 3, -1, -3), radius + 2, radius + 2);
    }
}

}  // namespace korvane
