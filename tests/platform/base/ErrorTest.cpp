/*
 * Checks how an Error builds its description, how context is added to it, and how Result and
 * Status carry either success or an Error. A Result converts to bool as "succeeded", whatever
 * value it holds.
 */
#include "platform/base/Error.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Error, DescriptionComesFromUserInfoOrNamesDomainAndCode) {
    Error described("Resize", -1, "Video track is not available");
    EXPECT_EQ(described.localizedDescription(), "Video track is not available");
    EXPECT_EQ(described.userInfo().at(kLocalizedDescriptionKey), "Video track is not available");

    // With no description in the user info, the text is made from the domain and the code.
    Error bare("VideoProcessing", 7, std::map<std::string, std::string>{});
    EXPECT_EQ(bare.localizedDescription(), "The operation couldn't be completed. (VideoProcessing error 7.)");
}

TEST(Error, ContextIsPrefixedAndCauseKept) {
    Error cause = posixError(ENOENT, "cannot open a.mov");
    Error wrapped = cause.withContext("convert");
    EXPECT_EQ(wrapped.domain(), cause.domain());
    EXPECT_EQ(wrapped.code(), ENOENT);
    // The message grows from the outside in: the added context, the text given to posixError(),
    // then the system's words for ENOENT.
    EXPECT_EQ(wrapped.localizedDescription(), "convert: cannot open a.mov: No such file or directory");
}

TEST(Result, BoolMeansSuccessForValuesAndVoid) {
    Result<int> good = 42;
    Result<int> bad = Error("D", 1, "no");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 42);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), 1);

    // A Status made without an Error stands for success.
    Status fine;
    Status failed = Error("D", 2, "no");
    EXPECT_TRUE(fine);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), 2);
}

}  // namespace
}  // namespace korvane
