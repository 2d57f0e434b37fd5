// Where the online services live and how long a request may take: read from the settings file
// services.json in the config directory, then from KORVANE_* environment variables, which win.
// Nothing is compiled in: with nothing configured every service works offline. platform/services.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/Url.h"

namespace korvane {

struct ServicesConfiguration {
    // Endpoints (https only). Empty = that service stays on this machine.
    std::string remoteConfigURL;   // "remote_config_url" / KORVANE_REMOTE_CONFIG_URL
    std::string analyticsURL;      // "analytics_url" / KORVANE_ANALYTICS_URL
    std::string installationsURL;  // "installations_url" / KORVANE_INSTALLATIONS_URL
    std::string crashReportsURL;   // "crash_reports_url" / KORVANE_CRASH_REPORTS_URL
    // A PEM file of extra trusted certificates; empty = the system's store only.
    std::string caFile;  // "ca_file" / KORVANE_SERVICES_CA_FILE
    // Bounds on every request.
    std::chrono::milliseconds connectTimeout{
        5000};  // "connect_timeout_ms" / KORVANE_SERVICES_CONNECT_TIMEOUT_MS
    std::chrono::milliseconds totalTimeout{15000};  // "timeout_ms" / KORVANE_SERVICES_TIMEOUT_MS
    // How long queued analytics wait before a batch goes out, so events travel together.
    std::chrono::milliseconds analyticsUploadDelay{
        10000};  // "analytics_upload_delay_ms" / KORVANE_ANALYTICS_UPLOAD_DELAY_MS
    // Where caches, the analytics queue, the installation id and crash reports are kept.
    Url dataDirectory;
    // Reported with crash reports.
    std::string appVersion;

    // The configuration of this machine. Never fails: a settings file that cannot be read or has
    // wrong values is reported on the console and the rest is used. Any thread.
    static ServicesConfiguration load();
    // The same from a given settings file and data directory (tests, other roots).
    static ServicesConfiguration load(const Url& settingsFile, const Url& dataDirectory);
};

}  // namespace korvane
