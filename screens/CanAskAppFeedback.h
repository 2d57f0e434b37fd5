// Asking the user once whether they enjoy the application: the screens that ask (the menu, the
// preview) take this role. A positive answer requests a store review; a negative one opens a mail
// to support. Screens (Qt).
#pragma once

#include <string>

#include "platform/ui/ViewController.h"

namespace korvane {

class CanAskAppFeedback {
public:
    virtual ~CanAskAppFeedback() = default;

    // Shows the feedback prompt from the asking screen, once per installation ("DID_REQUEST").
    void askForFeedback();
    // Opens a new message to support in the mail program, or prints "Failed to open mail".
    static void openSupportMail();
    // The address openSupportMail opens.
    static std::string supportMailAddress();

protected:
    // The screen that asks; the prompt's handlers hold it weakly.
    virtual ViewController& askingScreen() = 0;
};

}  // namespace korvane
