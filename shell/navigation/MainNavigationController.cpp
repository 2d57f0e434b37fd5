/*
 * Builds one bar appearance and, after the base class has loaded the view, assigns it to both
 * appearance slots of the bar, so that scrolling content does not change the look.
 */
#include "shell/navigation/MainNavigationController.h"

namespace korvane {

NavigationBarAppearance MainNavigationController::barAppearance() {
    NavigationBarAppearance appearance;
    appearance.shadowColor = QColor(170, 170, 170);  // the phone's light grey
    appearance.shadowColor.setAlphaF(0.5F);
    appearance.backgroundEffect = BlurStyle::prominent;
    return appearance;
}

void MainNavigationController::viewDidLoad() {
    NavigationController::viewDidLoad();
    const NavigationBarAppearance appearance = barAppearance();
    navigationBar().standardAppearance = appearance;
    navigationBar().scrollEdgeAppearance = appearance;
}

}  // namespace korvane
