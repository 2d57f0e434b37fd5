/*
 * Keeps one top-level Qt widget whose margin-free layout holds the current root's view. A swap
 * takes the old view out before putting the new one in. Both the swap and the showing bracket
 * their widget changes with begin and end appearance calls when visibility is involved.
 */
#include "platform/ui/Window.h"

#include <QApplication>
#include <QVBoxLayout>

namespace korvane {

Window::Window(WindowScene& /*scene*/) : m_widget(new QWidget()) {
    m_widget->setWindowTitle(QApplication::applicationDisplayName().isEmpty()
                                 ? QStringLiteral("Korvane")
                                 : QApplication::applicationDisplayName());
    m_widget->setMinimumSize(kMinimumSize);
    m_widget->resize(kDefaultSize);
    auto* layout = new QVBoxLayout(m_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

Window::~Window() {
    if (m_root && m_root->isViewLoaded()) {
        m_root->view()->setParent(nullptr);  // the screen owns its view
    }
    // The QPointer reads null once Qt has destroyed the widget, and deleting null does nothing.
    delete m_widget.data();
}

void Window::setRootViewController(ViewControllerPtr root) {
    if (root == m_root || !m_widget) {
        return;
    }
    // Read once before anything changes, so each begin call below gets its matching end call.
    const bool visible = m_widget->isVisible();
    const ViewControllerPtr previous = std::move(m_root);
    m_root = std::move(root);
    if (previous && previous->isViewLoaded()) {
        if (visible) {
            previous->beginAppearanceTransition(false, false);
        }
        m_widget->layout()->removeWidget(previous->view());
        // Removing a widget from a layout leaves its parent unchanged, so the view is detached
        // separately.
        previous->view()->setParent(nullptr);
        if (visible) {
            previous->endAppearanceTransition();
        }
    }
    releaseAfterCurrentEvent(previous);
    if (!m_root) {
        return;
    }
    if (visible) {
        m_root->beginAppearanceTransition(true, false);
    }
    m_widget->layout()->addWidget(m_root->view());
    m_root->view()->show();
    if (visible) {
        m_root->endAppearanceTransition();
        m_root->view()->setFocus();
    }
}

void Window::makeKeyAndVisible() {
    if (!m_widget) {
        return;
    }
    // Taken before show(), after which isVisible() could no longer tell a first showing from a
    // repeat.
    const bool appearing = m_root && !m_widget->isVisible();
    if (appearing) {
        m_root->beginAppearanceTransition(true, false);
    }
    m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
    if (appearing) {
        m_root->endAppearanceTransition();
    }
}

}  // namespace korvane
