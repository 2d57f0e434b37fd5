// The feedback prompt: asks whether the user enjoys the application, with a positive and a
// negative answer and "Not Now" to close it without answering. An answer calls exactly one of the
// two handlers, which dismiss the prompt themselves; "Not Now" (or Escape) dismisses it and calls
// neither. platform/ui; main thread.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/ViewController.h"

namespace korvane {

class FeedbackPrompt : public ViewController {
public:
    // Presents a prompt from `screen` for the application named `appName`.
    static void present(ViewController& screen, const std::string& appName, std::function<void()> positive,
                        std::function<void()> negative);

    FeedbackPrompt(std::string appName, std::function<void()> positive, std::function<void()> negative);

    void answerPositive();
    void answerNegative();
    void close();

protected:
    QWidget* loadContent() override;
    void dismissRequestedByUser() override { close(); }

private:
    std::string m_appName;
    std::function<void()> m_positive;
    std::function<void()> m_negative;
    bool m_answered = false;
};

}  // namespace korvane
