/*
 * Checks addingPercentEncoding against the query character set: allowed characters pass through,
 * other bytes become a percent sign and two uppercase hex digits, and malformed UTF-8 gives no
 * string at all.
 */
#include "platform/base/PercentEncoding.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(PercentEncoding, SupportMailKeepsUrlPunctuationAndEncodesSpaces) {
    auto encoded = addingPercentEncoding("mailto:support@korvane.app?subject=Support Request for Korvane",
                                         UrlCharacterSet::QueryAllowed);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, "mailto:support@korvane.app?subject=Support%20Request%20for%20Korvane");
}

TEST(PercentEncoding, QueryAllowedSet) {
    // The percent sign is escaped too, so encoding twice changes the text again: "%20" would
    // become "%2520". Escaping works on bytes, which is why the one letter C3 A9 gives two
    // escapes.
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~!$&'()*+,;=:@/?", "AZaz09-._~!$&'()*+,;=:@/?"},
        {"#%[]", "%23%25%5B%5D"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"a\nb", "a%0Ab"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        auto encoded = addingPercentEncoding(input, UrlCharacterSet::QueryAllowed);
        ASSERT_TRUE(encoded) << input;
        EXPECT_EQ(*encoded, expected);
    }
}

TEST(PercentEncoding, InvalidUtf8GivesNothing) {
    // Ends inside a two-byte sequence; below, FF never occurs in UTF-8, and E2 82 lacks its third
    // byte.
    EXPECT_FALSE(addingPercentEncoding("bad \xC3", UrlCharacterSet::QueryAllowed));
    EXPECT_FALSE(addingPercentEncoding("\xFF", UrlCharacterSet::QueryAllowed));
    EXPECT_FALSE(addingPercentEncoding("\xE2\x82", UrlCharacterSet::QueryAllowed));
}

}  // namespace
}  // namespace korvane
