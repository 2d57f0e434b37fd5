/*
 * Shows an alert's content and lets at most one of its actions take effect. A button click, or a
 * request to dismiss that finds a suitable action, ends in performAction, which marks the alert
 * answered, dismisses it and runs the handler once the dismissal completes. The buttons are built
 * from the actions present when loadContent runs, so actions have to be added before then.
 */
#include "platform/ui/AlertController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace korvane {

AlertController::AlertController(std::string title, std::string message, Style preferredStyle)
    : m_message(std::move(message)), m_style(preferredStyle) {
    setTitle(title);
}

void AlertController::addAction(AlertAction action) {
    m_actions.push_back(std::move(action));
}

void AlertController::performAction(std::size_t index) {
    if (index >= m_actions.size() || m_answered) {
        return;
    }
    // Set before dismissing, so a second click while the alert is closing cannot run another
    // handler.
    m_answered = true;
    std::function<void()> handler = m_actions[index].handler;
    // The alert keeps itself alive until it is gone and the handler has run.
    dismiss(true, [self = shared_from_this(), handler] {
        if (handler) {
            handler();
        }
    });
}

// The first cancel action is taken wherever it stands in the list. Without one, a sole action is
// taken; with two or more the request is ignored and the alert stays until a button is chosen.
void AlertController::dismissRequestedByUser() {
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        if (m_actions[i].style == AlertAction::Style::cancel) {
            return performAction(i);
        }
    }
    if (m_actions.size() == 1) {
        performAction(0);
    }
}

QWidget* AlertController::loadContent() {
    auto* content = new QWidget();
    content->setAccessibleName(QString::fromStdString(title()));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);

    auto* text = new QHBoxLayout();
    text->setSpacing(16);
    auto* icon = new QLabel(content);
    const int iconSize = content->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    icon->setPixmap(content->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);
    text->addWidget(icon);
    auto* words = new QVBoxLayout();
    words->setSpacing(8);
    auto* heading = new QLabel(QString::fromStdString(title()), content);
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    heading->setFont(bold);
    heading->setWordWrap(true);
    heading->setObjectName("alertTitle");
    words->addWidget(heading);
    if (!m_message.empty()) {
        auto* body = new QLabel(QString::fromStdString(m_message), content);
        body->setWordWrap(true);
        body->setObjectName("alertMessage");
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->setMinimumWidth(320);
        words->addWidget(body);
    }
    text->addLayout(words, 1);
    column->addLayout(text);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    bool defaultTaken = false;  // Enter takes the first default-style action
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        auto* button = new QPushButton(QString::fromStdString(m_actions[i].title), content);
        button->setAccessibleName(button->text());
        // For actions styled cancel, default, default, the second button becomes the default and
        // the third stays ordinary.
        if (!defaultTaken && m_actions[i].style == AlertAction::Style::defaultStyle) {
            button->setDefault(true);
            defaultTaken = true;
        }
        // Inside a dialog an auto-default button takes over Enter when it has focus; turning this
        // off leaves Enter to the button chosen above.
        button->setAutoDefault(false);
        // The index is captured by value and stays right because actions are only ever appended.
        QObject::connect(button, &QPushButton::clicked, this, [this, i] { performAction(i); });
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    return content;
}

}  // namespace korvane
