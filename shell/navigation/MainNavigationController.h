// The application's navigation stack, with the bar's look: a light grey, half-transparent line
// under a translucent bar that looks the same at rest and with content scrolled under it.
// Application shell, screen classes (Qt).
#pragma once

#include "platform/ui/NavigationController.h"

namespace korvane {

class MainNavigationController : public NavigationController {
public:
    using NavigationController::NavigationController;

    // The appearance set on the bar when the stack's view loads.
    static NavigationBarAppearance barAppearance();

protected:
    void viewDidLoad() override;
};

}  // namespace korvane
