/*
 * Checks which usage events reach the analytics endpoint, under which names, and how the consent
 * setting decides that. A test logs through the fixture's usage object, calls flush() to push the
 * batch out, and then reads the JSON bodies that the local server recorded. The server keeps its
 * requests for the whole test, so receivedNames() covers every flush made so far. Consent is
 * written straight into the user defaults that the settings read.
 */
#include "analytics/UsageAnalytics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/analytics/UsageAnalyticsFixture.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(UsageEvent, NamesAreTheServiceNames) {
    EXPECT_STREQ(eventName(UsageEvent::startedTutorial), "started_tutorial");
    EXPECT_STREQ(eventName(UsageEvent::developerTapped), "developer_tapped");
    EXPECT_STREQ(eventName(UsageEvent::positiveReview), "positive_review");
    EXPECT_STREQ(eventName(UsageEvent::negativeReview), "negative_review");
}

class UsageAnalyticsTest : public test::UsageAnalyticsFixture {
protected:
    // Waits until the flush callback has run, so the server's requests can be read right
    // afterwards. The main loop keeps running meanwhile, and a failed status is reported as a test
    // failure.
    void flush() {
        std::atomic<bool> done = false;
        analytics.flush([&](Status status) {
            EXPECT_TRUE(status) << status.error().localizedDescription();
            done = true;
        });
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
    }

    // Names of every event the server received, in order.
    std::vector<std::string> receivedNames() const {
        std::vector<std::string> names;
        for (const auto& request : server.requests("/analytics")) {
            const auto batch = nlohmann::json::parse(request.body);
            for (const auto& event : batch["events"]) {
                EXPECT_FALSE(event.contains("parameters")) << "usage events carry no parameters";
                names.push_back(event["name"]);
            }
        }
        return names;
    }

    void setConsent(bool allowed) {
        userSettings.userDefaults.setBool(userSettings.sendUsageDataKey, allowed);
    }
};

TEST_F(UsageAnalyticsTest, FreshInstallationSendsEventsByDefault) {
    usage.log(UsageEvent::startedTutorial);
    flush();
    EXPECT_EQ(receivedNames(), std::vector<std::string>{"started_tutorial"});
}

TEST_F(UsageAnalyticsTest, ConsentIsReadAtEveryEvent) {
    setConsent(false);
    usage.log(UsageEvent::startedTutorial);
    usage.log(UsageEvent::developerTapped);
    flush();
    EXPECT_TRUE(server.requests("/analytics").empty()) << "no event reaches the server without consent";

    setConsent(true);
    usage.log(UsageEvent::positiveReview);
    // Consent counts at the moment of log(), not at the flush: the event logged after this line
    // stays out although consent is back on before the batch leaves.
    setConsent(false);
    usage.log(UsageEvent::negativeReview);
    setConsent(true);
    usage.log(UsageEvent::developerTapped);
    flush();
    EXPECT_EQ(receivedNames(), (std::vector<std::string>{"positive_review", "developer_tapped"}));
}

TEST_F(UsageAnalyticsTest, ParticipatingTestsAreSetWhateverTheConsent) {
    for (bool allowed : {false, true}) {
        setConsent(allowed);
        const std::string text = allowed ? "|on|" : "|off|";
        usage.setParticipatingTests(text);
        flush();
        ASSERT_FALSE(server.requests("/analytics").empty()) << allowed;
        // The last request belongs to this round, as the first round's request is still recorded
        // in the second.
        const auto batch = nlohmann::json::parse(server.requests("/analytics").back().body);
        EXPECT_EQ(batch["user_properties"]["participating_tests"], text);
    }
    // Setting the property must not produce an event of its own, with or without consent.
    EXPECT_TRUE(receivedNames().empty());
}

}  // namespace
}  // namespace korvane
