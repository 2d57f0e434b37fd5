/*
 * Sends requests through performHttpRequest to local HTTPS servers and checks the answer or the
 * error that comes back. The fixture creates a certificate, a server that presents it and limits
 * that trust it, and each failure test then changes one condition, such as the status, the body
 * size, the time allowed or the trust. Where a request must be refused, the server's own record
 * shows whether it got through. The last test covers the URL redaction that keeps private parts
 * out of messages.
 */
#include "platform/services/HttpClient.h"

#include <gtest/gtest.h>

#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
protected:
    // The limits under which the fixture's server is accepted. Bodies may have at most 1024 bytes,
    // a bound the HugeBody case exceeds on purpose, and only the total time varies between tests.
    HttpLimits trusted(std::chrono::milliseconds total = 10s) const {
        return HttpLimits{5s, total, 1024, certificate.certificateFile};
    }

    test::TemporaryDirectory directory;
    test::TestCertificate certificate = test::makeTestCertificate(directory.path());
    test::TestHttpsServer server{certificate};
};

TEST_F(HttpClientTest, TrustedServerAnswers) {
    server.answer("/hello", 200, "{\"a\":\"b\"}");
    auto response = performHttpRequest({server.url("/hello"), "POST", "payload", {"X-Test: 1"}}, trusted());
    ASSERT_TRUE(response) << response.error().localizedDescription();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{\"a\":\"b\"}");
    ASSERT_EQ(server.requests("/hello").size(), 1u);
    EXPECT_EQ(server.requests("/hello")[0].method, "POST");
    EXPECT_EQ(server.requests("/hello")[0].body, "payload");
}

struct Fault {
    const char* name;
    int status;
    std::size_t bodyBytes;
    const char* domain;
    const char* expectedText;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const Fault& testCase, std::ostream* out) {
    *out << testCase.name;
}

class HttpFaults : public HttpClientTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(HttpFaults, AreErrorsThatNameTheCause) {
    const Fault& fault = GetParam();
    server.answer("/fault", fault.status, std::string(fault.bodyBytes, 'x'));
    // The query carries a recognisable word so that the error text can be searched for it below.
    auto response = performHttpRequest({server.url("/fault?token=secret"), "GET", {}, {}}, trusted());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().domain(), fault.domain);
    const std::string text = response.error().localizedDescription();
    EXPECT_NE(text.find(fault.expectedText), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << "queries never reach messages: " << text;
}

// The two error statuses have bodies under the limit, so the status is the cause. HugeBody answers
// 200 with 4096 bytes against a limit of 1024, so it falls in the general HTTP domain instead. The
// names become part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Answers, HttpFaults,
    ::testing::Values(Fault{"ServerError", 500, 10, kHttpStatusErrorDomain, "HTTP status 500"},
                      Fault{"NotFound", 404, 0, kHttpStatusErrorDomain, "HTTP status 404"},
                      Fault{"HugeBody", 200, 4096, kHttpErrorDomain, "larger than 1024 bytes"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(HttpClientTest, SlowServerFailsAtTheTotalTimeout) {
    // The server takes the request but does not answer, so only the 300 ms total timeout can end
    // the call.
    server.hold("/slow");
    auto response = performHttpRequest({server.url("/slow"), "GET", {}, {}}, trusted(300ms));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().localizedDescription().find("timed out"), std::string::npos)
        << response.error().localizedDescription();
}

TEST_F(HttpClientTest, ServerThatIsDownIsAnError) {
    std::string url;
    {
        // The server lives only in this block. When the request is made it has been destroyed, and
        // the URL names a port it no longer serves.
        test::TestHttpsServer gone(certificate);
        url = gone.url("/config");
    }
    auto response = performHttpRequest({url, "GET", {}, {}}, trusted());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().domain(), kHttpErrorDomain);
}

TEST_F(HttpClientTest, ExpiredCertificateIsRefused) {
    test::TemporaryDirectory expiredDirectory;
    auto expired = test::makeTestCertificate(expiredDirectory.path(), true);
    test::TestHttpsServer expiredServer(expired);
    expiredServer.answer("/config", 200, "{}");
    // The expired certificate is itself passed as the trusted one, so its date is the only ground
    // for refusing it. The empty request list shows that the handshake failed before any HTTP was
    // sent.
    auto response = performHttpRequest({expiredServer.url("/config"), "GET", {}, {}},
                                       HttpLimits{5s, 10s, 1024, expired.certificateFile});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().localizedDescription().find("expired"), std::string::npos)
        << response.error().localizedDescription();
    EXPECT_TRUE(expiredServer.requests("/config").empty());
}

TEST_F(HttpClientTest, CertificateNotTrustedIsRefused) {
    server.answer("/config", 200, "{}");
    // These limits do not name the test certificate. The server is up and would answer 200, so the
    // failure comes from the missing trust.
    auto response = performHttpRequest({server.url("/config"), "GET", {}, {}}, HttpLimits{5s, 10s, 1024, ""});
    ASSERT_FALSE(response);
    EXPECT_TRUE(server.requests("/config").empty());
}

TEST_F(HttpClientTest, PlainHttpIsRefusedBeforeAnyConnection) {
    // The port is one the server really listens on, so the error must come from the scheme and not
    // from a failed connection.
    auto response = performHttpRequest(
        {"http://127.0.0.1:" + std::to_string(server.port()) + "/config", "GET", {}, {}}, trusted());
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().localizedDescription().find("only https"), std::string::npos);
}

TEST(RedactedUrl, DropsQueryFragmentAndUserInformation) {
    EXPECT_EQ(redactedUrl("https://user:pw@example.test/a/b?key=1#f"), "https://example.test/a/b");
    EXPECT_EQ(redactedUrl("https://example.test/a"), "https://example.test/a");
    EXPECT_EQ(redactedUrl("https://example.test/p@th"), "https://example.test/p@th");
}

}  // namespace
}  // namespace korvane
