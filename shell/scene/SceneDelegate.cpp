/*
 * Picks the root screen from the stored onboarding flag when a window scene connects, and swaps in
 * the main stack when the onboarding finishes. Launch files wait in m_launchFiles until
 * makeMainStack() runs on either path, which hands them over once.
 */
#include "shell/scene/SceneDelegate.h"

#include "platform/dispatch/DispatchQueue.h"
#include "screens/MenuViewController.h"
#include "shell/UserSettings.h"
#include "shell/navigation/MainNavigationController.h"

namespace korvane {

ViewControllerPtr SceneDelegate::makeMainStack() {
    auto menu = std::make_shared<MenuViewController>();
    if (!m_launchFiles.empty()) {
        // Once the menu is on screen, as if the files had been dropped on it.
        DispatchQueue::main()->async([weakMenu = std::weak_ptr(menu), files = std::move(m_launchFiles)] {
            // The block holds the menu weakly: if it is gone by then, the files are dropped.
            if (auto shown = weakMenu.lock()) {
                shown->openFiles(files);
            }
        });
        // A moved-from vector has unspecified contents, so it is emptied explicitly.
        m_launchFiles.clear();
    }
    return std::make_shared<MainNavigationController>(menu);
}

void SceneDelegate::willConnect(Scene& scene) {
    auto* windowScene = dynamic_cast<WindowScene*>(&scene);
    if (!windowScene) {
        return;
    }
    window = std::make_shared<Window>(*windowScene);
    UserSettings& settings = UserSettings::shared();
    ViewControllerPtr root;
    if (settings.userDefaults.boolForKey(settings.didShowOnboardingKey)) {
        root = makeMainStack();
    } else {
        auto onboarding = std::make_shared<OnboardingViewControllerV2>();
        // Requires this delegate to be owned by a shared_ptr, as AppDelegate makes it.
        onboarding->delegate = shared_from_this();
        root = onboarding;
    }
    window->setRootViewController(root);
    window->makeKeyAndVisible();
}

void SceneDelegate::didDisconnect(Scene& /*scene*/) {
    window.reset();
}

void SceneDelegate::onboardingDidFinish() {
    // The scene may have disconnected while the onboarding was still finishing.
    if (!window) {
        return;
    }
    window->setRootViewController(makeMainStack());
    window->makeKeyAndVisible();
}

}  // namespace korvane
