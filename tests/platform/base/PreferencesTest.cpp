/*
 * Runs Preferences against real files in temporary directories. A read takes the stored value
 * first, then the default registered on that object, then false, zero or nothing. Persistence is
 * checked by opening a second object on the same file, and the failure cases also capture the
 * console, because a damaged or unwritable file is reported there while the object stays usable.
 */
#include "platform/base/Preferences.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/FileManager.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::TemporaryDirectory;

TEST(Preferences, StoredValuesOutliveTheObjectAndDefaultsDoNot) {
    TemporaryDirectory dir;
    Url file = Url::fileURLWithPath(dir.file("config/preferences"));
    {
        // The scope destroys this object before the file is reopened, so the later reads can only
        // be answered from disk.
        Preferences prefs(file);
        prefs.registerDefaults({{"SEND_USAGE_DATA", true}, {"NAME", std::string("x")}});
        EXPECT_TRUE(prefs.boolForKey("SEND_USAGE_DATA"));
        EXPECT_FALSE(prefs.boolForKey("DID_REQUEST"));
        EXPECT_EQ(prefs.integerForKey("RELEVANT_ACTION_COUNT_VAR3"), 0);
        prefs.setBool("DID_REQUEST", true);
        prefs.setInteger("COUNT", -42);
        // The newline, backslash and tab have to survive the trip through the file unchanged.
        prefs.setString("TEXT", "two words\nand a \\ tab\t");
    }
    Preferences reopened(file);
    EXPECT_TRUE(reopened.boolForKey("DID_REQUEST"));
    EXPECT_EQ(reopened.integerForKey("COUNT"), -42);
    EXPECT_EQ(reopened.stringForKey("TEXT"), "two words\nand a \\ tab\t");
    EXPECT_FALSE(reopened.boolForKey("SEND_USAGE_DATA"));  // registered defaults are not persisted
    EXPECT_FALSE(reopened.stringForKey("NAME"));
}

TEST(Preferences, StoredValueOverridesRegisteredDefaultAndRemovalRevealsIt) {
    TemporaryDirectory dir;
    Preferences prefs(Url::fileURLWithPath(dir.file("preferences")));
    prefs.registerDefaults({{"SEND_USAGE_DATA", true}});
    // A stored false has to count as present; taking it for unset would bring back the default,
    // true.
    prefs.setBool("SEND_USAGE_DATA", false);
    prefs.registerDefaults({{"SEND_USAGE_DATA", true}});
    EXPECT_FALSE(prefs.boolForKey("SEND_USAGE_DATA"));
    prefs.removeObjectForKey("SEND_USAGE_DATA");
    EXPECT_TRUE(prefs.boolForKey("SEND_USAGE_DATA"));
}

TEST(Preferences, CorruptFileReadsAsDefaultsAndIsKeptAside) {
    TemporaryDirectory dir;
    const std::string path = dir.file("preferences");
    const std::string garbage = "korvane-preferences 1\nb DID_REQUEST maybe\n\x01\x02";
    test::writeFile(path, garbage);

    // Capturing starts before the object exists, so a message is caught whether loading happens in
    // the constructor or at the first read.
    test::ConsoleCapture console;
    Preferences prefs(Url::fileURLWithPath(path));
    prefs.registerDefaults({{"SEND_USAGE_DATA", true}});
    EXPECT_TRUE(prefs.boolForKey("SEND_USAGE_DATA"));
    EXPECT_FALSE(prefs.boolForKey("DID_REQUEST"));

    // A single entry shows that the damaged file was renamed rather than copied: nothing is left
    // under the old name until the next write.
    auto names = *FileManager::contentsOfDirectory(dir.url());
    ASSERT_EQ(names.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test and leaves the rest of the name open.
    EXPECT_EQ(names[0].rfind("preferences.corrupt-", 0), 0u);
    EXPECT_EQ(test::readFile(dir.file(names[0])), garbage);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("kept it as"), std::string::npos);

    prefs.setBool("DID_REQUEST", true);  // writing afterwards makes a fresh, readable file
    EXPECT_TRUE(Preferences(Url::fileURLWithPath(path)).boolForKey("DID_REQUEST"));
}

TEST(Preferences, UnwritableLocationKeepsValuesInMemoryAndSaysSo) {
    TemporaryDirectory dir;
    test::writeFile(dir.file("blocker"), "a file where a directory should be");
    test::ConsoleCapture console;
    // The parent is a regular file, so creating this path fails even for root, which permission
    // bits would not guarantee.
    Preferences prefs(Url::fileURLWithPath(dir.file("blocker/preferences")));
    prefs.setBool("DID_REQUEST", true);
    EXPECT_TRUE(prefs.boolForKey("DID_REQUEST"));
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines()[0].rfind("Could not save preferences: ", 0), 0u);
}

TEST(Preferences, SafeFromManyThreads) {
    TemporaryDirectory dir;
    Url file = Url::fileURLWithPath(dir.file("preferences"));
    Preferences prefs(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&prefs, t] {
            for (int i = 0; i < 50; ++i) {
                // Each key has one writer, so its final value is certain, while the reads of K0
                // compete with the first thread's writes.
                prefs.setInteger("K" + std::to_string(t), i);
                (void)prefs.integerForKey("K0");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The first object is still alive here, so the writes must have reached the file without help
    // from its destructor.
    Preferences reopened(file);
    for (int t = 0; t < 4; ++t) {
        // The last value of i is 49; a smaller number would mean that one thread's save had
        // overwritten another's newer value.
        EXPECT_EQ(reopened.integerForKey("K" + std::to_string(t)), 49);
    }
}

}  // namespace
}  // namespace korvane
