/*
 * Checks typed toggles and experiments against values fetched from a local HTTPS server, and the
 * list of participating experiments as it arrives in an analytics request. The shared fixture
 * configures the process-wide client and fetches once for its whole suite, after which its tests
 * only read. The experiment-list tests flush the analytics and inspect the last request the server
 * received. The types declared first differ in what the server holds for their keys: a usable
 * value, nothing, or text that cannot be read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "RemoteSettings/ABExperiment.h"
#include "RemoteSettings/ABTests.h"
#include "RemoteSettings/Environment.h"
#include "RemoteSettings/FeatureToggle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/analytics/UsageAnalyticsFixture.h"
#include "tests/support/TestSupport.h"

namespace korvane::remotesettings {
namespace {

using namespace std::chrono_literals;

// The default is false, so a true answer can only come from the server's "TRUE".
struct RemoteOnToggle : FeatureToggle<RemoteOnToggle> {
    static constexpr const char* toggleKey = "toggle_on";
    static constexpr bool defaultEnabled = false;
};
// The server sends no such key, so the true answer has to be the default.
struct AbsentToggle : FeatureToggle<AbsentToggle> {
    static constexpr const char* toggleKey = "toggle_absent";
    static constexpr bool defaultEnabled = true;
};
// The server sends "maybe", which is no boolean; the default true has to win over it, not false.
struct UnreadableToggle : FeatureToggle<UnreadableToggle> {
    static constexpr const char* toggleKey = "toggle_maybe";
    static constexpr bool defaultEnabled = true;
};

struct OnboardingExperiment : ABExperiment<OnboardingExperiment> {
    static constexpr const char* remoteKey = "onboarding_experiment";
    static constexpr const char* experimentKey = "ob1";
    static inline const Variant defaultVariant = Variants::base;
};
// Absent from the server's answer. Its default is deliberately different from Variants::base, so
// falling back to the base variant would be noticed.
struct AbsentExperiment : ABExperiment<AbsentExperiment> {
    static constexpr const char* remoteKey = "absent_experiment";
    static constexpr const char* experimentKey = "ab2";
    static inline const Variant defaultVariant = Variants::variantB;
};
// An experiment with integer variants: the default 2 and the remote 5 differ, so the test can tell
// which one was read.
struct CountExperiment : ABExperiment<CountExperiment, std::int64_t> {
    static constexpr const char* remoteKey = "count_experiment";
    static constexpr const char* experimentKey = "ce3";
    static constexpr Variant defaultVariant = 2;
};
// Keys sized so the published text is exactly 36 characters, and then 37.
struct SeventeenKey {
    // 17 characters here, 16 in SixteenKey and three bars make 36; EighteenKey in its place makes
    // 37.
    static constexpr const char* remoteKey = "r1";
    static constexpr const char* experimentKey = "experiment_alpha1";
};
struct SixteenKey {
    static constexpr const char* remoteKey = "r2";
    static constexpr const char* experimentKey = "experiment_bravo";
};
struct EighteenKey {
    static constexpr const char* remoteKey = "r3";
    static constexpr const char* experimentKey = "experiment_alpha12";
};

// Checked while compiling: the concept accepts an experiment and turns away a toggle, which has
// neither a remote key nor an experiment key.
static_assert(ABExperimentID<OnboardingExperiment>);
static_assert(!ABExperimentID<RemoteOnToggle>);

// The shared objects read the process's remote-configuration client, configured once here.
class SharedRemoteSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes first because the certificate is written into it, and the server
        // needs the certificate.
        s_directory = new test::TemporaryDirectory;
        s_certificate = test::makeTestCertificate(s_directory->path());
        s_server = new test::TestHttpsServer(s_certificate);
        s_server->answer("/config", 200,
                         R"({"toggle_on":"TRUE","toggle_maybe":"maybe","onboarding_experiment":"variant_a",
                             "count_experiment":"5"})");
        RemoteConfig::remoteConfig().configure(
            test::testConfiguration(*s_server, s_certificate, s_directory->file("data")));
        // Values can be read only once the completion has run. The 20 seconds are a ceiling, not a
        // delay.
        std::atomic<bool> fetched = false;
        RemoteSettings::shared().fetch([&] { fetched = true; });
        ASSERT_TRUE(MainRunLoop::runUntil([&] { return fetched.load(); }, 20s));
    }

    static void TearDownTestSuite() {
        // The client outlives this suite, so it is given an empty configuration before the server
        // and the data directory it used are deleted.
        RemoteConfig::remoteConfig().configure(ServicesConfiguration());
        delete s_server;
        delete s_directory;
    }

    static inline test::TemporaryDirectory* s_directory = nullptr;
    static inline test::TestCertificate s_certificate;
    static inline test::TestHttpsServer* s_server = nullptr;
};

TEST_F(SharedRemoteSettingsTest, TogglesReadTheRemoteSwitchOrTheirDefault) {
    EXPECT_TRUE(RemoteOnToggle::isEnabled());
    EXPECT_TRUE(AbsentToggle::isEnabled());
    EXPECT_TRUE(UnreadableToggle::isEnabled());
}

TEST_F(SharedRemoteSettingsTest, ExperimentsReadTheRemoteVariantOrTheirDefault) {
    EXPECT_EQ(OnboardingExperiment::currentVariant(), Variants::variantA);
    // Compared with the literal text, so that a changed constant fails here too.
    EXPECT_EQ(AbsentExperiment::currentVariant(), "variant_b");
    EXPECT_EQ(CountExperiment::currentVariant(), 5);
    EXPECT_EQ(std::string(Variants::base), "default");
}

TEST(Environment, IsHashableAndCarriesValues) {
    std::unordered_map<Environment, EnvironmentValue<std::string>> urls = {
        {Environment::dev, {"dev"}}, {Environment::appStore, {"store"}}};
    EXPECT_EQ(urls.at(Environment::appStore).value, "store");
    EXPECT_NE(Environment::dev, Environment::appStore);
}

class ABTestsTest : public test::UsageAnalyticsFixture {
protected:
    void SetUp() override {
        // This style runs the test binary afresh for the death test, since a bare fork is
        // unreliable in a process with several threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        UsageAnalyticsFixture::SetUp();
        // Consent is withdrawn for every test here, so whatever arrives was published without it.
        userSettings.userDefaults.setBool(userSettings.sendUsageDataKey, false);
    }

    // The value of "participating_tests" that reached the server.
    std::string publishedProperty() {
        std::atomic<bool> done = false;
        // The flush status is ignored; what the server received decides the result.
        analytics.flush([&](Status) { done = true; });
        EXPECT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
        auto requests = server.requests("/analytics");
        // No request gives an empty string, which stays distinct from the "|" that an empty list
        // publishes.
        if (requests.empty()) {
            return "";
        }
        return nlohmann::json::parse(requests.back().body)["user_properties"].value("participating_tests",
                                                                                    "");
    }

    ABTests tests{usage};
};

TEST_F(ABTestsTest, PublishesTheKeysJoinedByBarsEvenWithoutConsent) {
    test::ConsoleCapture console;
    tests.setParticipatingTests<OnboardingExperiment, AbsentExperiment>();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Compatible experiments: |ob1|ab2|"});
    EXPECT_EQ(publishedProperty(), "|ob1|ab2|");
}

TEST_F(ABTestsTest, EmptyListPublishesOneBar) {
    test::ConsoleCapture console;
    tests.setParticipatingTests<>();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Compatible experiments: |"});
    EXPECT_EQ(publishedProperty(), "|");
}

TEST_F(ABTestsTest, ThirtySixCharactersAreAllowed) {
    tests.setParticipatingTests<SeventeenKey, SixteenKey>();
    EXPECT_EQ(publishedProperty().size(), 36u);
}

TEST_F(ABTestsTest, ThirtySevenCharactersStopTheProgram) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_DEATH((tests.setParticipatingTests<EighteenKey, SixteenKey>()),
                 "Experiment keys can't have more than 36 characters");
}

}  // namespace
}  // namespace korvane::remotesettings
