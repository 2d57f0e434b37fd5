// The one call that readies the online services at launch: remote configuration, installations,
// usage analytics and crash reports, all from one configuration. platform/services.
#pragma once

#include "platform/services/ServicesConfiguration.h"

namespace korvane {

namespace Services {

// Configures the process's RemoteConfig, Installations and Analytics instances, installs the crash
// reporter and sends the reports of earlier runs on a background queue. Returns at once; problems
// go to the console. Main thread, at launch.
void configure(const ServicesConfiguration& configuration);

}  // namespace Services

}  // namespace korvane
