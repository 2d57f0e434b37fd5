// A navigation stack: screens pushed and popped (with a short slide when animated), under a bar
// that shows the top screen's title, its right bar buttons and a back control whose text follows
// the previous screen's back bar button item. platform/ui; main thread.
#pragma once

#include <QColor>
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

class QStackedLayout;

namespace korvane {

class NavigationBar;

// How the bar looks. The blur styles are the phone's; on a desktop they set how much of the
// content shows through the bar's background.
enum class BlurStyle { regular = 4, prominent = 5 };

struct NavigationBarAppearance {
    QColor shadowColor = QColor(0, 0, 0, 76);  // the line under the bar
    BlurStyle backgroundEffect = BlurStyle::regular;

    bool operator==(const NavigationBarAppearance&) const = default;
};

class NavigationController : public ViewController {
public:
    explicit NavigationController(ViewControllerPtr rootViewController);
    ~NavigationController() override;

    // Puts `screen` on top. Ignored when it is already on the stack.
    void pushViewController(const ViewControllerPtr& screen, bool animated);
    // Takes the top screen off (never the root) and answers it; null when only the root is left.
    ViewControllerPtr popViewController(bool animated);

    const std::vector<ViewControllerPtr>& viewControllers() const { return m_stack; }
    ViewControllerPtr topViewController() const { return m_stack.empty() ? nullptr : m_stack.back(); }

    NavigationBar& navigationBar();
    void setNavigationBarHidden(bool hidden, bool animated);

    void beginAppearanceTransition(bool appearing, bool animated) override;
    void endAppearanceTransition() override;

protected:
    QWidget* loadContent() override;

private:
    void show(const ViewControllerPtr& screen);
    void updateBar();
    void watchScrolling(const ViewControllerPtr& screen);

    std::vector<ViewControllerPtr> m_stack;
    NavigationBar* m_bar = nullptr;
    QWidget* m_area = nullptr;
    QStackedLayout* m_pages = nullptr;
};

// The bar itself. Its appearances: `standard` while content is scrolled under it, `scrollEdge`
// while content is at its top.
class NavigationBar : public QWidget {
    Q_OBJECT

public:
    explicit NavigationBar(QWidget* parent);

    NavigationBarAppearance standardAppearance;
    NavigationBarAppearance scrollEdgeAppearance;

    // What the bar shows: the top screen's item (kept until the next call), and the back control's text and
    // action (no back control when `backAction` is empty).
    void showItem(const NavigationItem& item, const std::string& backTitle, std::function<void()> backAction);
    // Content is scrolled under the bar (the standard appearance applies) or at its top.
    void setScrolledUnder(bool scrolled);
    bool isScrolledUnder() const { return m_scrolledUnder; }
    const NavigationBarAppearance& currentAppearance() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    class Contents;
    Contents* m_contents;
    const NavigationItem* m_item = nullptr;  // the top screen's, which outlives its time on the bar
    bool m_scrolledUnder = false;
};

}  // namespace korvane
