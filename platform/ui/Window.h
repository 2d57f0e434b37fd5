// The application's window: shows its root screen and nothing else. Replacing the root replaces
// what the window shows at once. platform/ui; main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"

namespace korvane {

class Window {
public:
    // A window of `scene`, not shown yet, at the default size.
    explicit Window(WindowScene& scene);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    ViewControllerPtr rootViewController() const { return m_root; }
    // The previous root disappears and is let go; the new one appears if the window is visible.
    void setRootViewController(ViewControllerPtr root);
    // Shows the window, raises it and gives it the keyboard focus.
    void makeKeyAndVisible();

    // The top-level widget (screenshots, tests).
    QWidget* widget() const { return m_widget; }

    static constexpr QSize kDefaultSize{960, 720};
    static constexpr QSize kMinimumSize{420, 640};

private:
    QPointer<QWidget> m_widget;
    ViewControllerPtr m_root;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace korvane
