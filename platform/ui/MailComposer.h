// The mail composer. A desktop sends mail through the user's own mail program, so the composer
// shows the message (recipients, subject, body) for a last look and then hands it to that
// program as a new message. It reports only what it knows: "saved" when the mail program took
// the message (the user sends it from there), "failed" when none did, "cancelled" when the user
// closed the composer; never "sent". platform/ui; main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/ui/ViewController.h"

class QLineEdit;
class QPlainTextEdit;

namespace korvane {

enum class MailComposeResult { cancelled, saved, sent, failed };

class MailComposeViewController;

class MailComposeDelegate {
public:
    virtual ~MailComposeDelegate() = default;
    // The composer is done; it stays on screen until the delegate dismisses it.
    virtual void mailComposeControllerDidFinish(MailComposeViewController& controller,
                                                MailComposeResult result,
                                                const std::optional<Error>& error) = 0;
};

class MailComposeViewController : public ViewController {
public:
    inline static const std::string kErrorDomain = "KorvaneMailErrorDomain";

    // Whether the desktop has a mail program (a handler for mailto: addresses).
    static bool canSendMail();

    MailComposeViewController();

    void setSubject(std::string subject) { m_subject = std::move(subject); }
    void setToRecipients(std::vector<std::string> recipients) { m_recipients = std::move(recipients); }
    void setMessageBody(std::string body) { m_body = std::move(body); }
    // Held weakly.
    void setMailComposeDelegate(std::weak_ptr<MailComposeDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    // The mailto: address that carries the message to the mail program.
    Url mailtoUrl() const;

    // What the composer's two buttons do.
    void handToMailProgram();
    void cancel();

protected:
    QWidget* loadContent() override;
    void dismissRequestedByUser() override { cancel(); }

private:
    void finish(MailComposeResult result, std::optional<Error> error);

    std::string m_subject;
    std::vector<std::string> m_recipients;
    std::string m_body;
    std::weak_ptr<MailComposeDelegate> m_delegate;
    QLineEdit* m_subjectField = nullptr;
    QPlainTextEdit* m_bodyField = nullptr;
    bool m_finished = false;
};

}  // namespace korvane
