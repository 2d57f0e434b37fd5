#include "shell/scene/AppDelegate.h"

#include "launch/Launch.h"
#include "shell/scene/SceneDelegate.h"

namespace korvane {

bool AppDelegate::didFinishLaunching() {
    performLaunchSteps();
    return true;
}

std::shared_ptr<WindowSceneDelegate> AppDelegate::makeSceneDelegate() {
    return std::make_shared<SceneDelegate>();
}

}  // namespace korvane
