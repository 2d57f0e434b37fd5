/*
 * Drives the analytics queue against a local HTTPS server and judges it by the JSON bodies the
 * server recorded. Tests log events or set properties, flush, and compare what arrived, so the
 * answer the server is told to give must be in place before the flush. The fixture sets an upload
 * delay of a minute to keep background uploads out of the way, and tests that need one set the
 * delay to zero. Persistence is checked by building a second set of services on the same
 * configuration, which picks up the events the first one left on disk.
 */
#include "platform/services/Analytics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/Installations.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Turns the asynchronous flush into a blocking call by running the main run loop until the
// completion has fired. If 20 seconds pass first, the expectation fails here and the caller gets a
// default Status.
Status flushAndWait(Analytics& analytics) {
    std::atomic<bool> done = false;
    Status outcome;
    analytics.flush([&](Status status) {
        // The status is stored before the flag is set: whoever sees done as true through the
        // atomic also sees the finished status, even if the completion runs on another thread.
        outcome = status;
        done = true;
    });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
    return outcome;
}

// Every event the server received, in order, across batches.
std::vector<nlohmann::json> receivedEvents(const test::TestHttpsServer& server) {
    std::vector<nlohmann::json> events;
    for (const auto& request : server.requests("/analytics")) {
        const auto batch = nlohmann::json::parse(request.body);
        // Batches are flattened and nothing is deduplicated, so an event uploaded twice appears
        // twice. The tests rely on this to tell a retry from a single send.
        for (const auto& event : batch["events"]) {
            events.push_back(event);
        }
    }
    return events;
}

// The services as the next launch of the app configures them, reading what this one left.
struct Launch {
    explicit Launch(const ServicesConfiguration& configuration) {
        installations.configure(configuration);
        analytics.configure(configuration);
    }
    // analytics is built from installations, so installations has to be declared first: members
    // are constructed in declaration order and destroyed in reverse.
    Installations installations;
    Analytics analytics{installations};
};

class AnalyticsTest : public ::testing::Test, protected test::LocalServices {
protected:
    void SetUp() override {
        server.answer("/analytics", 200, "{}");
        configuration.analyticsUploadDelay = 60s;  // batches go out when the test flushes
        installations.configure(configuration);
        analytics.configure(configuration);
    }

    Installations installations;
    Analytics analytics{installations};
};

TEST_F(AnalyticsTest, EventsAndPropertiesGoOutInOneBatch) {
    // The value comes first and the name second, as the batch shows: participating_tests is the
    // key and |a1| its value.
    analytics.setProperty("|a1|", "participating_tests");
    analytics.log("started_tutorial", std::nullopt);
    analytics.log("with_parameters",
                  AnalyticsParameters{{"count", std::int64_t{3}}, {"label", std::string("x")}});
    ASSERT_TRUE(flushAndWait(analytics));

    // A fatal assertion, because the next line indexes the first request and would read past the
    // end if nothing had arrived.
    ASSERT_EQ(server.requests("/analytics").size(), 1u);
    const auto batch = nlohmann::json::parse(server.requests("/analytics")[0].body);
    EXPECT_EQ(batch["app_instance_id"], installations.installationID());
    EXPECT_EQ(batch["user_properties"]["participating_tests"], "|a1|");
    ASSERT_EQ(batch["events"].size(), 2u);
    EXPECT_EQ(batch["events"][0]["name"], "started_tutorial");
    EXPECT_FALSE(batch["events"][0].contains("parameters")) << "no parameters is absent, not empty";
    // The properties travel twice, once for the batch and once inside the event, which was logged
    // after the property was set.
    EXPECT_EQ(batch["events"][0]["user_properties"]["participating_tests"], "|a1|");
    EXPECT_EQ(batch["events"][1]["parameters"]["count"], 3);
    EXPECT_EQ(batch["events"][1]["parameters"]["label"], "x");

    // With nothing left to send, a flush still succeeds and makes no request.
    ASSERT_TRUE(flushAndWait(analytics));
    EXPECT_EQ(server.requests("/analytics").size(), 1u) << "sent events are not sent again";
}

TEST_F(AnalyticsTest, UploadsInTheBackgroundAfterTheDelay) {
    configuration.analyticsUploadDelay = 0ms;
    // Configuring the same object again replaces the minute set by the fixture. No flush follows,
    // so the request can only come from the background upload.
    analytics.configure(configuration);
    analytics.log("developer_tapped", std::nullopt);
    ASSERT_TRUE(server.waitForRequests("/analytics", 1, 20s));
    EXPECT_EQ(receivedEvents(server).at(0)["name"], "developer_tapped");
}

TEST_F(AnalyticsTest, EventsWaitInTheQueueWhileTheServerFailsAndSurviveALaunch) {
    server.answer("/analytics", 500, "");
    analytics.log("negative_review", std::nullopt);
    // A 500 makes the flush fail and leaves the event in the queue for a later attempt.
    EXPECT_FALSE(flushAndWait(analytics));

    server.answer("/analytics", 200, "{}");
    // The second launch shares only the configuration, and with it the data folder, so whatever it
    // sends must have been read from disk.
    Launch next(configuration);
    Analytics& nextLaunch = next.analytics;
    ASSERT_TRUE(flushAndWait(nextLaunch));
    const auto events = receivedEvents(server);
    // The server records a request whatever it answers: one event in the batch refused with 500
    // and the same one in the batch answered with 200 make two. The flush after that must leave
    // the count at two.
    ASSERT_EQ(events.size(), 2u) << "the failed attempt and the successful one";
    EXPECT_EQ(events.back()["name"], "negative_review");
    ASSERT_TRUE(flushAndWait(nextLaunch));
    EXPECT_EQ(receivedEvents(server).size(), 2u);
}

TEST_F(AnalyticsTest, NothingLeavesTheMachineWithoutAnEndpoint) {
    ServicesConfiguration offline = configuration;
    offline.analyticsURL.clear();
    // No delay, so a background upload that ignored the absent endpoint would get its chance
    // before the server's requests are counted.
    offline.analyticsUploadDelay = 0ms;
    analytics.configure(offline);
    analytics.log("started_tutorial", std::nullopt);
    analytics.setProperty("|x|", "participating_tests");
    Status flushed = flushAndWait(analytics);
    // Without an endpoint a flush reports failure, so success keeps meaning that the events were
    // delivered.
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(server.requests("/analytics").empty());

    analytics.configure(configuration);  // an endpoint configured later gets what was kept
    ASSERT_TRUE(flushAndWait(analytics));
    // One event, not two: setting a property does not queue an event of its own.
    ASSERT_EQ(receivedEvents(server).size(), 1u);
}

TEST_F(AnalyticsTest, InvalidNamesAreDroppedWithALine) {
    test::ConsoleCapture console;
    analytics.log("Started Tutorial", std::nullopt);
    analytics.log("", std::nullopt);
    analytics.log("ok_event", std::nullopt);
    ASSERT_TRUE(flushAndWait(analytics));
    const auto events = receivedEvents(server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "ok_event");
    // One line for each refused name, the one with a space and capitals and the empty one. The
    // accepted event prints nothing.
    EXPECT_EQ(console.lines().size(), 2u);
}

TEST_F(AnalyticsTest, LoggingReturnsWhileTheServerHoldsAnUpload) {
    server.hold("/analytics");
    analytics.log("first_event", std::nullopt);
    std::atomic<bool> done = false;
    analytics.flush([&](Status) { done = true; });
    // Waiting for the request to arrive proves that the upload is under way before the second
    // event is logged. Without it, both events might leave in one batch and the test would show
    // nothing about logging during an upload.
    ASSERT_TRUE(server.waitForRequests("/analytics", 1, 20s));
    analytics.log("second_event", std::nullopt);  // returns although the queue is busy uploading
    EXPECT_FALSE(done.load());
    server.release();
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
    // The second event was logged after the first batch had left, so it needs a flush of its own
    // and arrives behind the first.
    ASSERT_TRUE(flushAndWait(analytics));
    const auto events = receivedEvents(server);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["name"], "second_event");
}

// A queue whose file is damaged part way through its events: the read fails where the damage
// starts, and the upload stops with an error instead of sending the events read before it.
TEST_F(AnalyticsTest, ADamagedQueueIsAnErrorNotAShorterBatch) {
    server.answer("/analytics", 500, "");
    // Filler makes the database span many pages: 60 events of 400 characters are 24,000 bytes
    // before any overhead. The size assertion below confirms that there is a middle to damage.
    const std::string filler(400, 'x');
    for (int i = 0; i < 60; ++i) {
        analytics.log("queued_event", AnalyticsParameters{{"filler", filler}});
    }
    EXPECT_FALSE(flushAndWait(analytics));  // kept: the server failed
    const std::size_t attempts = server.requests("/analytics").size();

    // Pages of the events table follow the schema's; one in the middle of them is overwritten.
    const std::string path = data.path() + "/analytics.sqlite";
    std::string file = test::readFile(path);
    constexpr std::size_t kPage = 4096;
    ASSERT_GT(file.size(), 8 * kPage);
    // Integer division rounds down to a page boundary. A file of 45,056 bytes has 11 pages, 11 / 2
    // is 5, and the damage starts at byte 20,480, the first byte of the sixth page.
    const std::size_t damaged = (file.size() / kPage / 2) * kPage;
    // The replacement is exactly as long as the page, so the file keeps its size and the other
    // pages keep their offsets.
    file.replace(damaged, kPage, std::string(kPage, '\xff'));
    test::writeFile(path, file);

    // The server would accept a batch now, so the failure below has to come from reading the
    // queue.
    server.answer("/analytics", 200, "{}");
    Launch next(configuration);
    Analytics& nextLaunch = next.analytics;
    EXPECT_FALSE(flushAndWait(nextLaunch));
    EXPECT_EQ(server.requests("/analytics").size(), attempts) << "nothing goes out from a damaged queue";
}

}  // namespace
}  // namespace korvane
