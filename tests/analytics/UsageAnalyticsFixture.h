// The setting the usage analytics tests share (here and in tests/RemoteSettings): a local HTTPS
// analytics endpoint that answers every batch, an analytics client and usage analytics over it in
// a temporary folder. Batches leave only when a test flushes.
#pragma once

#include <gtest/gtest.h>

#include "analytics/UsageAnalytics.h"
#include "platform/base/Preferences.h"
#include "platform/services/Analytics.h"
#include "platform/services/Installations.h"
#include "shell/UserSettings.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane::test {

class UsageAnalyticsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server.answer("/analytics", 200, "{}");
        auto configuration = testConfiguration(server, certificate, directory.file("data"));
        configuration.analyticsUploadDelay = std::chrono::seconds(60);  // batches go out when a test flushes
        installations.configure(configuration);
        analytics.configure(configuration);
    }

    TemporaryDirectory directory;
    TestCertificate certificate = makeTestCertificate(directory.path());
    TestHttpsServer server{certificate};
    Installations installations;
    Analytics analytics{installations};
    Preferences preferences{directory.url().appendingPathComponent("preferences")};
    UserSettings userSettings{preferences};
    UsageAnalytics usage{userSettings, analytics};
};

}  // namespace korvane::test
