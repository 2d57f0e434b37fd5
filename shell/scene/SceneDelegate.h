// The scene delegate: makes the window when the scene connects and shows the onboarding the first
// time, the main navigation stack every later time; takes over from the onboarding when it is
// done. Application shell (Qt).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Window.h"
#include "screens/OnboardingViewControllerV2.h"

namespace korvane {

class SceneDelegate : public WindowSceneDelegate,
                      public OnboardingDelegate,
                      public std::enable_shared_from_this<SceneDelegate> {
public:
    // `launchFiles` go to the menu once it is on screen (after the onboarding, on a first start).
    explicit SceneDelegate(std::vector<Url> launchFiles = {}) : m_launchFiles(std::move(launchFiles)) {}

    void willConnect(Scene& scene) override;
    // Lets go of the window, and with it the onboarding, which holds this delegate strongly.
    void didDisconnect(Scene& scene) override;
    void onboardingDidFinish() override;

    // Empty until a window scene connects.
    std::shared_ptr<Window> window;

private:
    ViewControllerPtr makeMainStack();

    std::vector<Url> m_launchFiles;
};

}  // namespace korvane
