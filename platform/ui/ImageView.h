// Shows a named image fitted or filled into its bounds, with rounded corners when asked, drawn at
// the screen's pixel density. Other views (the video player's) can live inside it. platform/ui.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <optional>

#include "platform/ui/ImageAssets.h"

namespace korvane {

enum class ViewContentMode { scaleAspectFit, scaleAspectFill };

// The rectangle that `content` takes in `bounds`: all of it shown (fit) or all of `bounds` covered
// (fill, cropped), centred either way. Empty for empty sizes.
QRectF aspectRect(QSizeF content, const QRectF& bounds, ViewContentMode mode);

class ImageView : public QWidget {
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);

    void setImage(std::optional<NamedImage> image);
    const std::optional<NamedImage>& image() const { return m_image; }
    void setContentMode(ViewContentMode mode);
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<NamedImage> m_image;
    ViewContentMode m_mode = ViewContentMode::scaleAspectFit;
    qreal m_cornerRadius = 0;
    QPixmap m_cache;  // the image at the last drawn size
};

}  // namespace korvane
