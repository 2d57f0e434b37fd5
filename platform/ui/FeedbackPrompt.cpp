/*
 * Builds the prompt's question and its three buttons, and lets just one of them take effect. The
 * answers and close() share m_answered: whichever runs first sets it, and later calls do nothing.
 * An answer hands control to its handler and leaves the dismissal to it, while close() dismisses
 * the prompt itself.
 */
#include "platform/ui/FeedbackPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/ImageAssets.h"
#include "platform/ui/ImageView.h"

namespace korvane {

void FeedbackPrompt::present(ViewController& screen, const std::string& appName,
                             std::function<void()> positive, std::function<void()> negative) {
    // The shared pointer goes straight to the presenting screen; nothing here keeps the prompt.
    screen.present(std::make_shared<FeedbackPrompt>(appName, std::move(positive), std::move(negative)), true);
}

FeedbackPrompt::FeedbackPrompt(std::string appName, std::function<void()> positive,
                               std::function<void()> negative)
    : m_appName(std::move(appName)), m_positive(std::move(positive)), m_negative(std::move(negative)) {
    setTitle("Enjoying " + m_appName + "?");
}

// The flag is set before the handler runs, so a second click, or a close() that the handler's own
// dismissal sets off, finds the prompt already answered. The handler must not be empty, because
// calling an empty std::function throws.
void FeedbackPrompt::answerPositive() {
    if (!m_answered) {
        m_answered = true;
        m_positive();
    }
}

void FeedbackPrompt::answerNegative() {
    if (!m_answered) {
        m_answered = true;
        m_negative();
    }
}

// Does nothing once an answer was given, so the handler's dismissal is not doubled.
void FeedbackPrompt::close() {
    if (!m_answered) {
        m_answered = true;
        dismiss(true);
    }
}

QWidget* FeedbackPrompt::loadContent() {
    auto* content = new QWidget();
    content->setAccessibleName(QString::fromStdString(title()));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 28, 32, 20);
    column->setSpacing(12);
    auto* icon = new ImageView(content);
    icon->setImage(NamedImage::named("korvane"));
    icon->setFixedSize(64, 64);
    icon->setAccessibleName(QString::fromStdString(m_appName));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* question = new QLabel(QString::fromStdString("Do you enjoy " + m_appName + "?"), content);
    QFont bold = question->font();
    bold.setWeight(QFont::DemiBold);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    question->setFont(bold);
    question->setAlignment(Qt::AlignCenter);
    question->setWordWrap(true);
    column->addWidget(question);
    auto* detail = new QLabel("Your answer helps us make it better.", content);
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    column->addWidget(detail);

    auto* answers = new QHBoxLayout();
    answers->setSpacing(8);
    auto* later = new QPushButton("Not Now", content);
    auto* no = new QPushButton("Not Really", content);
    auto* yes = new QPushButton("Yes, I Do!", content);
    for (QPushButton* button : {later, no, yes}) {
        button->setAccessibleName(button->text());
        // In a dialog, an auto-default button is pressed by Enter while it has the focus, so the
        // keyboard reaches all three answers.
        button->setAutoDefault(true);
        answers->addWidget(button);
    }
    // Enter means yes when the focus is on no other auto-default button.
    yes->setDefault(true);
    column->addLayout(answers);
    QObject::connect(yes, &QPushButton::clicked, this, &FeedbackPrompt::answerPositive);
    QObject::connect(no, &QPushButton::clicked, this, &FeedbackPrompt::answerNegative);
    QObject::connect(later, &QPushButton::clicked, this, &FeedbackPrompt::close);
    return content;
}

}  // namespace korvane
