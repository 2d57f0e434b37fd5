// The trim step's filmstrip: thumbnails of a movie side by side under two handles that mark the
// start and the end of the part to keep. The handles follow a mouse drag, and the keyboard when
// focused (Left and Right move one by 0.1 s, with Shift by 1 s). The range always stays inside the
// movie with the start at least kMinimumLength before the end. platform/ui; main thread.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <optional>

namespace korvane {

class TrimHandle;

class TrimFilmstrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int kThumbnailCount = 8;
    static constexpr double kMinimumLength = 0.1;
    static constexpr double kFineStep = 0.1;
    static constexpr double kCoarseStep = 1.0;

    explicit TrimFilmstrip(QWidget* parent = nullptr);

    // The movie's length in seconds; the range becomes the whole movie and the thumbnails go.
    void setDuration(double seconds);
    double duration() const { return m_duration; }
    // Sets both ends, kept inside the movie and apart as the class says (the start gives way
    // first when they come too close at the end of the movie).
    void setRange(double start, double end);
    double start() const { return m_start; }
    double end() const { return m_end; }
    // The thumbnail for the index-th of kThumbnailCount equal parts of the movie.
    void setThumbnail(int index, QImage image);
    // A thin line at the time the preview shows while it plays; none when stopped.
    void setPlayhead(std::optional<double> seconds);

    QWidget* startHandle() const;
    QWidget* endHandle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user or the caller changed the range; `startMoved` tells which end moved last.
    void rangeChanged(double start, double end, bool startMoved);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TrimHandle;
    // Moves one end (the other stays) to `seconds`, clamped.
    void moveEnd(bool start, double seconds);
    void moveEndBy(bool start, double delta) { moveEnd(start, (start ? m_start : m_end) + delta); }
    // The time under a horizontal position in this widget's coordinates, and back.
    double timeAt(double x) const;
    double xOf(double seconds) const;
    QRectF stripRect() const;
    double minimumLength() const;
    void placeHandles();
    void publish(bool startMoved);

    double m_duration = 0;
    double m_start = 0;
    double m_end = 0;
    std::optional<double> m_playhead;
    std::array<QImage, kThumbnailCount> m_thumbnails;
    TrimHandle* m_startHandle;
    TrimHandle* m_endHandle;
};

}  // namespace korvane
