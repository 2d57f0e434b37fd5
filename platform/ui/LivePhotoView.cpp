/*
 * Shows a still photo and plays its movie over it while the mouse button, a touch or the space bar
 * is held. Setting a photo decodes the still on a background queue, and the main queue takes the
 * result if that photo is still current. Mouse, touch and key events all lead to startPlayback and
 * stopPlayback, which share m_playing, so a repeated call returns at once. A polling timer notices
 * the movie's end and stops it the same way.
 */
#include "platform/ui/LivePhotoView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QTransform>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/image/Image.h"

namespace korvane {

namespace {

// EXIF orientations 2 to 8 undone.
QImage upright(const QImage& stored, int orientation) {
    // Positive degrees turn clockwise, as Qt's y axis points down. A quarter turn swaps the sides:
    // 400x300 stored with orientation 6 becomes 300x400.
    const auto rotated = [](const QImage& image, int degrees) {
        return image.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
        case 2:
            return stored.mirrored(true, false);
        case 3:
            return rotated(stored, 180);
        case 4:
            return stored.mirrored(false, true);
        case 5:
            // Mirroring and then turning by 270 moves the pixel at (x, y) to (y, x), a flip across
            // the main diagonal; case 7 flips across the other one.
            return rotated(stored.mirrored(true, false), 270);
        case 6:
            return rotated(stored, 90);
        case 7:
            return rotated(stored.mirrored(true, false), 90);
        case 8:
            return rotated(stored, 270);
        default:
            return stored;
    }
}

}  // namespace

// The "LIVE" badge: a child above the movie, so it stays in its corner while the movie plays.
class LivePhotoView::Badge : public QWidget {
public:
    explicit Badge(QWidget* parent) : QWidget(parent) {
        // Lets a press on the badge reach the photo view underneath, so it starts playback there
        // too.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont badgeFont = font();
        badgeFont.setPointSizeF(9);
        badgeFont.setWeight(QFont::DemiBold);
        badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        setFont(badgeFont);
        const QFontMetricsF metrics(badgeFont);
        // The 30 covers the 22 left of the text, where the rings go, and the 6 right of it, with 2
        // to spare.
        resize(static_cast<int>(std::ceil(metrics.horizontalAdvance(kText) + 30)),
               static_cast<int>(std::ceil(metrics.height() + 8)));
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF pillRect(rect());
        QPainterPath pill;
        pill.addRoundedRect(pillRect, pillRect.height() / 2, pillRect.height() / 2);
        painter.fillPath(pill, QColor(0, 0, 0, 120));
        painter.setPen(QPen(Qt::white, 1.4));
        // Concentric rings, the sign of a Live Photo.
        const QPointF centre(pillRect.left() + 13, pillRect.center().y());
        painter.drawEllipse(centre, 5, 5);
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre, 2, 2);
        painter.setBrush(Qt::NoBrush);
        painter.drawText(pillRect.adjusted(22, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, kText);
    }

private:
    static constexpr const char* kText = "LIVE";
};

// Gives a null image when the file cannot be read; the view then paints no still. Called from a
// background queue, so it touches no widget.
QImage displayedStill(const Url& still) {
    auto image = Image::fromFile(still);
    if (!image) {
        return {};
    }
    const PixelBuffer& bitmap = image->bitmap();
    // BGRA in memory is Qt's ARGB32 on a little-endian machine; copied, so the image owns its pixels.
    const QImage stored(bitmap.baseAddress(), bitmap.width(), bitmap.height(),
                        static_cast<qsizetype>(bitmap.bytesPerRow()), QImage::Format_ARGB32);
    return upright(stored.copy(), image->orientation());
}

LivePhotoView::LivePhotoView(QWidget* parent)
    : QWidget(parent),
      m_player(std::make_shared<Player>()),
      m_movie(new PlayerLayer(m_player, this)),
      m_badge(new Badge(this)),
      m_endWatch(new QTimer(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Live Photo");
    setAccessibleDescription("Press and hold to play");
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_movie->setVideoGravity(ViewContentMode::scaleAspectFit);
    // The movie layer covers the view while playing; with mouse events passing through, the view
    // still gets the release that stops playback.
    m_movie->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_movie->hide();
    m_badge->hide();
    // The movie's end brings the still back, as letting go does.
    m_endWatch->setInterval(50);
    QObject::connect(m_endWatch, &QTimer::timeout, this, [this] {
        if (m_player->status() == Player::Status::ended || m_player->status() == Player::Status::failed) {
            stopPlayback();
        }
    });
}

void LivePhotoView::setLivePhoto(LivePhotoObjectPtr livePhoto) {
    // Comes before the swap: while m_playing stayed set, the old movie would go on and
    // startPlayback would refuse to start the new one.
    stopPlayback();
    m_livePhoto = std::move(livePhoto);
    m_still = QImage();
    // Places the badge before the still is decoded, from the size the Live Photo itself reports.
    placeBadge();
    update();
    if (!m_livePhoto) {
        return;
    }
    QPointer<LivePhotoView> self(this);
    const LivePhotoObjectPtr shown = m_livePhoto;
    DispatchQueue::global(QualityOfService::UserInitiated)->async([self, shown] {
        QImage still = displayedStill(shown->stillURL());
        DispatchQueue::main()->async([self, shown, still = std::move(still)] {
            // The view may be gone or show another photo by the time decoding ends. Testing this
            // on the main queue, where the view is used, keeps a slow decode from overwriting a
            // newer photo.
            if (self && self->m_livePhoto == shown) {
                self->m_still = still;
                self->placeBadge();
                self->update();
            }
        });
    });
}

void LivePhotoView::setContentMode(ViewContentMode mode) {
    m_mode = mode;
    m_movie->setVideoGravity(mode);
    placeBadge();
    update();
}

void LivePhotoView::placeBadge() {
    const QRectF photo = photoRect();
    m_badge->setVisible(!photo.isEmpty());
    // Measured from the photo, not the widget: a square photo fitted into a 400x300 view starts at
    // x 50, so the badge sits at x 60.
    m_badge->move(QPointF(photo.left() + 10, photo.top() + 10).toPoint());
    m_badge->raise();
}

// Prefers the size of the decoded, upright still and falls back on the Live Photo's own size until
// there is one. With neither, the rectangle is empty and placeBadge hides the badge.
QRectF LivePhotoView::photoRect() const {
    QSizeF size = m_still.isNull() ? QSizeF() : QSizeF(m_still.size());
    if (size.isEmpty() && m_livePhoto) {
        size = QSizeF(m_livePhoto->size().width, m_livePhoto->size().height);
    }
    return aspectRect(size, rect(), m_mode);
}

void LivePhotoView::startPlayback() {
    // A second input during playback, such as space while the mouse button is down, must not
    // restart the movie.
    if (m_playing || !m_livePhoto) {
        return;
    }
    m_playing = true;
    // stopPlayback clears the player's item, so each start has to load the movie again.
    m_player->replaceCurrentItem(m_livePhoto->movieURL());
    m_player->play();
    m_movie->setGeometry(rect());
    m_movie->show();
    m_endWatch->start();
    update();
}

void LivePhotoView::stopPlayback() {
    // Letting go after the movie has ended by itself arrives here with playback already stopped.
    if (!m_playing) {
        return;
    }
    m_playing = false;
    m_endWatch->stop();
    m_player->replaceCurrentItem(std::nullopt);
    m_movie->hide();
    update();
}

void LivePhotoView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF photo = photoRect();
    // The still stays until the player has shown a frame, so there is no blank gap while the movie
    // loads.
    if (!m_still.isNull() && !(m_playing && m_player->framesShown() > 0)) {
        painter.drawImage(photo, m_still);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // Inset by 1 so that the 2 wide pen stays inside the photo's edge.
        painter.drawRect(photo.adjusted(1, 1, -1, -1));
    }
}

void LivePhotoView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus();
        startPlayback();
    }
}

void LivePhotoView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        stopPlayback();
    }
}

void LivePhotoView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // A held key sends repeated press and release pairs. Ignoring them here and in
        // keyReleaseEvent keeps one hold as one playback, and stops a held key from replaying a
        // movie that has ended.
        if (!event->isAutoRepeat()) {
            startPlayback();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void LivePhotoView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat()) {
            stopPlayback();
        }
        return;
    }
    QWidget::keyReleaseEvent(event);
}

bool LivePhotoView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
            startPlayback();
            // Accepting the begin event is what makes Qt deliver the rest of the touch, including
            // the end that stops playback.
            return true;
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            stopPlayback();
            return true;
        case QEvent::Resize:
            // No layout manages the movie layer, so it has to follow the view's size by hand; the
            // event then goes on to QWidget.
            m_movie->setGeometry(rect());
            placeBadge();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

}  // namespace korvane
