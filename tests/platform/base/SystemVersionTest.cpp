/*
 * Tests how OperatingSystemVersion is parsed, printed and ordered, and how
 * SystemVersion::current() chooses one. The choice goes from the override to the environment
 * variable, the preference and finally kDefault, passing over text that does not parse. Override
 * and preference are reached through static calls and would leak from test to test, so the fixture
 * clears them.
 */
#include "platform/base/SystemVersion.h"

#include <gtest/gtest.h>

#include "platform/base/Preferences.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

TEST(OperatingSystemVersion, ParsesOneToThreeNumbersAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<OperatingSystemVersion> expected;
    };
    // Numbers left out count as zero, so "15.6" is 15.6.0. The whole text must match, which rules
    // out a trailing space or a fourth number, and a number too large for 64 bits is refused
    // rather than wrapped.
    const Case cases[] = {
        {"17", OperatingSystemVersion{17, 0, 0}},
        {"17.0", OperatingSystemVersion{17, 0, 0}},
        {"16.4.1", OperatingSystemVersion{16, 4, 1}},
        {"15.6", OperatingSystemVersion{15, 6, 0}},
        {"", std::nullopt},
        {"17.", std::nullopt},
        {".17", std::nullopt},
        {"17..1", std::nullopt},
        {"17.0.0.1", std::nullopt},
        {"-17", std::nullopt},
        {"17 ", std::nullopt},
        {"seventeen", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OperatingSystemVersion::parse(c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(OperatingSystemVersion({16, 4, 1}).text(), "16.4.1");
    // A zero third number is dropped but a zero second one is kept, so "17" parses and prints as
    // "17.0".
    EXPECT_EQ(OperatingSystemVersion({17, 0, 0}).text(), "17.0");
}

TEST(OperatingSystemVersion, ComparesComponentByComponent) {
    // The first differing number decides: 16 is below 17, whatever the 99 and 9 say.
    EXPECT_LT((OperatingSystemVersion{16, 99, 9}), (OperatingSystemVersion{17, 0, 0}));
    EXPECT_LT((OperatingSystemVersion{17, 0, 0}), (OperatingSystemVersion{17, 0, 1}));
    EXPECT_EQ((OperatingSystemVersion{17, 0, 0}), *OperatingSystemVersion::parse("17"));
}

// Members are built before SetUp and destroyed after TearDown, so both run while KORVANE_HOME
// names the temporary directory.
class SystemVersionTest : public ::testing::Test {
protected:
    void SetUp() override { Preferences::standard().removeObjectForKey(SystemVersion::kPreferenceKey); }
    void TearDown() override {
        // Done here and not in the test bodies, because a failed ASSERT leaves a body early.
        SystemVersion::setOverride(std::nullopt);
        Preferences::standard().removeObjectForKey(SystemVersion::kPreferenceKey);
    }
    // Must be declared before the member below, whose initializer reads its path.
    test::TemporaryDirectory home;
    test::ScopedEnvironment rooted{"KORVANE_HOME", home.path()};
    test::ScopedEnvironment noVersion{SystemVersion::kEnvironmentVariable, ""};
};

TEST_F(SystemVersionTest, FlagBeatsEnvironmentBeatsPreferenceBeatsDefault) {
    EXPECT_EQ(SystemVersion::current(), (OperatingSystemVersion{17, 0, 0}));
    Preferences::standard().setString(SystemVersion::kPreferenceKey, "16.2");
    EXPECT_EQ(SystemVersion::current(), (OperatingSystemVersion{16, 2, 0}));
    {
        test::ScopedEnvironment environment(SystemVersion::kEnvironmentVariable, "15.6");
        EXPECT_EQ(SystemVersion::current(), (OperatingSystemVersion{15, 6, 0}));
        SystemVersion::setOverride(OperatingSystemVersion{18, 1, 0});
        EXPECT_EQ(SystemVersion::current(), (OperatingSystemVersion{18, 1, 0}));
        EXPECT_TRUE(SystemVersion::isAtLeast({17, 0, 0}));
        SystemVersion::setOverride(std::nullopt);
        // With the override gone the environment's 15.6 applies again, which is below 17.
        EXPECT_FALSE(SystemVersion::isAtLeast({17, 0, 0}));
    }
    // The environment's scope has ended, so the stored 16.2 shows through.
    EXPECT_EQ(SystemVersion::current(), (OperatingSystemVersion{16, 2, 0}));
}

TEST_F(SystemVersionTest, UnreadableSettingsAreSkippedWithALine) {
    Preferences::standard().setString(SystemVersion::kPreferenceKey, "latest");
    test::ScopedEnvironment environment(SystemVersion::kEnvironmentVariable, "16,4");
    test::ConsoleCapture console;
    EXPECT_EQ(SystemVersion::current(), SystemVersion::kDefault);
    const auto lines = console.lines();
    // One call to current() reports both bad settings, in lookup order: environment first, then
    // preference.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[0].find("\"16,4\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"latest\""), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace korvane
