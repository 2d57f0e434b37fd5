/*
 * Follows remote configuration values through their two steps: a fetch brings them in, and an
 * activation makes them visible to readers. Both are asynchronous, so helpers run the main run
 * loop until the callback has fired. The values and the time of the fetch are cached in a file in
 * the data folder, which tests reach through a second object or by damaging the file directly.
 * Failures of the server, the answer or the disk must leave the active values as they were.
 */
#include "platform/services/RemoteConfig.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

struct FetchOutcome {
    // The default doubles as a sign that the callback did not run, since a finished fetch reports
    // success, failure or throttled in these tests.
    RemoteConfigFetchStatus status = RemoteConfigFetchStatus::noFetchYet;
    std::optional<Error> error;
};

// The expiration is the age up to which an earlier fetch is good enough. Zero sends the fetch to
// the network, while 3600s lets a fetch made moments ago answer from the cache.
FetchOutcome fetchAndWait(RemoteConfig& config, std::chrono::seconds expiration) {
    std::atomic<bool> done = false;
    FetchOutcome outcome;
    config.fetch(expiration, [&](RemoteConfigFetchStatus status, std::optional<Error> error) {
        outcome = {status, std::move(error)};
        done = true;
    });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
    return outcome;
}

// The first member tells whether the activation changed anything. False with no error means there
// was nothing new, and false with an error means it failed.
std::pair<bool, std::optional<Error>> activateAndWait(RemoteConfig& config) {
    std::atomic<bool> done = false;
    std::pair<bool, std::optional<Error>> outcome;
    config.activate([&](bool changed, std::optional<Error> error) {
        outcome = {changed, std::move(error)};
        done = true;
    });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
    return outcome;
}

class RemoteConfigTest : public ::testing::Test, protected test::LocalServices {
protected:
    void SetUp() override { config.configure(configuration); }

    RemoteConfig config;
};

TEST_F(RemoteConfigTest, FetchedValuesBecomeActiveOnlyWhenActivated) {
    server.answer("/config", 200, R"({"color":"blue","limit":"42","ab_test":"variant_a"})");
    EXPECT_EQ(config.lastFetchStatus(), RemoteConfigFetchStatus::noFetchYet);
    FetchOutcome fetched = fetchAndWait(config, 0s);
    EXPECT_EQ(fetched.status, RemoteConfigFetchStatus::success);
    EXPECT_FALSE(fetched.error);
    // The fetch has succeeded, yet the value stays hidden: readers see only activated values, so
    // they do not change under a running app until it asks for them.
    EXPECT_FALSE(config.configValue("color").hasValue());

    auto [changed, error] = activateAndWait(config);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(error);
    EXPECT_EQ(config.configValue("color").stringValue(), "blue");
    // An unknown key reads as an empty string and not as an error; hasValue is what tells the two
    // apart.
    EXPECT_EQ(config.configValue("missing").stringValue(), "");
    // An empty prefix matches all the keys.
    EXPECT_EQ(config.allKeys(""), (std::set<std::string>{"ab_test", "color", "limit"}));
    EXPECT_EQ(config.allKeys("ab_"), (std::set<std::string>{"ab_test"}));

    EXPECT_FALSE(activateAndWait(config).first) << "nothing new to activate";
}

TEST_F(RemoteConfigTest, FetchYoungerThanTheExpirationAnswersFromTheCacheAcrossLaunches) {
    server.answer("/config", 200, R"({"color":"blue"})");
    ASSERT_EQ(fetchAndWait(config, 3600s).status, RemoteConfigFetchStatus::success);
    ASSERT_TRUE(activateAndWait(config).first);
    // The server's answer changes to red, so a fetch that wrongly went to the network would show
    // up both in the request count and in the value.
    server.answer("/config", 200, R"({"color":"red"})");
    // An answer from the cache also reports success, so the status alone cannot show whether a
    // request was made; the count has to.
    EXPECT_EQ(fetchAndWait(config, 3600s).status, RemoteConfigFetchStatus::success);
    EXPECT_EQ(server.requests("/config").size(), 1u);

    RemoteConfig nextLaunch;
    nextLaunch.configure(configuration);
    EXPECT_EQ(nextLaunch.configValue("color").stringValue(), "blue") << "activated on an earlier launch";
    // The new object makes no request either, so the time of the last fetch was saved along with
    // the values.
    EXPECT_EQ(fetchAndWait(nextLaunch, 3600s).status, RemoteConfigFetchStatus::success);
    EXPECT_EQ(server.requests("/config").size(), 1u);

    EXPECT_EQ(fetchAndWait(nextLaunch, 0s).status, RemoteConfigFetchStatus::success);
    EXPECT_EQ(server.requests("/config").size(), 2u) << "an expired fetch goes to the network";
    EXPECT_TRUE(activateAndWait(nextLaunch).first);
    EXPECT_EQ(nextLaunch.configValue("color").stringValue(), "red");
}

struct BadAnswer {
    const char* name;
    int status;
    std::string body;
};

void PrintTo(const BadAnswer& testCase, std::ostream* out) {
    *out << testCase.name;
}

// Inherits the configured fixture and adds the parameter, so each bad answer runs against a fresh
// data folder and server.
class RemoteConfigBadAnswers : public RemoteConfigTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(RemoteConfigBadAnswers, FailAndLeaveTheActiveValuesAlone) {
    // A good value is fetched and activated first. Without it, the checks below could not tell
    // values left alone from values that were never there.
    server.answer("/config", 200, R"({"color":"blue"})");
    ASSERT_EQ(fetchAndWait(config, 0s).status, RemoteConfigFetchStatus::success);
    ASSERT_TRUE(activateAndWait(config).first);

    server.answer("/config", GetParam().status, GetParam().body);
    FetchOutcome outcome = fetchAndWait(config, 0s);
    EXPECT_EQ(outcome.status, RemoteConfigFetchStatus::failure);
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.error->localizedDescription().empty());
    // A refused answer must leave nothing behind that a later activation could pick up.
    EXPECT_FALSE(activateAndWait(config).first);
    EXPECT_EQ(config.configValue("color").stringValue(), "blue");
    EXPECT_EQ(config.allKeys("").size(), 1u);
}

// Each case breaks one rule. Array is valid JSON but not an object, and NumberValue has a number
// where values must be strings. Huge is well formed but adds 8 characters of JSON around
// kMaximumAnswerBytes of filler, so it passes the limit by 8. ServerError has a good body, so only
// its status condemns it.
INSTANTIATE_TEST_SUITE_P(
    Answers, RemoteConfigBadAnswers,
    ::testing::Values(BadAnswer{"Garbage", 200, "\x01\xffnot json at all"},
                      BadAnswer{"Array", 200, R"(["a"])"}, BadAnswer{"NumberValue", 200, R"({"color":3})"},
                      BadAnswer{"Truncated", 200, R"({"color":"re)"},
                      BadAnswer{"Huge", 200,
                                "{\"k\":\"" + std::string(RemoteConfig::kMaximumAnswerBytes, 'x') + "\"}"},
                      BadAnswer{"ServerError", 500, R"({"color":"red"})"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RemoteConfigTest, TooManyRequestsIsThrottledWithoutAnError) {
    server.answer("/config", 429, "");
    FetchOutcome outcome = fetchAndWait(config, 0s);
    // 429 has a status of its own and no error, unlike the 500 among the bad answers, so callers
    // can tell being asked to wait from a failure.
    EXPECT_EQ(outcome.status, RemoteConfigFetchStatus::throttled);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(config.lastFetchStatus(), RemoteConfigFetchStatus::throttled);
}

TEST_F(RemoteConfigTest, SlowServerFailsWithinTheTimeoutAndTheMainQueueRuns) {
    configuration.totalTimeout = 300ms;
    // The shorter timeout takes effect only when the object is configured again, since SetUp has
    // already passed it the longer one.
    config.configure(configuration);
    server.hold("/config");
    std::atomic<bool> done = false;
    std::optional<Error> error;
    config.fetch(0s, [&](RemoteConfigFetchStatus, std::optional<Error> e) {
        error = std::move(e);
        done = true;
    });
    bool mainQueueRan = false;
    // The block records whether the fetch was still pending when it ran. Had fetch blocked the
    // main thread until the timeout, done would already be true by then and the flag would stay
    // false.
    DispatchQueue::main()->async([&] { mainQueueRan = !done; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
    EXPECT_TRUE(mainQueueRan) << "the main queue ran while the fetch was waiting";
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("timed out"), std::string::npos)
        << error->localizedDescription();
}

TEST_F(RemoteConfigTest, WithoutAnEndpointFetchFailsPolitely) {
    // Never configured, so it has no endpoint. The fetch must still call back with a readable
    // error, and activating afterwards finds nothing to change.
    RemoteConfig offline;
    FetchOutcome outcome = fetchAndWait(offline, 3600s);
    EXPECT_EQ(outcome.status, RemoteConfigFetchStatus::failure);
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->localizedDescription().find("no remote configuration endpoint"),
              std::string::npos);
    EXPECT_FALSE(activateAndWait(offline).first);
    EXPECT_TRUE(offline.allKeys("").empty());
}

TEST_F(RemoteConfigTest, ActivationThatCannotBeSavedChangesNothing) {
    server.answer("/config", 200, R"({"color":"blue"})");
    ASSERT_EQ(fetchAndWait(config, 0s).status, RemoteConfigFetchStatus::success);
    // A directory where the cache file belongs: it can neither be replaced nor written.
    const Url cache = configuration.dataDirectory.appendingPathComponent("remote-config.json");
    // The fetch has already written this file, so it must be removed before a directory can take
    // its name.
    ASSERT_TRUE(FileManager::removeItem(cache));
    // The inner folder keeps the directory from being empty, so a rename cannot replace it.
    // Passing true creates the missing parent, which is the directory named like the cache file.
    ASSERT_TRUE(FileManager::createDirectory(cache.appendingPathComponent("blocker"), true));
    auto [changed, error] = activateAndWait(config);
    EXPECT_FALSE(changed);
    ASSERT_TRUE(error);
    // The value must not become active in memory when saving it failed; otherwise this launch
    // would show a value that the next one does not have.
    EXPECT_FALSE(config.configValue("color").hasValue());
}

TEST_F(RemoteConfigTest, DamagedCacheReadsAsEmpty) {
    // The JSON breaks off inside an array, as a file cut short would.
    ASSERT_TRUE(FileManager::writeAtomically(
        configuration.dataDirectory.appendingPathComponent("remote-config.json"), "{\"active\": [1,2"));
    // The capture starts before configure so that it catches the warning whether the cache is read
    // there or on first use. Exactly one line is expected, so the damage is reported once and not
    // on each read.
    test::ConsoleCapture console;
    RemoteConfig damaged;
    damaged.configure(configuration);
    EXPECT_TRUE(damaged.allKeys("").empty());
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("damaged remote configuration cache"), std::string::npos);
}

TEST(RemoteConfigFetchStatus, HasAPrintableForm) {
    EXPECT_EQ(describe(RemoteConfigFetchStatus::noFetchYet), "noFetchYet");
    EXPECT_EQ(describe(RemoteConfigFetchStatus::success), "success");
    EXPECT_EQ(describe(RemoteConfigFetchStatus::failure), "failure");
    EXPECT_EQ(describe(RemoteConfigFetchStatus::throttled), "throttled");
}

}  // namespace
}  // namespace korvane
