/*
 * Keeps a time range in seconds and shows it as two handle widgets over a row of thumbnails. A
 * drag or key press on a handle becomes a time and goes to moveEnd, which rounds and clamps it,
 * places both handles again, repaints and emits the range; setRange and setDuration end with the
 * same steps. xOf and timeAt convert between seconds and pixels over the strip, which is inset so
 * that the handles fit beside it. The duration has to be set before a range or thumbnails, since
 * setting it resets both.
 */
#include "platform/ui/TrimFilmstrip.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/ui/ImageView.h"

namespace korvane {

namespace {

constexpr int kHandleWidth = 16;
constexpr int kStripHeight = 56;
constexpr int kFrameLine = 3;

// Milliseconds are as fine as anybody trims by hand, and they keep repeated 0.1 s steps from
// drifting off the tenths.
double toMilliseconds(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

// One of the two handles: a focusable grip that the filmstrip places at its end of the range.
class TrimHandle : public QWidget {
public:
    // Being a child of the strip, the handle is deleted with it, and its position is in the
    // strip's coordinates.
    TrimHandle(TrimFilmstrip& strip, bool isStart) : QWidget(&strip), m_strip(strip), m_isStart(isStart) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::SizeHorCursor);
        setAccessibleName(isStart ? "Start of selection" : "End of selection");
    }

protected:
    // With Shift held, Left takes a start at 2.5 s to 1.5 s. Keys other than Left and Right go to
    // the base class, which leaves them for the parent.
    void keyPressEvent(QKeyEvent* event) override {
        const double step =
            event->modifiers() & Qt::ShiftModifier ? TrimFilmstrip::kCoarseStep : TrimFilmstrip::kFineStep;
        if (event->key() == Qt::Key_Left) {
            return m_strip.moveEndBy(m_isStart, -step);
        }
        if (event->key() == Qt::Key_Right) {
            return m_strip.moveEndBy(m_isStart, step);
        }
        QWidget::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            return QWidget::mousePressEvent(event);
        }
        setFocus(Qt::MouseFocusReason);
        // Where on the grip it was taken, so the line does not jump to the pointer.
        m_grabOffset = event->position().x() - lineX();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) {
            return;
        }
        // The handle moves under the pointer, so the position is taken in the strip's coordinates.
        // With the handle at 264 and an offset of -6, a pointer at 274 gives an edge at 280, just
        // where it was.
        const double x = mapToParent(event->position()).x() - m_grabOffset;
        m_strip.moveEnd(m_isStart, m_strip.timeAt(x));
    }
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour =
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
        QPainterPath grip;
        const QRectF body(rect());
        grip.addRoundedRect(body, 6, 6);
        painter.fillPath(grip, colour);
        // Two short ridges, the common sign of something to drag sideways.
        painter.setPen(QPen(palette().color(QPalette::HighlightedText), 1.5, Qt::SolidLine, Qt::RoundCap));
        const double middle = body.center().x();
        const double top = body.center().y() - 8;
        painter.drawLine(QPointF(middle - 2, top), QPointF(middle - 2, top + 16));
        painter.drawLine(QPointF(middle + 2, top), QPointF(middle + 2, top + 16));
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Text), 2));
            // Inset by half the pen's width, so the focus ring is not cut off at the widget's
            // border.
            painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), 5, 5);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        update();
        QWidget::focusOutEvent(event);
    }

private:
    // The range's edge in this handle's coordinates: its right side for the start, left for the end.
    double lineX() const { return m_isStart ? width() : 0; }

    TrimFilmstrip& m_strip;
    bool m_isStart;
    double m_grabOffset = 0;
};

// The start handle is made first and so comes first in the tab order; focus given to the strip
// goes to it as well.
TrimFilmstrip::TrimFilmstrip(QWidget* parent)
    : QWidget(parent), m_startHandle(new TrimHandle(*this, true)), m_endHandle(new TrimHandle(*this, false)) {
    setAccessibleName("Filmstrip");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusProxy(m_startHandle);
    placeHandles();
}

QWidget* TrimFilmstrip::startHandle() const {
    return m_startHandle;
}

QWidget* TrimFilmstrip::endHandle() const {
    return m_endHandle;
}

QSize TrimFilmstrip::sizeHint() const {
    return {560, kStripHeight + 2 * kFrameLine};
}

QSize TrimFilmstrip::minimumSizeHint() const {
    return {240, kStripHeight + 2 * kFrameLine};
}

void TrimFilmstrip::setDuration(double seconds) {
    // An infinite, NaN or negative length counts as an empty movie, which leaves the range at 0 to
    // 0.
    m_duration = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    m_thumbnails = {};
    m_start = 0;
    m_end = m_duration;
    m_playhead.reset();
    placeHandles();
    update();
    publish(true);
}

// A movie of 0.04 s is shorter than the usual minimum, so its whole length becomes the minimum.
// This keeps the lower bound for the end from passing the upper one, which std::clamp does not
// allow.
double TrimFilmstrip::minimumLength() const {
    return std::min(kMinimumLength, m_duration);
}

void TrimFilmstrip::setRange(double start, double end) {
    const double length = minimumLength();
    // The end is settled first and the start fitted to it. In a 10 s movie, setRange(9.98, 12)
    // gives an end of 10 and then a start of 9.9.
    m_end = std::clamp(toMilliseconds(end), length, m_duration);
    m_start = std::clamp(toMilliseconds(start), 0.0, m_end - length);
    placeHandles();
    update();
    publish(true);
}

// The moved end stops at the minimum length and does not push the other. With a range of 2 to 5 s,
// dragging the start to 7 leaves it at 4.9, and dragging the end to 1 leaves it at 2.1. The signal
// goes out even when clamping leaves the range as it was.
void TrimFilmstrip::moveEnd(bool start, double seconds) {
    const double length = minimumLength();
    const double moved = toMilliseconds(seconds);
    if (start) {
        m_start = std::clamp(moved, 0.0, m_end - length);
    } else {
        m_end = std::clamp(moved, m_start + length, m_duration);
    }
    placeHandles();
    update();
    publish(start);
}

// The handles' spoken values are updated before the signal, so listeners find them already
// matching the range.
void TrimFilmstrip::publish(bool startMoved) {
    const auto describe = [](double seconds) { return QString::number(seconds, 'f', 1) + " s"; };
    m_startHandle->setAccessibleDescription(describe(m_start));
    m_endHandle->setAccessibleDescription(describe(m_end));
    emit rangeChanged(m_start, m_end, startMoved);
}

void TrimFilmstrip::setThumbnail(int index, QImage image) {
    if (index < 0 || index >= kThumbnailCount) {
        return;
    }
    m_thumbnails[static_cast<std::size_t>(index)] = std::move(image);
    update();
}

// The time is not clamped here; a line outside the strip is cut off by the clip in paintEvent.
void TrimFilmstrip::setPlayhead(std::optional<double> seconds) {
    m_playhead = seconds;
    update();
}

// At 560 by 62 the strip starts at (16, 3) and measures 528 by 56.
QRectF TrimFilmstrip::stripRect() const {
    return QRectF(rect()).adjusted(kHandleWidth, kFrameLine, -kHandleWidth, -kFrameLine);
}

// In a strip 528 wide starting at 16, 5 s of a 10 s movie lies at 16 + 264 = 280. An empty movie
// puts every time at the left edge instead of dividing by zero.
double TrimFilmstrip::xOf(double seconds) const {
    const QRectF strip = stripRect();
    return m_duration > 0 ? strip.left() + seconds / m_duration * strip.width() : strip.left();
}

// Positions beyond the strip give times outside the movie, below 0 or past its length; moveEnd
// clamps them.
double TrimFilmstrip::timeAt(double x) const {
    const QRectF strip = stripRect();
    return strip.width() > 0 ? (x - strip.left()) / strip.width() * m_duration : 0;
}

// The start handle ends where the range starts and the end handle starts where the range ends, so
// neither covers the kept part and they do not overlap even at the shortest range.
void TrimFilmstrip::placeHandles() {
    const int startX = static_cast<int>(std::lround(xOf(m_start)));
    const int endX = static_cast<int>(std::lround(xOf(m_end)));
    m_startHandle->setGeometry(startX - kHandleWidth, 0, kHandleWidth, height());
    m_endHandle->setGeometry(endX, 0, kHandleWidth, height());
}

void TrimFilmstrip::resizeEvent(QResizeEvent* event) {
    placeHandles();
    QWidget::resizeEvent(event);
}

void TrimFilmstrip::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF strip = stripRect();
    QPainterPath rounded;
    rounded.addRoundedRect(strip, 4, 4);
    painter.save();
    painter.setClipPath(rounded);
    painter.fillRect(strip, palette().color(QPalette::Mid));
    const double cellWidth = strip.width() / kThumbnailCount;
    for (int index = 0; index < kThumbnailCount; ++index) {
        const QImage& image = m_thumbnails[static_cast<std::size_t>(index)];
        const QRectF cell(strip.left() + index * cellWidth, strip.top(), cellWidth, strip.height());
        if (image.isNull()) {
            continue;
        }
        painter.save();
        // Intersecting keeps the strip's rounded corners while cutting off what reaches into the
        // neighbouring cells. The save and restore around it end the cell's clip before the next
        // one.
        painter.setClipRect(cell, Qt::IntersectClip);
        painter.drawImage(aspectRect(image.size(), cell, ViewContentMode::scaleAspectFill), image);
        painter.restore();
    }
    // What is left out is dimmed, so the kept part stands out.
    QColor veil = palette().color(QPalette::Window);
    veil.setAlpha(170);
    const double startX = xOf(m_start);
    const double endX = xOf(m_end);
    painter.fillRect(QRectF(strip.left(), strip.top(), startX - strip.left(), strip.height()), veil);
    painter.fillRect(QRectF(endX, strip.top(), strip.right() - endX, strip.height()), veil);
    // Drawn after the veil, so the line is not dimmed.
    if (m_playhead) {
        const double x = xOf(*m_playhead);
        painter.fillRect(QRectF(x - 1.5, strip.top(), 3, strip.height()), palette().color(QPalette::Base));
    }
    // The frame's lines lie above and below the strip, so the rounded clip has to end before they
    // are drawn.
    painter.restore();
    const QColor frame =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
    painter.fillRect(QRectF(startX, 0, endX - startX, kFrameLine), frame);
    painter.fillRect(QRectF(startX, height() - kFrameLine, endX - startX, kFrameLine), frame);
}

}  // namespace korvane
