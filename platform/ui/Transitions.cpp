/*
 * Moves pictures over live widgets: an overlay child covers its host, an animation from 0 to 1
 * repaints it, and at the end it deletes itself. A dissolve grabs the view, runs the change and
 * fades the old picture away above the result; a slide moves two given pictures across the area.
 * With animations off or nothing visible to animate, both go straight to the callback.
 */
#include "platform/ui/Transitions.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

namespace korvane {

namespace Transitions {

namespace {

bool g_animationsEnabled = true;

// Paints a picture of the past over a view while an animation runs, then goes away.
class Overlay : public QWidget {
public:
    explicit Overlay(QWidget* host, std::function<void(QPainter&, qreal)> paint)
        : QWidget(host), m_paint(std::move(paint)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(host->rect());
        raise();
        show();
    }
    void setProgress(qreal progress) {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        m_paint(painter, m_progress);
    }

private:
    std::function<void(QPainter&, qreal)> m_paint;
    qreal m_progress = 0;
};

// The animation is a child of the overlay, so if the host is destroyed midway both go with it and
// `done` does not run.
void animate(Overlay* overlay, std::chrono::milliseconds duration, std::function<void()> done) {
    auto* animation = new QVariantAnimation(overlay);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, overlay,
                     [overlay](const QVariant& value) { overlay->setProgress(value.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, overlay, [overlay, done = std::move(done)] {
        // Deletion waits for the event loop, because this runs inside a signal of the overlay's
        // own child.
        overlay->deleteLater();
        if (done) {
            done();
        }
    });
    animation->start();
}

}  // namespace

void setAnimationsEnabled(bool enabled) {
    g_animationsEnabled = enabled;
}

bool animationsEnabled() {
    return g_animationsEnabled;
}

void crossDissolve(QWidget* view, std::chrono::milliseconds duration, const std::function<void()>& change) {
    if (!g_animationsEnabled || !view || !view->isVisible() || view->size().isEmpty()) {
        change();
        return;
    }
    // In the parent, the overlay is no part of the view and stays out of a later grab of it.
    QWidget* host = view->parentWidget() ? view->parentWidget() : view;
    const QPixmap before = view->grab();
    const QPoint at = view->mapTo(host, QPoint(0, 0));
    change();
    auto* overlay = new Overlay(host, [before, at](QPainter& painter, qreal progress) {
        painter.setOpacity(1.0 - progress);
        painter.drawPixmap(at, before);
    });
    animate(overlay, duration, nullptr);
}

void slide(QWidget* area, const QPixmap& from, const QPixmap& to, bool forward, std::function<void()> done) {
    if (!g_animationsEnabled || !area || !area->isVisible()) {
        if (done) {
            done();
        }
        return;
    }
    const int width = area->width();
    auto* overlay = new Overlay(area, [from, to, forward, width](QPainter& painter, qreal progress) {
        // Halfway at width 300, shift is 150. Forward, the old picture is at -50 and the new one
        // at 150; backward, the new one is at -50 and the old one at 150.
        const int shift = static_cast<int>(progress * width);
        if (forward) {
            painter.drawPixmap(-shift / 3, 0, from);  // the old screen falls back a little
            painter.drawPixmap(width - shift, 0, to);
        } else {
            painter.drawPixmap(shift / 3 - width / 3, 0, to);
            painter.drawPixmap(shift, 0, from);
        }
    });
    overlay->setAutoFillBackground(true);
    animate(overlay, kSlide, std::move(done));
}

}  // namespace Transitions

}  // namespace korvane
