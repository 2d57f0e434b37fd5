/*
 * Builds the services' settings in layers: the defaults in ServicesConfiguration, then the JSON
 * settings file, then environment variables. Reader parses the file once when constructed, and
 * each later call lays the file's value and then the variable's over one target field. A value of
 * the wrong kind or out of range is logged and skipped, so loading always ends with a complete
 * configuration.
 */
#include "platform/services/ServicesConfiguration.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/base/Console.h"
#include "platform/base/Directories.h"
#include "platform/base/FileManager.h"

namespace korvane {

namespace {

// No request may hang the service threads for long, whatever the settings say.
constexpr long long kLongestTimeoutMs = 120000;

struct Field {
    const char* fileKey;
    const char* environmentVariable;
};

constexpr Field kRemoteConfig{"remote_config_url", "KORVANE_REMOTE_CONFIG_URL"};
constexpr Field kAnalytics{"analytics_url", "KORVANE_ANALYTICS_URL"};
constexpr Field kInstallations{"installations_url", "KORVANE_INSTALLATIONS_URL"};
constexpr Field kCrashReports{"crash_reports_url", "KORVANE_CRASH_REPORTS_URL"};
constexpr Field kCaFile{"ca_file", "KORVANE_SERVICES_CA_FILE"};
constexpr Field kConnectTimeout{"connect_timeout_ms", "KORVANE_SERVICES_CONNECT_TIMEOUT_MS"};
constexpr Field kTotalTimeout{"timeout_ms", "KORVANE_SERVICES_TIMEOUT_MS"};
constexpr Field kUploadDelay{"analytics_upload_delay_ms", "KORVANE_ANALYTICS_UPLOAD_DELAY_MS"};

// The whole text must be one number within the limits. Parsing stops at the first character that
// does not fit, so "500ms" ends early and is refused, as are an empty text and a number too large
// for the type. With a minimum of 1, "0" is refused and "120000" is the largest accepted.
std::optional<long long> parseMilliseconds(const std::string& text, long long minimum) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > kLongestTimeoutMs) {
        return std::nullopt;
    }
    return value;
}

class Reader {
public:
    Reader(const Url& settingsFile) : m_file(settingsFile) {
        auto bytes = FileManager::readContents(settingsFile);
        if (!bytes) {
            return;  // no settings file: everything comes from the environment or stays off
        }
        // With exceptions turned off, broken JSON comes back as a discarded value. That is not an
        // object, so the check below catches bad syntax as well as a file holding, say, an array.
        m_settings = nlohmann::json::parse(*bytes, nullptr, false);
        if (!m_settings.is_object()) {
            complain("not a JSON object");
            m_settings = nlohmann::json::object();
        }
    }

    void text(const Field& field, std::string& target) {
        if (auto it = m_settings.find(field.fileKey); it != m_settings.end()) {
            if (it->is_string()) {
                target = it->get<std::string>();
            } else {
                complain(std::string("\"") + field.fileKey + "\" is not a string");
            }
        }
        // Read after the file so that the variable wins. One that is set but empty also counts,
        // and clears the file's value.
        if (const char* value = std::getenv(field.environmentVariable)) {
            target = value;
        }
    }

    // A timeout of 0 would mean none at all to the transfer library: timeouts start at 1.
    void milliseconds(const Field& field, std::chrono::milliseconds& target, long long minimum) {
        if (auto it = m_settings.find(field.fileKey); it != m_settings.end()) {
            // The number goes back to text so that the file and the environment share one check. A
            // value such as 1.5 or a quoted "500" becomes "?", which the parser refuses, so it is
            // reported like any other bad one.
            assignMilliseconds(field.fileKey, it->is_number_integer() ? it->dump() : std::string("?"), target,
                               minimum);
        }
        if (const char* value = std::getenv(field.environmentVariable)) {
            assignMilliseconds(field.environmentVariable, value, target, minimum);
        }
    }

private:
    void assignMilliseconds(const char* name, const std::string& text, std::chrono::milliseconds& target,
                            long long minimum) {
        // The target changes only on success: a bad variable keeps the file's number, and a bad
        // number in the file keeps the default.
        if (auto value = parseMilliseconds(text, minimum)) {
            target = std::chrono::milliseconds(*value);
            return;
        }
        complain(std::string(name) + " must be a whole number of milliseconds from " +
                 std::to_string(minimum) + " to " + std::to_string(kLongestTimeoutMs));
    }

    void complain(const std::string& reason) {
        consoleLog("Services settings " + m_file.path() + ": " + reason + "; ignored");
    }

    Url m_file;
    nlohmann::json m_settings = nlohmann::json::object();
};

}  // namespace

ServicesConfiguration ServicesConfiguration::load() {
    return load(Directories::configDirectory().appendingPathComponent("services.json"),
                Directories::dataDirectory().appendingPathComponent("services"));
}

ServicesConfiguration ServicesConfiguration::load(const Url& settingsFile, const Url& dataDirectory) {
    ServicesConfiguration configuration;
    configuration.dataDirectory = dataDirectory;
    configuration.appVersion = KORVANE_VERSION;
    Reader reader(settingsFile);
    reader.text(kRemoteConfig, configuration.remoteConfigURL);
    reader.text(kAnalytics, configuration.analyticsURL);
    reader.text(kInstallations, configuration.installationsURL);
    reader.text(kCrashReports, configuration.crashReportsURL);
    reader.text(kCaFile, configuration.caFile);
    reader.milliseconds(kConnectTimeout, configuration.connectTimeout, 1);
    reader.milliseconds(kTotalTimeout, configuration.totalTimeout, 1);
    // Zero is allowed here because this is a wait before uploading, not a transfer timeout.
    reader.milliseconds(kUploadDelay, configuration.analyticsUploadDelay, 0);
    return configuration;
}

}  // namespace korvane
