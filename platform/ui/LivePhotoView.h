// Shows a Live Photo: its still, fitted into the view, with a small "LIVE" badge as phones show.
// While the user presses and holds on it (mouse, touch, or Space when it has the focus) the movie
// plays from its start; letting go, or the movie's end, brings the still back. platform/ui; main
// thread (the still is decoded on a background queue).
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "platform/photos/LivePhotoObject.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Player.h"

namespace korvane {

// The picture of a still as displayed: decoded and turned upright by its EXIF orientation. A null
// image when the file does not decode.
QImage displayedStill(const Url& still);

class LivePhotoView : public QWidget {
    Q_OBJECT

public:
    explicit LivePhotoView(QWidget* parent = nullptr);

    void setLivePhoto(LivePhotoObjectPtr livePhoto);
    const LivePhotoObjectPtr& livePhoto() const { return m_livePhoto; }
    void setContentMode(ViewContentMode mode);

    // What pressing and holding does, and letting go.
    void startPlayback();
    void stopPlayback();
    bool isPlayingBack() const { return m_playing; }
    // The decoded still (null until it is decoded) and the player of the movie.
    const QImage& still() const { return m_still; }
    const std::shared_ptr<Player>& player() const { return m_player; }
    // Where the photo is drawn in the view.
    QRectF photoRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Badge;
    void placeBadge();

    LivePhotoObjectPtr m_livePhoto;
    QImage m_still;
    std::shared_ptr<Player> m_player;
    PlayerLayer* m_movie;
    Badge* m_badge;
    QTimer* m_endWatch;
    ViewContentMode m_mode = ViewContentMode::scaleAspectFit;
    bool m_playing = false;
};

}  // namespace korvane
