// Crash reports: on a fatal signal a short report (signal, version, backtrace) is written into
// the reports folder by async-signal-safe code, and the process then dies of that signal as it
// would have. Reports left by earlier runs are sent at the next launch when an endpoint is set.
// platform/services.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Url.h"
#include "platform/services/ServicesConfiguration.h"

namespace korvane {

namespace CrashReporter {

// The folder of reports for a configuration: dataDirectory/crash-reports.
Url reportsDirectory(const ServicesConfiguration& configuration);

// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, writing into
// reportsDirectory(configuration), which is made now. Installing again moves the reports to the
// new folder. Call from the main thread at launch.
Status install(const ServicesConfiguration& configuration);

// The reports waiting to be sent, oldest first.
std::vector<Url> pendingReports(const ServicesConfiguration& configuration);

// Sends each waiting report to the endpoint and deletes the ones it accepted; keeps them all
// without an endpoint. Blocks the calling thread (use a background queue); answers how many went.
Result<int> sendPendingReports(const ServicesConfiguration& configuration);

inline constexpr const char* kCrashReporterErrorDomain = "korvane.crashreporter";
enum class CrashReporterErrorCode : int {
    noDataDirectory = 1,  // the configuration names no folder to keep reports in
};

// Reports kept at most; older ones are deleted at install.
inline constexpr std::size_t kMaximumKeptReports = 10;

}  // namespace CrashReporter

}  // namespace korvane
