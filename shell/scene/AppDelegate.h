// The application delegate: the launch steps (services, the remote settings fetch, clean working
// directories) and the scene delegate class. Application shell (Qt).
#pragma once

#include <vector>

#include "platform/base/Url.h"
#include "platform/ui/Application.h"

namespace korvane {

class AppDelegate : public ApplicationDelegate {
public:
    // Also takes the files the application was started with ("Open with Korvane"), for the menu.
    bool didFinishLaunching() override;
    std::shared_ptr<WindowSceneDelegate> makeSceneDelegate() override;

private:
    std::vector<Url> m_launchFiles;
};

}  // namespace korvane
