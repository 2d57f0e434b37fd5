/*
 * Hands one configuration to each service in turn on the calling thread, then leaves sending
 * stored crash reports to a background queue. A crash reporter that fails to install is only
 * logged, and the sending is queued all the same.
 */
#include "platform/services/Services.h"

#include "platform/base/Console.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/Analytics.h"
#include "platform/services/CrashReporter.h"
#include "platform/services/Installations.h"
#include "platform/services/RemoteConfig.h"

namespace korvane {

namespace Services {

void configure(const ServicesConfiguration& configuration) {
    Installations::installations().configure(configuration);
    RemoteConfig::remoteConfig().configure(configuration);
    Analytics::shared().configure(configuration);
    if (Status installed = CrashReporter::install(configuration); !installed) {
        consoleLog("Crash reports are off: " + installed.error().localizedDescription());
    }
    // Captured by copy, because the task may run after the caller's configuration is gone.
    DispatchQueue::global(QualityOfService::Background)->async([configuration] {
        if (auto sent = CrashReporter::sendPendingReports(configuration); !sent) {
            consoleLog("Crash reports not sent: " + sent.error().localizedDescription());
        }
    });
}

}  // namespace Services

}  // namespace korvane
