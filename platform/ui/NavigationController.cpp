/*
 * Keeps a stack of screens as pages of a stacked layout, with a bar above that is refilled from
 * the top screen. A push or pop changes m_stack first; then, if the view is loaded, show switches
 * the page, follows the new screen's scrolling and refills the bar. Screens pushed earlier are
 * only stored, and loadContent adds their pages later. Appearance calls come in pairs around each
 * switch, the closing half running after the slide when there is one. The bar's back control leads
 * back into popViewController, as does the keyboard shortcut.
 */
#include "platform/ui/NavigationController.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageAssets.h"
#include "platform/ui/Transitions.h"

namespace korvane {

// --- The bar ------------------------------------------------------------------------------------

namespace {

// A bar button that Enter and Return press too, as every control of the window.
class BarToolButton : public QToolButton {
public:
    // Strong focus lets a click as well as Tab give the button the keyboard focus.
    explicit BarToolButton(QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // QToolButton does not click on Return or Enter by itself. Other keys go to the base class,
    // which keeps Space working.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

}  // namespace

class NavigationBar::Contents : public QWidget {
public:
    // The back button and the right-hand buttons are in the row layout, pushed apart by the
    // stretch. The title is a child outside the layout, so placeTitle has to set its geometry
    // whenever the width or the buttons change.
    explicit Contents(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(4);
        back = new BarToolButton(this);
        back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        back->setAccessibleName("Back");
        back->setToolTip("Back (Alt+Left)");
        row->addWidget(back);
        row->addStretch(1);
        right = new QHBoxLayout();
        right->setSpacing(4);
        row->addLayout(right);
        title = new QLabel(this);
        title->setAlignment(Qt::AlignCenter);
        title->setAccessibleName("");
        QFont font = title->font();
        font.setPointSizeF(font.pointSizeF() * 1.25);
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        // The action is looked up at the time of the click, so showItem can replace it without
        // connecting again.
        QObject::connect(back, &QToolButton::clicked, this, [this] {
            if (backAction) {
                backAction();
            }
        });
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeTitle();
    }

    // The title sits in the middle of the bar whatever the buttons beside it take.
    void placeTitle() {
        const int height = this->height();
        // The wider of the two sides is kept free on both, which keeps the title centred. In a 600
        // wide bar with the back button's right edge at 87 and the first right button at 530, the
        // sides need 95 and 78; the title runs from 95 for 410 pixels, with its middle at 300. If
        // the sides meet, the width stops at 0.
        const int side =
            std::max(back->isVisible() ? back->geometry().right() + 8 : 0, width() - rightEdge() + 8);
        title->setGeometry(side, 0, std::max(0, width() - 2 * side), height);
    }

    // Without buttons this is the full width, so the right side then asks only for the 8 pixel
    // gap.
    int rightEdge() const {
        int left = width();
        for (QToolButton* button : buttons) {
            left = std::min(left, button->geometry().left());
        }
        return left;
    }

    QToolButton* back;
    QLabel* title;
    QHBoxLayout* right;
    std::vector<QToolButton*> buttons;
    std::function<void()> backAction;
};

NavigationBar::NavigationBar(QWidget* parent) : QWidget(parent), m_contents(new Contents(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 1);  // room for the shadow line
    layout->addWidget(m_contents);
    setAccessibleName("Navigation bar");
}

// The bar asks for at least 52 pixels of height, and for more when its contents need it.
QSize NavigationBar::sizeHint() const {
    return {QWidget::sizeHint().width(), std::max(52, QWidget::sizeHint().height())};
}

namespace {

// The back control's chevron, a stroke in the bar's text colour.
QIcon backChevron(const QColor& colour, qreal devicePixelRatio) {
    // Sizes and points are in logical pixels. At a ratio of 2 the pixmap has 28 by 44 device
    // pixels, and the painter scales the same points to fill it, so the stroke stays sharp.
    const QSize size(14, 22);
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPolyline(QPolygonF({QPointF(10, 3), QPointF(3, 11), QPointF(10, 19)}));
    return QIcon(pixmap);
}

// An item whose image name resolves gets an icon, any other gets its title as text. The accessible
// name is set either way, since an icon alone tells a screen reader nothing.
QToolButton* makeBarButton(QWidget* parent, const BarButtonItem& item) {
    auto* button = new BarToolButton(parent);
    button->setAccessibleName(QString::fromStdString(item.accessibilityLabel()));
    button->setToolTip(QString::fromStdString(item.accessibilityLabel()));
    if (const auto image = NamedImage::named(item.imageName())) {
        const QSize size(24, 24);
        // The colour is fixed into the image here, so a palette change needs new buttons; see
        // rebuild.
        button->setIcon(QIcon(
            image->tinted(size, parent->devicePixelRatioF(), parent->palette().color(QPalette::ButtonText))));
        button->setIconSize(size);
    } else {
        button->setText(QString::fromStdString(item.title()));
    }
    if (item.style() == BarButtonItem::Style::done) {
        QFont font = button->font();
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
    }
    return button;
}

}  // namespace

// Refills the whole bar. Only a pointer to the item is kept, for rebuild, so the item must live
// until the next call replaces it.
void NavigationBar::showItem(const NavigationItem& item, const std::string& backTitle,
                             std::function<void()> backAction) {
    m_item = &item;
    Contents& c = *m_contents;
    c.title->setText(QString::fromStdString(item.title()));
    c.backAction = std::move(backAction);
    // An empty action hides the back control, which is how the root screen comes to have none.
    c.back->setVisible(static_cast<bool>(c.backAction));
    c.back->setText(QString::fromStdString(backTitle));
    c.back->setIcon(backChevron(palette().color(QPalette::ButtonText), devicePixelRatioF()));
    c.back->setIconSize(QSize(14, 22));
    // Deleting a button also takes it out of the layout and drops its connection. The list is
    // cleared before it is filled again, because rightEdge reads the geometry of each entry.
    for (QToolButton* button : c.buttons) {
        delete button;
    }
    c.buttons.clear();
    for (const BarButtonItemPtr& barItem : item.rightBarButtonItems()) {
        QToolButton* button = makeBarButton(&c, *barItem);
        QObject::connect(button, &QToolButton::clicked, &c,
                         [weakItem = std::weak_ptr<BarButtonItem>(barItem)] {
                             if (auto live = weakItem.lock()) {
                                 live->trigger();
                             }
                         });
        c.right->addWidget(button);
        button->show();  // a layout shows new children only on its next pass
        c.buttons.push_back(button);
    }
    // placeTitle reads the buttons' geometry, so the layout has to run now and not on its next
    // pass; otherwise the title would be placed by old positions.
    c.layout()->activate();
    c.placeTitle();
    update();
}

void NavigationBar::setScrolledUnder(bool scrolled) {
    // Scrolling reports every value, but the bar repaints only when it crosses between top and
    // scrolled.
    if (scrolled != m_scrolledUnder) {
        m_scrolledUnder = scrolled;
        update();
    }
}

const NavigationBarAppearance& NavigationBar::currentAppearance() const {
    return m_scrolledUnder ? standardAppearance : scrollEdgeAppearance;
}

void NavigationBar::paintEvent(QPaintEvent* /*event*/) {
    const NavigationBarAppearance& appearance = currentAppearance();
    QPainter painter(this);
    // No blur behind widgets on a desktop: the effect's strength becomes how opaque the bar is.
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(appearance.backgroundEffect == BlurStyle::prominent ? 0.94F : 0.82F);
    painter.fillRect(rect(), background);
    // The bottom pixel row, which the layout's margin of 1 keeps clear of the contents.
    painter.fillRect(QRect(0, height() - 1, width(), 1), appearance.shadowColor);
}

void NavigationBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        rebuild();
    }
}

void NavigationBar::rebuild() {
    // Template images take the palette's colour: draw them again when it changes.
    if (m_item) {
        showItem(*m_item, m_contents->back->text().toStdString(), m_contents->backAction);
    }
}

// --- The stack ----------------------------------------------------------------------------------

NavigationController::NavigationController(ViewControllerPtr rootViewController) {
    if (rootViewController) {
        m_stack.push_back(std::move(rootViewController));
    }
}

NavigationController::~NavigationController() {
    for (const ViewControllerPtr& screen : m_stack) {
        if (screen->isViewLoaded()) {
            // Qt deletes child widgets with their parent. Detaching the pages lets a screen that
            // is still held elsewhere keep its view when this stack's widgets go.
            screen->view()->setParent(nullptr);
        }
    }
}

NavigationBar& NavigationController::navigationBar() {
    // m_bar is null until loadContent has run, so asking for the bar loads the view first.
    view();
    return *m_bar;
}

QWidget* NavigationController::loadContent() {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new NavigationBar(content);
    column->addWidget(m_bar);
    m_area = new QWidget(content);
    m_pages = new QStackedLayout(m_area);
    column->addWidget(m_area, 1);
    auto* backShortcut = new QShortcut(QKeySequence::Back, content);
    QObject::connect(backShortcut, &QShortcut::activated, this, [this] { popViewController(true); });
    // Takes in the root and the screens pushed before the view was loaded. The bar and the page
    // layout must already exist, since show uses both.
    for (const ViewControllerPtr& screen : m_stack) {
        screen->setContainer(shared_from_this());
        m_pages->addWidget(screen->view());
    }
    if (!m_stack.empty()) {
        show(m_stack.back());
    }
    return content;
}

// Needs a loaded view, and the screen must already be a page of m_pages and the top of m_stack,
// because updateBar reads the top and not this argument.
void NavigationController::show(const ViewControllerPtr& screen) {
    m_pages->setCurrentWidget(screen->view());
    watchScrolling(screen);
    updateBar();
}

void NavigationController::updateBar() {
    if (!m_bar) {
        return;
    }
    // Observers on the stack are cleared before the top gets its own, so a change to a covered
    // screen's item does not refill the bar.
    for (const ViewControllerPtr& screen : m_stack) {
        screen->navigationItem().setObserver(nullptr);
    }
    const ViewControllerPtr top = topViewController();
    if (!top) {
        return;
    }
    top->navigationItem().setObserver([this] { updateBar(); });
    std::string backTitle;
    std::function<void()> backAction;
    if (m_stack.size() > 1) {
        // With a stack of "Albums" and "Photo", the back control reads "Albums" unless that screen
        // has a back item, whose title then wins.
        const ViewControllerPtr& previous = m_stack[m_stack.size() - 2];
        const BarButtonItemPtr& backItem = previous->navigationItem().backBarButtonItem();
        backTitle = backItem ? backItem->title() : previous->title();
        // Held weakly because the bar stores this action, and a strong pointer would let the bar
        // keep its own controller alive.
        backAction = [weakSelf = weak_from_this()] {
            if (auto self = weakSelf.lock()) {
                static_cast<NavigationController*>(self.get())->popViewController(true);
            }
        };
    }
    m_bar->showItem(top->navigationItem(), backTitle, std::move(backAction));
}

void NavigationController::watchScrolling(const ViewControllerPtr& screen) {
    // Starts from the unscrolled look, which stands for a screen without a scroll area.
    m_bar->setScrolledUnder(false);
    auto* scrollArea = screen->view()->findChild<QAbstractScrollArea*>();
    if (!scrollArea) {
        return;
    }
    QScrollBar* bar = scrollArea->verticalScrollBar();
    // The screen may come back already scrolled, and no valueChanged would tell of that, so the
    // position is read once here.
    m_bar->setScrolledUnder(bar->value() > bar->minimum());
    QObject::connect(bar, &QScrollBar::valueChanged, m_bar,
                     [this, bar, weakScreen = std::weak_ptr(screen)](int value) {
                         // A covered screen can still scroll, for example when its content
                         // changes; the bar follows only the top one.
                         if (weakScreen.lock() == topViewController()) {
                             m_bar->setScrolledUnder(value > bar->minimum());
                         }
                     });
}

// A null screen or one already on the stack is ignored, as a view can be only one page.
void NavigationController::pushViewController(const ViewControllerPtr& screen, bool animated) {
    if (!screen || std::find(m_stack.begin(), m_stack.end(), screen) != m_stack.end()) {
        return;
    }
    const ViewControllerPtr previous = topViewController();
    m_stack.push_back(screen);
    screen->setContainer(shared_from_this());
    if (!isViewLoaded()) {
        return;  // shown when the stack's view loads
    }
    // Read once and captured by finish, so the begin and end calls stay paired even if this
    // controller's own state changes during a slide.
    const bool visible = isAppearing();
    // The old picture has to be taken before the page changes; the new one is grabbed after show.
    const QPixmap before = previous && visible ? m_area->grab() : QPixmap();
    if (visible) {
        if (previous) {
            previous->beginAppearanceTransition(false, animated);
        }
        screen->beginAppearanceTransition(true, animated);
    }
    m_pages->addWidget(screen->view());
    show(screen);
    // Holds both screens by shared pointer, so they live until the closing calls are made. Without
    // a slide it runs at once.
    auto finish = [previous, screen, visible] {
        if (visible) {
            if (previous) {
                previous->endAppearanceTransition();
            }
            screen->endAppearanceTransition();
        }
    };
    if (animated && visible && previous) {
        Transitions::slide(m_area, before, m_area->grab(), true, finish);
    } else {
        finish();
    }
}

ViewControllerPtr NavigationController::popViewController(bool animated) {
    // The root stays, so the back shortcut does nothing on it.
    if (m_stack.size() < 2) {
        return nullptr;
    }
    const ViewControllerPtr leaving = m_stack.back();
    m_stack.pop_back();
    const ViewControllerPtr revealed = m_stack.back();
    leaving->setContainer(nullptr);
    if (!isViewLoaded()) {
        return leaving;
    }
    const bool visible = isAppearing();
    const QPixmap before = visible ? m_area->grab() : QPixmap();
    if (visible) {
        leaving->beginAppearanceTransition(false, animated);
        revealed->beginAppearanceTransition(true, animated);
    }
    // The revealed page becomes current before the other is removed; removing the current page
    // first would make the stacked layout choose a page itself.
    show(revealed);
    m_pages->removeWidget(leaving->view());
    // Removing a widget from a layout leaves its parent unchanged, so the view is detached from
    // the area as a separate step.
    leaving->view()->setParent(nullptr);
    auto finish = [leaving, revealed, visible] {
        if (visible) {
            leaving->endAppearanceTransition();
            revealed->endAppearanceTransition();
        }
    };
    if (animated && visible) {
        Transitions::slide(m_area, before, m_area->grab(), false, finish);
    } else {
        finish();
    }
    // A control of the leaving screen may have asked for this pop and still be on the call stack,
    // so the screen must outlive the call even if the caller drops the returned pointer.
    releaseAfterCurrentEvent(leaving);
    return leaving;
}

// Loads the view if needed, through navigationBar. The change is immediate whatever the second
// argument says.
void NavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/) {
    navigationBar().setVisible(!hidden);
}

// Passed on to the top screen alone; covered screens get their calls from push and pop.
void NavigationController::beginAppearanceTransition(bool appearing, bool animated) {
    ViewController::beginAppearanceTransition(appearing, animated);
    if (const ViewControllerPtr top = topViewController()) {
        top->beginAppearanceTransition(appearing, animated);
    }
}

void NavigationController::endAppearanceTransition() {
    ViewController::endAppearanceTransition();
    if (const ViewControllerPtr top = topViewController()) {
        top->endAppearanceTransition();
    }
}

}  // namespace korvane
