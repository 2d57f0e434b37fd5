/*
 * Carries what a bar button shows and the action behind it; trigger() runs that action, and an
 * item made without one, as by the two-argument withTitle, ignores the press.
 */
#include "platform/ui/BarButtonItem.h"

namespace korvane {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, Style style) {
    return std::make_shared<BarButtonItem>(std::move(title), std::string(), style, nullptr);
}

BarButtonItem::BarButtonItem(std::string title, std::string imageName, Style style,
                             std::function<void()> action)
    : m_title(std::move(title)),
      m_imageName(std::move(imageName)),
      m_style(style),
      m_action(std::move(action)) {}

void BarButtonItem::trigger() const {
    if (m_action) {
        m_action();
    }
}

}  // namespace korvane
