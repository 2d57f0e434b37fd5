// The application delegate: the launch steps (services, the remote settings fetch, clean working
// directories) and the scene delegate class. Application shell (Qt).
#pragma once

#include "platform/ui/Application.h"

namespace korvane {

class AppDelegate : public ApplicationDelegate {
public:
    bool didFinishLaunching() override;
    std::shared_ptr<WindowSceneDelegate> makeSceneDelegate() override;
};

}  // namespace korvane
