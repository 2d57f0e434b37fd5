// An alert: a title, a message and actions in the order given, shown modally over the screen that
// presents it. Enter takes the default action and Escape the cancel one (or the only action).
// Choosing an action dismisses the alert, then runs the action's handler. platform/ui; main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace korvane {

struct AlertAction {
    enum class Style { defaultStyle, cancel, destructive };

    std::string title;
    Style style = Style::defaultStyle;
    std::function<void()> handler;  // may be empty
};

class AlertController : public ViewController {
public:
    enum class Style { alert, actionSheet };

    AlertController(std::string title, std::string message, Style preferredStyle);

    void addAction(AlertAction action);
    const std::vector<AlertAction>& actions() const { return m_actions; }
    const std::string& message() const { return m_message; }
    Style preferredStyle() const { return m_style; }

    // Does what pressing the action's button does: dismisses the alert, then runs its handler.
    void performAction(std::size_t index);

protected:
    QWidget* loadContent() override;
    void dismissRequestedByUser() override;

private:
    std::string m_message;
    Style m_style;
    std::vector<AlertAction> m_actions;
    bool m_answered = false;
};

}  // namespace korvane
