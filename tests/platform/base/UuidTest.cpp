/*
 * Checks that random Uuids are well formed and distinct, and that parsing accepts lowercase but
 * prints uppercase.
 */
#include "platform/base/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace korvane {
namespace {

TEST(Uuid, RandomUuidsAreCanonicalVersion4AndDistinct) {
    // The fixed 4 is the version digit; 8, 9, A or B carries the variant bits.
    const std::regex canonical("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string text = Uuid::random().uuidString();
        ASSERT_TRUE(std::regex_match(text, canonical)) << text;
        seen.insert(text);
    }
    // The set drops duplicates, so a single repeat would leave 1999.
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Uuid, ParsesEitherCaseAndRefusesOtherText) {
    auto parsed = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Among these are missing hyphens, a missing last digit, a non-hex G and an underscore for a
    // hyphen.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvane
