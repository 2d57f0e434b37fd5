/*
 * Runs the start-up steps in a fixed order and returns true without checking any of them. The
 * fetch runs on a global queue and may end after the return.
 */
#include "launch/Launch.h"

#include "RemoteSettings/RemoteSettings.h"
#include "platform/base/Console.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/Services.h"
#include "shell/FileSystem.h"

namespace korvane {

bool performLaunchSteps(const ServicesConfiguration& configuration) {
    // The queued task may start at once, so the services are configured before it is dispatched.
    Services::configure(configuration);
    DispatchQueue::global(QualityOfService::UserInitiated)->async([] {
        remotesettings::RemoteSettings::shared().fetch([] { consoleLog("Fetched remote settings"); });
    });
    FileSystem::shared().createDirectoriesIfNeeded();
    FileSystem::shared().deleteAllFiles();
    return true;
}

bool performLaunchSteps() {
    return performLaunchSteps(ServicesConfiguration::load());
}

}  // namespace korvane
