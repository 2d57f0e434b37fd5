// The main screen, root of the navigation stack: the two ways to make a Live Photo (from a video,
// from photos), the wallpaper tutorial and, in the bar, the settings. Screens (Qt).
#pragma once

#include <vector>

#include "platform/ui/ViewController.h"

class QPushButton;

namespace korvane {

class MenuViewController : public ViewController {
public:
    // Most photos the photo picker lets the user select, and the longest video converted without
    // the length warning, in seconds.
    int maxFrames = 10;
    int maxSeconds = 30;

    // The card views, styled when the view loads.
    std::vector<QWidget*> cardContainers;

    void fromVideoTapped();
    void fromPhotosTapped();
    void wallpaperTutorialTapped();
    void showSettings();

protected:
    void connectOutlets() override;
    void viewDidLoad() override;
};

}  // namespace korvane
