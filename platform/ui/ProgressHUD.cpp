/*
 * Puts a dimmed layer with a centred panel over a view and takes it away again. The constructor
 * builds the overlay hidden and disables the view; showHUDAddedTo then shows the overlay and gives
 * it the focus, and hide reverses this. An event filter on the view keeps the overlay in place as
 * the view moves or resizes. Both widgets are held by guarded pointers, since either can be
 * deleted by its widget parent first; once the overlay is gone the setters leave it alone and the
 * text getters return empty strings.
 */
#include "platform/ui/ProgressHUD.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/ui/Transitions.h"

namespace korvane {

namespace {

// A turning arc: the indeterminate mode's sign that work goes on.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
        setFixedSize(40, 40);
        setAccessibleName("Working");
        m_timer->setInterval(16);
        // Six degrees every 16 ms makes 60 steps a turn, so one turn takes a little under a
        // second.
        QObject::connect(m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 6) % 360;
            update();
        });
    }

protected:
    // The timer runs while the spinner is shown, so switching to the bar also ends the repainting.
    void showEvent(QShowEvent* /*event*/) override { m_timer->start(); }
    void hideEvent(QHideEvent* /*event*/) override { m_timer->stop(); }
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
        QColor track = palette().color(QPalette::WindowText);
        track.setAlphaF(0.15F);
        painter.setPen(QPen(track, 4));
        painter.drawEllipse(ring);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The minus sign makes the arc turn clockwise: at 90 it starts at -1440, which is six
        // o'clock, and spans 100 degrees.
        painter.drawArc(ring, -m_angle * 16, 100 * 16);
    }

private:
    QTimer* m_timer;
    int m_angle = 0;
};

}  // namespace

// The dimmed layer and its panel. It sits over the view, as its sibling, and follows its geometry.
class ProgressHUD::Overlay : public QWidget {
public:
    // A view without a parent can have no sibling, so there the overlay becomes the view's own
    // child.
    Overlay(QWidget* view) : QWidget(view->parentWidget() ? view->parentWidget() : view), m_view(view) {
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::StrongFocus);
        auto* outer = new QVBoxLayout(this);
        outer->setAlignment(Qt::AlignCenter);
        panel = new QWidget(this);
        panel->setObjectName("progressPanel");
        panel->setAttribute(Qt::WA_StyledBackground);
        // The object name in the selector keeps the background and the round corners off the
        // labels and the bar inside the panel.
        panel->setStyleSheet("#progressPanel { background-color: palette(window); border-radius: 16px; }");
        panel->setMinimumWidth(260);
        panel->setMaximumWidth(360);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(10);
        spinner = new Spinner(panel);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        bar = new QProgressBar(panel);
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setAccessibleName("Progress");
        bar->hide();
        column->addWidget(bar);
        label = new QLabel(panel);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont bold = label->font();
        bold.setWeight(QFont::DemiBold);
        bold.setPointSizeF(bold.pointSizeF() * 1.15);
        label->setFont(bold);
        column->addWidget(label);
        details = new QLabel(panel);
        details->setAlignment(Qt::AlignCenter);
        details->setWordWrap(true);
        column->addWidget(details);
        outer->addWidget(panel);
        view->installEventFilter(this);
        follow();
    }

    // A sibling shares the view's coordinate system and can copy its geometry; otherwise the
    // overlay fills its own parent. Raising it each time puts it back above siblings added since.
    void follow() {
        if (m_view && m_view->parentWidget() == parentWidget()) {
            setGeometry(m_view->geometry());
        } else if (parentWidget()) {
            setGeometry(parentWidget()->rect());
        }
        raise();
    }

    QWidget* panel;
    QWidget* spinner;
    QProgressBar* bar;
    QLabel* label;
    QLabel* details;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
            follow();
        }
        // False lets the view handle its own move or resize as well.
        return false;
    }
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 110));
    }
    // Keys stay here: nothing beneath the overlay is driven while it is up.
    void keyPressEvent(QKeyEvent* /*event*/) override {}
    void mousePressEvent(QMouseEvent* /*event*/) override {}

private:
    QPointer<QWidget> m_view;
};

// The caller must keep the returned pointer: when the last copy goes, the destructor hides the
// overlay.
std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(QWidget* view, bool animated) {
    auto hud = std::make_shared<ProgressHUD>(view);
    hud->m_overlay->show();
    hud->m_overlay->setFocus();
    if (animated) {
        Transitions::crossDissolve(hud->m_overlay, Transitions::kCrossDissolve, [] {});
    }
    return hud;
}

ProgressHUD::ProgressHUD(QWidget* view) : m_view(view), m_overlay(new Overlay(view)) {
    m_overlay->hide();
    view->setEnabled(false);
    m_overlay->setEnabled(true);
}

ProgressHUD::~ProgressHUD() {
    hide(false);
}

void ProgressHUD::setLabelText(const std::string& text) {
    if (m_overlay) {
        m_overlay->label->setText(QString::fromStdString(text));
        m_overlay->setAccessibleName(m_overlay->label->text());
    }
}

void ProgressHUD::setDetailsLabelText(const std::string& text) {
    if (m_overlay) {
        m_overlay->details->setText(QString::fromStdString(text));
    }
}

std::string ProgressHUD::labelText() const {
    return m_overlay ? m_overlay->label->text().toStdString() : std::string();
}

std::string ProgressHUD::detailsLabelText() const {
    return m_overlay ? m_overlay->details->text().toStdString() : std::string();
}

void ProgressHUD::setMode(Mode mode) {
    m_mode = mode;
    if (m_overlay) {
        m_overlay->spinner->setVisible(mode == Mode::indeterminate);
        m_overlay->bar->setVisible(mode == Mode::determinate);
    }
}

void ProgressHUD::setProgress(float progress) {
    m_progress = std::clamp(progress, 0.0F, 1.0F);
    if (m_overlay) {
        // The bar counts in thousandths: 0.256 becomes 256, and 1.7 is clamped to 1 and becomes
        // 1000. A hidden bar takes the value too, so it is right when the mode changes.
        m_overlay->bar->setValue(static_cast<int>(std::lround(m_progress * 1000)));
    }
}

QWidget* ProgressHUD::widget() const {
    return m_overlay.data();
}

bool ProgressHUD::isShown() const {
    // isHidden looks at the overlay's own state, so the answer stays true while the window around
    // it is not visible.
    return m_overlay && !m_overlay->isHidden();
}

// The view is enabled first because a disabled widget cannot take the focus, and the focus is
// checked before the overlay hides and loses it. If the focus has gone elsewhere it is left there.
void ProgressHUD::hide(bool /*animated*/) {
    if (m_view) {
        m_view->setEnabled(true);
        if (m_overlay && m_overlay->hasFocus()) {
            m_view->setFocus();
        }
    }
    if (m_overlay) {
        m_overlay->hide();
        // Deletion waits for the event loop, so hide may be called from one of the overlay's own
        // events. Clearing the pointer makes a later call, such as the destructor's, skip this
        // block.
        m_overlay->deleteLater();
        m_overlay.clear();
    }
}

}  // namespace korvane
