/*
 * Drives RemoteSettings against a local HTTPS server and checks both its console lines and the
 * values it answers with afterwards. The fixture configures the client and the installations
 * before each test; fetchAndWait() performs one fetch and returns what was printed, and
 * activateRemoteValues() uses it to put a known configuration in force. The fault tests start from
 * such a configuration, break one thing, and expect an error line while the earlier value stays.
 */
#include "RemoteSettings/RemoteSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/Secrets.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane::remotesettings {
namespace {

using namespace std::chrono_literals;

class RemoteSettingsTest : public ::testing::Test, protected test::LocalServices {
protected:
    void SetUp() override {
        client.configure(configuration);
        installations.configure(configuration);
    }

    // Runs fetch(completion:) and answers what it printed; the completion must run exactly once.
    std::vector<std::string> fetchAndWait() {
        // Capturing starts before the fetch, so that no line can be missed.
        test::ConsoleCapture console;
        // A counter instead of a flag, so that a completion run twice by the time the wait ends is
        // noticed.
        std::atomic<int> completions = 0;
        settings.fetch([&] { ++completions; });
        EXPECT_TRUE(MainRunLoop::runUntil([&] { return completions.load() > 0; }, 20s));
        EXPECT_EQ(completions.load(), 1);
        return console.lines();
    }

    void activateRemoteValues(const std::string& json) {
        server.answer("/config", 200, json);
        auto lines = fetchAndWait();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines[0], "Activate remote configs successfuly");
    }

    // Moves the last fetch two hours back, as for a launch that comes after the cache expired.
    void ageTheCache() {
        // Needs an earlier activation, which writes this file. Only the file changes, not the
        // client's memory, so the fault test calls this before it configures the client again.
        const Url cache = data.url().appendingPathComponent("remote-config.json");
        auto state = nlohmann::json::parse(test::readFile(cache.path()));
        state["fetch_time"] = state["fetch_time"].get<std::int64_t>() - 7200;
        test::writeFile(cache.path(), state.dump());
    }

    RemoteConfig client;
    Installations installations;
    // Declared after the client and the installations because it is built from them, and members
    // are initialised in declaration order.
    RemoteSettings settings{client, installations};
};

TEST_F(RemoteSettingsTest, FetchActivatesAndPrintsTheRemoteConfigs) {
    server.answer("/config", 200, R"({"onboarding_variant":"variant_a","max_photos":"10"})");
    // The keys come out sorted: the server sends onboarding_variant first, yet max_photos is
    // printed first. The heading carries its own leading line break, and an empty line closes the
    // block.
    const std::vector<std::string> expected = {"Activate remote configs successfuly",
                                               "\nREMOTE CONFIGS:", "    max_photos: 10",
                                               "    onboarding_variant: variant_a", ""};
    EXPECT_EQ(fetchAndWait(), expected);
}

TEST_F(RemoteSettingsTest, EmptyConfigurationPrintsNoRemoteConfigsBlock) {
    server.answer("/config", 200, "{}");
    EXPECT_EQ(fetchAndWait(), std::vector<std::string>{"Activate remote configs successfuly"});
    test::ConsoleCapture console;
    settings.printRemoteConfigs();
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(RemoteSettingsTest, ThrottledFetchPrintsItsStatus) {
    // Status 429 is reported as a throttled status, not in the "Failed to fetch scenario: " form
    // that the other failures take.
    server.answer("/config", 429, "");
    EXPECT_EQ(fetchAndWait(), std::vector<std::string>{"Failed to fetch scenario with status throttled"});
}

TEST_F(RemoteSettingsTest, ActivationThatFailsIsPrinted) {
    server.answer("/config", 200, R"({"a":"1"})");
    // The cache file's place is taken by a directory, so the activation cannot be saved.
    ASSERT_TRUE(
        FileManager::createDirectory(data.url().appendingPathComponent("remote-config.json/x"), true));
    auto lines = fetchAndWait();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(lines.back().rfind("Failed to activate remote configs: ", 0), 0u) << lines.back();
    // The server did send "1" for this key, but values whose activation failed must not be served.
    EXPECT_EQ(settings.valueFor(ScenarioParameter<std::string>{"a", "default"}), "default");
}

enum class Fault { ServerDown, Slow, ServerError, Garbage, Huge, ExpiredCertificate };

struct FaultCase {
    const char* name;
    Fault fault;
    const char* cause;  // part of the printed error
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FaultCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class RemoteSettingsFaults : public RemoteSettingsTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RemoteSettingsFaults, ArePrintedAndThePreviousValuesStay) {
    // The numbers tell the sources apart: 10 is the value activated here, 3 is what the faulty
    // servers send where they send a readable number, and 1 is the default passed when reading.
    // Only 10 may be seen afterwards.
    activateRemoteValues(R"({"max_photos":"10"})");
    // Declared outside the switch because the server and its certificate file must still exist
    // when the fetch runs further down.
    std::unique_ptr<test::TestHttpsServer> expiredServer;
    test::TemporaryDirectory expiredDirectory;
    ServicesConfiguration faulty = configuration;
    switch (GetParam().fault) {
        case Fault::ServerDown: {
            // Destroyed at the end of this case, which leaves an address where nothing listens any
            // more.
            test::TestHttpsServer gone(certificate);
            faulty.remoteConfigURL = gone.url("/config");
            break;
        }
        case Fault::Slow:
            // The answer is held back until the end of the test, so the 300 ms limit has to end
            // the fetch.
            server.hold("/config");
            faulty.totalTimeout = 300ms;
            break;
        case Fault::ServerError:
            // The body is perfectly readable on purpose: the status alone has to keep the 3 from
            // being used.
            server.answer("/config", 500, R"({"max_photos":"3"})");
            break;
        case Fault::Garbage:
            server.answer("/config", 200, "<html>oops</html>");
            break;
        case Fault::Huge:
            // 1 << 20 is 1,048,576 nines; with the 17 characters around them the body has
            // 1,048,593 bytes. It is valid JSON, so only its size can be the reason for refusing
            // it.
            server.answer("/config", 200, "{\"max_photos\":\"" + std::string(1 << 20, '9') + "\"}");
            break;
        case Fault::ExpiredCertificate: {
            auto expired = test::makeTestCertificate(expiredDirectory.path(), true);
            expiredServer = std::make_unique<test::TestHttpsServer>(expired);
            expiredServer->answer("/config", 200, R"({"max_photos":"3"})");
            faulty.remoteConfigURL = expiredServer->url("/config");
            // The expired certificate is also named as the authority, so that its date, not an
            // unknown issuer, is what fails.
            faulty.caFile = expired.certificateFile;
            break;
        }
    }
    // The cache is aged first: with a recent fetch time the client could make do with what it has
    // and never meet the fault.
    ageTheCache();
    client.configure(faulty);  // keeps the values activated before, as a new launch would
    // Shows that the value survived the new configuration, so a loss found further down can only
    // come from the failed fetch.
    ASSERT_EQ(settings.valueFor(ScenarioParameter<std::int64_t>{"max_photos", 1}), 10);
    auto lines = fetchAndWait();
    // Exactly one line: a failed fetch must not go on to activate or to print the configuration.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to fetch scenario: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().cause), std::string::npos) << lines[0];
    EXPECT_EQ(settings.valueFor(ScenarioParameter<std::int64_t>{"max_photos", 1}), 10);
    // Lets go of the answer that the Slow case held back.
    server.release();
}

INSTANTIATE_TEST_SUITE_P(Faults, RemoteSettingsFaults,
                         ::testing::Values(FaultCase{"ServerDown", Fault::ServerDown, "connect"},
                                           FaultCase{"Slow", Fault::Slow, "timed out"},
                                           FaultCase{"ServerError", Fault::ServerError, "HTTP status 500"},
                                           FaultCase{"Garbage", Fault::Garbage, "not valid JSON"},
                                           FaultCase{"Huge", Fault::Huge, "larger than"},
                                           FaultCase{"ExpiredCertificate", Fault::ExpiredCertificate,
                                                     "expired"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RemoteSettingsTest, FetchNeverBlocksTheMainQueue) {
    server.answer("/config", 200, R"({"a":"1"})");
    server.hold("/config");
    test::ConsoleCapture console;
    std::atomic<bool> fetched = false;
    settings.fetch([&] { fetched = true; });  // from the main thread, as a screen could
    bool ranBeforeTheAnswer = false;
    // This block alone releases the held answer. A fetch that blocked the main thread would keep
    // it from running, so the answer could not arrive first.
    DispatchQueue::main()->async([&] {
        ranBeforeTheAnswer = !fetched;
        server.release();
    });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return fetched.load(); }, 20s));
    EXPECT_TRUE(ranBeforeTheAnswer);
    EXPECT_EQ(console.lines().at(0), "Activate remote configs successfuly");
}

TEST_F(RemoteSettingsTest, WithoutAnEndpointTheDefaultsServe) {
    // Neither object is ever configured, unlike the fixture's own. The completion must still run,
    // and reads must still give the default.
    RemoteConfig offlineClient;
    Installations offlineInstallations;
    RemoteSettings offline(offlineClient, offlineInstallations);
    test::ConsoleCapture console;
    std::atomic<bool> fetched = false;
    offline.fetch([&] { fetched = true; });
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return fetched.load(); }, 20s));
    EXPECT_EQ(
        console.lines(),
        std::vector<std::string>{"Failed to fetch scenario: no remote configuration endpoint is configured"});
    EXPECT_EQ(offline.valueFor(ScenarioParameter<bool>{"flag", true}), true);
}

TEST_F(RemoteSettingsTest, TypedReadsFollowTheReadingRules) {
    activateRemoteValues(R"({"b_caps":"TRUE","b_zero":"0","b_one":"1","b_mixed":"FaLsE","b_yes":"yes",
        "b_space":" true","b_empty":"","i_plus":"+42","i_minus_zero":"-0","i_float":"4.0","i_junk":"12a",
        "i_above":"9223372036854775808","i_max":"9223372036854775807","i_min":"-9223372036854775808",
        "i_below":"-9223372036854775809","i_signs":"+-1","i_sign":"+","i_space":" 5","i_empty":"",
        "s_spaces":"   ","s_text":" Hello ","s_empty":"","d_value":"4.0","n_value":"12"})");
    struct BoolCase {
        const char* key;
        bool defaultValue;
        bool expected;
    };
    // Each default is chosen to expose the fallback. "0" is read with default true, so false must
    // come from the text; "yes" is read with both defaults and returns each, so it is not
    // understood at all; " true" stays false because spaces are not trimmed.
    for (const BoolCase& c :
         {BoolCase{"b_caps", false, true}, BoolCase{"b_zero", true, false}, BoolCase{"b_one", false, true},
          BoolCase{"b_mixed", true, false}, BoolCase{"b_yes", true, true}, BoolCase{"b_yes", false, false},
          BoolCase{"b_space", false, false}, BoolCase{"b_empty", true, true},
          BoolCase{"b_absent", true, true}}) {
        EXPECT_EQ(settings.valueFor(ScenarioParameter<bool>{c.key, c.defaultValue}), c.expected) << c.key;
    }
    struct IntegerCase {
        const char* key;
        std::int64_t expected;
    };
    // No integer text sent above reads as 7, so a 7 below means that the default was used.
    constexpr std::int64_t kDefault = 7;
    // The limits of 64 bits are read exactly, while one step beyond either end gives the default
    // instead of a clamped or wrapped number. Text has to be a number as a whole: "12a" does not
    // become 12, nor "4.0" 4. A single leading plus is accepted.
    for (const IntegerCase& c :
         {IntegerCase{"i_plus", 42}, IntegerCase{"i_minus_zero", 0}, IntegerCase{"i_float", kDefault},
          IntegerCase{"i_junk", kDefault}, IntegerCase{"i_above", kDefault},
          IntegerCase{"i_max", std::numeric_limits<std::int64_t>::max()},
          IntegerCase{"i_min", std::numeric_limits<std::int64_t>::min()}, IntegerCase{"i_below", kDefault},
          IntegerCase{"i_signs", kDefault}, IntegerCase{"i_sign", kDefault}, IntegerCase{"i_space", kDefault},
          IntegerCase{"i_empty", kDefault}, IntegerCase{"i_absent", kDefault}}) {
        EXPECT_EQ(settings.valueFor(ScenarioParameter<std::int64_t>{c.key, kDefault}), c.expected) << c.key;
    }
    // Strings come back untrimmed, even when they hold nothing but spaces; an empty one counts as
    // absent and gives the default.
    EXPECT_EQ(settings.valueFor(ScenarioParameter<std::string>{"s_spaces", "d"}), "   ");
    EXPECT_EQ(settings.valueFor(ScenarioParameter<std::string>{"s_text", "d"}), " Hello ");
    EXPECT_EQ(settings.valueFor(ScenarioParameter<std::string>{"s_empty", "d"}), "d");
    EXPECT_EQ(settings.valueFor(ScenarioParameter<std::string>{"s_absent", "d"}), "d");
    // Types the rules do not cover always read their default, whatever the service holds.
    EXPECT_EQ(settings.valueFor(ScenarioParameter<double>{"d_value", 1.5}), 1.5);
    // "12" would be readable as std::int64_t, but int is a different type here and keeps its
    // default 3.
    EXPECT_EQ(settings.valueFor(ScenarioParameter<int>{"n_value", 3}), 3);
}

TEST_F(RemoteSettingsTest, InstallationTokenIsPrintedShortenedOrTheErrorIs) {
    const std::string token = "tok-abcdefghijklmnopqrstuvwxyz0123456789";
    server.answer("/installations", 200, "{\"token\":\"" + token + "\"}");
    {
        test::ConsoleCapture console;
        settings.logInstallationAuthToken();
        // The call takes no completion, so the printed line is the only sign that it has finished.
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return !console.lines().empty(); }, 20s));
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{"Installation auth token: " + redactedSecret(token)});
        // The line above compares with redactedSecret() itself; this check would also catch that
        // function returning the token unchanged.
        EXPECT_EQ(console.lines()[0].find(token), std::string::npos) << "tokens never go out whole";
    }
    // The second call has to ask the server again: a token kept from the first would print no
    // error.
    server.answer("/installations", 500, "");
    // A new capture, since the first one ended with its block and its lines would satisfy the wait
    // at once.
    test::ConsoleCapture console;
    settings.logInstallationAuthToken();
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return !console.lines().empty(); }, 20s));
    EXPECT_EQ(console.lines()[0].rfind("Error fetching token: ", 0), 0u) << console.lines()[0];
    EXPECT_NE(console.lines()[0].find("HTTP status 500"), std::string::npos);
}

}  // namespace
}  // namespace korvane::remotesettings
