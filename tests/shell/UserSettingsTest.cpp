/*
 * Checks the defaults of UserSettings and the count behind relevantActionThresholdReached over
 * simulated launches. Each Launch opens the same preferences file, so stored values carry over
 * from block to block while the counter state starts afresh. The fixture gives every test its own
 * folder and so an empty store. The last test does without the fixture and checks the process-wide
 * instance.
 */
#include "shell/UserSettings.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

// One launch of the application: fresh process state over the same persisted store.
struct Launch {
    explicit Launch(const Url& file) : store(file), settings(store) {}
    bool askNow() { return relevantActionThresholdReached(store, kRelevantActionCountKey, counter); }

    // Members are initialised in declaration order, so store has to stand before settings, which
    // is built from it.
    Preferences store;
    UserSettings settings;
    RelevantActionCounterState counter;
};

class UserSettingsTest : public ::testing::Test {
protected:
    test::TemporaryDirectory dir;
    // Declared after dir because its initialiser calls dir.file().
    Url file = Url::fileURLWithPath(dir.file("preferences"));
};

TEST_F(UserSettingsTest, FreshInstallationDefaults) {
    Launch launch(file);
    auto& s = launch.settings;
    EXPECT_TRUE(s.userDefaults.boolForKey(s.sendUsageDataKey));
    for (const auto& key :
         {s.heicFormatEnabledKey, s.achievedSuccessKey, s.didShowOnboardingKey, s.didRequestKey}) {
        EXPECT_FALSE(s.userDefaults.boolForKey(key)) << key;
    }
    EXPECT_EQ(s.userDefaults.integerForKey(kRelevantActionCountKey), 0);
    // The literal keys are pinned because values are stored under them: a renamed key would no
    // longer find what an earlier launch saved.
    EXPECT_EQ(s.sendUsageDataKey, "SEND_USAGE_DATA");
    EXPECT_EQ(s.heicFormatEnabledKey, "USE_HEIC_FORMAT");
    EXPECT_EQ(s.achievedSuccessKey, "ACHIEVED_SUCCESS");
    EXPECT_EQ(s.didShowOnboardingKey, "DID_SHOW_ONBOARDING");
    EXPECT_EQ(s.didRequestKey, "DID_REQUEST");
}

TEST_F(UserSettingsTest, UsageDataSwitchedOffStaysOffAcrossLaunches) {
    {
        Launch first(file);
        first.settings.userDefaults.setBool(first.settings.sendUsageDataKey, false);
    }
    Launch second(file);  // registers the default true again
    EXPECT_FALSE(second.settings.userDefaults.boolForKey(second.settings.sendUsageDataKey));
}

TEST_F(UserSettingsTest, CounterAnswersTrueOnceAtTheFirstCallOfTheSecondCountingLaunch) {
    {
        Launch launch(file);  // count 1
        EXPECT_FALSE(launch.askNow());
        // The same launch asks again: the count stays at 1, because counter remembers that this
        // launch was counted.
        EXPECT_FALSE(launch.askNow());
        EXPECT_EQ(launch.store.integerForKey(kRelevantActionCountKey), 1);
    }
    {
        Launch launch(file);  // a launch that never calls leaves the count alone
    }
    {
        Launch launch(file);  // count 2
        EXPECT_TRUE(launch.askNow());
        for (int i = 0; i < 10; ++i)
            EXPECT_FALSE(launch.askNow());
        EXPECT_EQ(launch.store.integerForKey(kRelevantActionCountKey), 2);
    }
    // The answer is true only when the count becomes exactly 2, so launches reaching 3, 4 and 5
    // get false.
    for (int expected = 3; expected <= 5; ++expected) {
        Launch launch(file);
        EXPECT_FALSE(launch.askNow());
        EXPECT_EQ(launch.store.integerForKey(kRelevantActionCountKey), expected);
    }
}

TEST_F(UserSettingsTest, StoredCountAboveTwoNeverAnswersTrue) {
    {
        Preferences store(file);
        // Starts beyond the threshold: the next launch counts 7 up to 8 and never passes 2.
        store.setInteger(kRelevantActionCountKey, 7);
    }
    Launch launch(file);
    EXPECT_FALSE(launch.askNow());
    EXPECT_EQ(launch.store.integerForKey(kRelevantActionCountKey), 8);
}

TEST(UserSettingsShared, OneInstanceOverTheStandardStore) {
    test::TemporaryDirectory home;
    // Set before the threads start, since changing the environment while another thread reads it
    // is not thread-safe.
    test::ScopedEnvironment root("KORVANE_HOME", home.path());
    UserSettings* seen[2] = {};
    // Each thread writes its own array element, and both are joined before the elements are read,
    // so no lock is needed.
    std::thread a([&] { seen[0] = &UserSettings::shared(); });
    std::thread b([&] { seen[1] = &UserSettings::shared(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(&seen[0]->userDefaults, &Preferences::standard());
    EXPECT_TRUE(UserSettings::shared().userDefaults.boolForKey("SEND_USAGE_DATA"));
}

}  // namespace
}  // namespace korvane
