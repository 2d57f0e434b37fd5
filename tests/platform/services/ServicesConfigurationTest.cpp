/*
 * Checks how ServicesConfiguration::load builds a configuration from a JSON settings file and
 * KORVANE_* environment variables. A test writes its settings file, or leaves it out, sets any
 * overrides for the length of its scope, then loads and compares the fields. Reports about bad
 * input are counted through a console capture, which has to exist before load runs.
 */
#include "platform/services/ServicesConfiguration.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

class ServicesConfigurationTest : public ::testing::Test {
protected:
    Url settingsFile() const { return directory.url().appendingPathComponent("services.json"); }

    // GoogleTest builds a new fixture for each test, so a settings file written by one test is
    // never seen by the next.
    test::TemporaryDirectory directory;
};

TEST_F(ServicesConfigurationTest, NothingConfiguredMeansEveryServiceStaysOffline) {
    auto configuration = ServicesConfiguration::load(settingsFile(), directory.url());
    EXPECT_TRUE(configuration.remoteConfigURL.empty());
    EXPECT_TRUE(configuration.analyticsURL.empty());
    EXPECT_TRUE(configuration.installationsURL.empty());
    EXPECT_TRUE(configuration.crashReportsURL.empty());
    // The version is the one field here that has a value without any settings.
    EXPECT_FALSE(configuration.appVersion.empty());
}

TEST_F(ServicesConfigurationTest, SettingsFileIsReadAndTheEnvironmentWins) {
    test::writeFile(settingsFile().path(), R"({"remote_config_url": "https://config.test/v1",
        "analytics_url": "https://analytics.test/batch", "ca_file": "/etc/ca.pem", "timeout_ms": 2500})");
    // The file names analytics.test for the same setting, so the value loaded shows which source
    // won.
    test::ScopedEnvironment analytics("KORVANE_ANALYTICS_URL", "https://other.test/batch");
    test::ScopedEnvironment connect("KORVANE_SERVICES_CONNECT_TIMEOUT_MS", "700");
    auto configuration = ServicesConfiguration::load(settingsFile(), directory.url());
    EXPECT_EQ(configuration.remoteConfigURL, "https://config.test/v1");
    EXPECT_EQ(configuration.analyticsURL, "https://other.test/batch");
    EXPECT_EQ(configuration.caFile, "/etc/ca.pem");
    EXPECT_EQ(configuration.totalTimeout, 2500ms);
    EXPECT_EQ(configuration.connectTimeout, 700ms);
    EXPECT_EQ(configuration.dataDirectory, directory.url());
}

TEST_F(ServicesConfigurationTest, WrongValuesAreReportedAndIgnored) {
    test::writeFile(settingsFile().path(),
                    R"({"remote_config_url": 5, "timeout_ms": 0, "connect_timeout_ms": "fast",
                        "installations_url": "https://ids.test"})");
    test::ScopedEnvironment timeout("KORVANE_SERVICES_TIMEOUT_MS", "99999999");
    test::ConsoleCapture console;
    auto configuration = ServicesConfiguration::load(settingsFile(), directory.url());
    EXPECT_TRUE(configuration.remoteConfigURL.empty());
    EXPECT_EQ(configuration.installationsURL, "https://ids.test");
    // Compared with a default-constructed configuration, so a change of the defaults needs no
    // change here.
    EXPECT_EQ(configuration.totalTimeout, ServicesConfiguration().totalTimeout);
    EXPECT_EQ(configuration.connectTimeout, ServicesConfiguration().connectTimeout);
    // Four bad values, four lines: the number given as a URL, the timeout of 0, the word "fast",
    // and 99999999 from the environment.
    EXPECT_EQ(console.lines().size(), 4u);
}

TEST_F(ServicesConfigurationTest, UnreadableSettingsFileIsReportedAndIgnored) {
    test::writeFile(settingsFile().path(), "{not json");
    test::ConsoleCapture console;
    auto configuration = ServicesConfiguration::load(settingsFile(), directory.url());
    EXPECT_TRUE(configuration.remoteConfigURL.empty());
    // ASSERT ends the test here on a wrong count, before lines()[0] could read past the end.
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find(settingsFile().path()), std::string::npos);
}

}  // namespace
}  // namespace korvane
