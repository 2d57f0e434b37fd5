// The launch steps that are not screens, shared by the command-line tool and the desktop
// application: ready the online services, start the remote settings fetch without waiting for
// it, and give the working directories a clean start. Application level: above the shell and the
// remote settings it uses.
#pragma once

#include "platform/services/ServicesConfiguration.h"

namespace korvane {

// In order: configures the services from `configuration`; dispatches RemoteSettings' fetch to the
// user-initiated global queue, whose completion prints "Fetched remote settings"; creates the
// working directories (in the process's own working folder) and deletes every file in them, and
// the working folders that runs now gone left (never a running korvane's). Returns true (launch
// goes on whatever the services do). Main thread; returns without waiting for the network.
bool performLaunchSteps(const ServicesConfiguration& configuration);
// The same with the configuration of this machine (ServicesConfiguration::load()).
bool performLaunchSteps();

}  // namespace korvane
