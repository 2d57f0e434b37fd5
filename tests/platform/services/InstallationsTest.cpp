/*
 * Checks the installation identifier, which is made locally and kept in the data folder, and the
 * auth token, which is fetched from an endpoint and reused while it is valid. Token requests are
 * asynchronous, so a helper runs the main run loop until the callback has delivered a token or an
 * error. A later launch is imitated by a second object with the same configuration, another
 * machine by one with a different data folder.
 */
#include "platform/services/Installations.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/Uuid.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/Secrets.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

struct TokenOutcome {
    std::optional<std::string> token;
    std::optional<Error> error;
};

// If the callback does not come within 20 seconds, the expectation fails and both members of the
// outcome are empty, which matches neither success nor a reported error.
TokenOutcome tokenAndWait(Installations& installations, bool forcingRefresh) {
    std::atomic<bool> done = false;
    TokenOutcome outcome;
    installations.authToken(forcingRefresh,
                            [&](std::optional<std::string> token, std::optional<Error> error) {
                                // Both values are moved into the outcome before the flag is set,
                                // so the waiting loop cannot return a half-written result.
                                outcome = {std::move(token), std::move(error)};
                                done = true;
                            });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return done.load(); }, 20s));
    return outcome;
}

class InstallationsTest : public ::testing::Test, protected test::LocalServices {
protected:
    void SetUp() override { installations.configure(configuration); }

    Installations installations;
};

TEST_F(InstallationsTest, IdentifierIsRandomAndKeptAcrossLaunches) {
    const std::string id = installations.installationID();
    EXPECT_TRUE(Uuid::fromString(id));
    EXPECT_EQ(installations.installationID(), id);
    Installations nextLaunch;
    nextLaunch.configure(configuration);
    EXPECT_EQ(nextLaunch.installationID(), id);

    test::TemporaryDirectory otherData;
    ServicesConfiguration other = configuration;
    // Only the data folder differs from the first configuration, so a different identifier shows
    // that it is stored there and not derived from the machine or the endpoints.
    other.dataDirectory = otherData.url();
    Installations otherMachine;
    otherMachine.configure(other);
    EXPECT_NE(otherMachine.installationID(), id);
}

TEST_F(InstallationsTest, TokenComesFromTheEndpointForThisInstallation) {
    // The token is valid for an hour, far longer than the test runs, so the second call finds it
    // still usable.
    server.answer("/installations", 200, R"({"token":"tok-0123456789abcdef","expires_in":3600})");
    TokenOutcome first = tokenAndWait(installations, false);
    ASSERT_TRUE(first.token) << (first.error ? first.error->localizedDescription() : "");
    EXPECT_EQ(*first.token, "tok-0123456789abcdef");
    ASSERT_EQ(server.requests("/installations").size(), 1u);
    // The request body has to carry the identifier, which ties the token to this installation.
    EXPECT_NE(server.requests("/installations")[0].body.find(installations.installationID()),
              std::string::npos);

    EXPECT_EQ(tokenAndWait(installations, false).token, first.token);
    EXPECT_EQ(server.requests("/installations").size(), 1u) << "a valid token is reused";
    EXPECT_TRUE(tokenAndWait(installations, true).token);
    EXPECT_EQ(server.requests("/installations").size(), 2u) << "forcing a refresh asks again";
}

TEST_F(InstallationsTest, AnswersWithoutATokenAreErrors) {
    // The answers have status 200, so the body alone decides: no token, no JSON at all, an empty
    // token, and a number where a string belongs. Forcing a refresh makes each one a new request.
    for (const char* body : {"{}", "not json", R"({"token":""})", R"({"token":7})"}) {
        server.answer("/installations", 200, body);
        TokenOutcome outcome = tokenAndWait(installations, true);
        EXPECT_FALSE(outcome.token) << body;
        EXPECT_TRUE(outcome.error) << body;
    }
}

TEST_F(InstallationsTest, WithoutAnEndpointTheTokenFailsPolitely) {
    // This object is never configured. It still has to call back with an error, or the wait would
    // run into its timeout.
    Installations offline;
    TokenOutcome outcome = tokenAndWait(offline, true);
    EXPECT_FALSE(outcome.token);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(Uuid::fromString(offline.installationID())) << "the identifier needs no network";
}

TEST(Secrets, AreNeverShownWhole) {
    const std::string token = "eyJhbGciOiJFUzI1NiJ9.secret-part-of-the-token";
    const std::string shown = redactedSecret(token);
    EXPECT_EQ(shown.find("secret-part"), std::string::npos);
    // The start of the token and its length may be shown, which is enough to tell two tokens apart
    // in a log. The length here is 45.
    EXPECT_EQ(shown.rfind("eyJh", 0), 0u);
    EXPECT_NE(shown.find(std::to_string(token.size())), std::string::npos);
    // A short secret shows not even its first two characters, since four of the five in this one
    // would give nearly all of it away.
    EXPECT_EQ(redactedSecret("short").find("sh"), std::string::npos);
}

}  // namespace
}  // namespace korvane
