/*
 * Builds the message form and turns its contents into a mailto: address for the desktop's mail
 * program. Text given before the form exists waits in the stored strings; once loadContent has
 * built the fields, mailtoUrl reads the subject and body from them, so the user's edits are what
 * is handed over. Both buttons end in finish, which reports one result to the delegate and ignores
 * later ones.
 */
#include "platform/ui/MailComposer.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/ui/UrlOpener.h"

namespace korvane {

namespace {

// Every character that could end a field or start another is encoded, so no text of the message
// can change the address (add a recipient, a header, a second body).
std::string encoded(const std::string& text) {
    // With no exceptions passed, even "&", "?" and "=" are escaped: "Q&A?" becomes "Q%26A%3F".
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// The separator goes in front of an item once the result has text, so {"a", "b"} with "," gives
// "a,b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string result;
    for (const std::string& item : items) {
        result += (result.empty() ? "" : separator) + item;
    }
    return result;
}

}  // namespace

bool MailComposeViewController::canSendMail() {
    return UrlOpener::shared().hasHandler("mailto");
}

MailComposeViewController::MailComposeViewController() {
    setTitle("New Message");
}

Url MailComposeViewController::mailtoUrl() const {
    std::vector<std::string> recipients;
    for (const std::string& recipient : m_recipients) {
        // "@" stays readable, but a comma inside a recipient becomes %2C and cannot be taken for
        // the comma that joined puts between recipients.
        recipients.push_back(QUrl::toPercentEncoding(QString::fromStdString(recipient), "@").toStdString());
    }
    // The field pointers are null until loadContent runs, so the address can also be asked for
    // before the form is shown.
    const std::string subject = m_subjectField ? m_subjectField->text().toStdString() : m_subject;
    const std::string body = m_bodyField ? m_bodyField->toPlainText().toStdString() : m_body;
    std::string address = "mailto:" + joined(recipients, ",") + "?subject=" + encoded(subject);
    // The subject parameter is present even when empty, while an empty body adds nothing: subject
    // "Hi" alone ends the address with "?subject=Hi".
    if (!body.empty()) {
        address += "&body=" + encoded(body);
    }
    return Url::withString(address);
}

void MailComposeViewController::handToMailProgram() {
    if (UrlOpener::shared().open(mailtoUrl())) {
        return finish(MailComposeResult::saved, std::nullopt);
    }
    finish(MailComposeResult::failed, Error(kErrorDomain, 1, "no mail program took the message"));
}

void MailComposeViewController::cancel() {
    finish(MailComposeResult::cancelled, std::nullopt);
}

void MailComposeViewController::finish(MailComposeResult result, std::optional<Error> error) {
    if (m_finished) {
        return;
    }
    // Set before the delegate is called, so a delegate that closes the composer from its callback,
    // and so reaches cancel, does not get a second result.
    m_finished = true;
    if (auto delegate = m_delegate.lock()) {
        delegate->mailComposeControllerDidFinish(*this, result, error);
    }
}

// The fields copy the stored subject and body once, here; the setters must run before this to show
// in the form.
QWidget* MailComposeViewController::loadContent() {
    auto* content = new QWidget();
    content->setAccessibleName("New Message");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* form = new QFormLayout();
    // A label, not a field: recipients can be copied but not edited, which is why mailtoUrl takes
    // them from m_recipients.
    auto* to = new QLabel(QString::fromStdString(joined(m_recipients, ", ")), content);
    to->setAccessibleName("To");
    to->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow("To:", to);
    m_subjectField = new QLineEdit(QString::fromStdString(m_subject), content);
    m_subjectField->setAccessibleName("Subject");
    form->addRow("Subject:", m_subjectField);
    column->addLayout(form);
    m_bodyField = new QPlainTextEdit(QString::fromStdString(m_body), content);
    m_bodyField->setAccessibleName("Message");
    m_bodyField->setMinimumSize(420, 200);
    column->addWidget(m_bodyField, 1);
    auto* note = new QLabel("The message opens in your mail program, where you send it.", content);
    note->setWordWrap(true);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancelButton = new QPushButton("Cancel", content);
    cancelButton->setAccessibleName("Cancel");
    // In a dialog, an auto-default button would take Enter when focused; without it Enter stays
    // with the default button below.
    cancelButton->setAutoDefault(false);
    auto* openButton = new QPushButton("Open in Mail Program", content);
    openButton->setAccessibleName("Open in Mail Program");
    openButton->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addWidget(openButton);
    column->addLayout(buttons);
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(openButton, &QPushButton::clicked, this, [this] { handToMailProgram(); });
    return content;
}

}  // namespace korvane
