/*
 * Kills a child process with a real signal and checks from the parent that a crash report was left
 * and how it is sent. The child installs the reporter and raises the signal, while the parent
 * lists, reads and sends the reports. The two processes share only a data folder, whose path
 * passes through an environment variable that must be set before the child starts.
 */
#include "platform/services/CrashReporter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/base/FileManager.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

// The child of a death test runs this test again from the start: it finds the parent's folder here.
constexpr const char* kSharedDataVariable = "KORVANE_CRASH_TEST_DATA";

class CrashReporterDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child is a fresh run of the test program that repeats the test up to
        // the death statement, so SetUp runs in both processes.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(kSharedDataVariable)) {
            // The child borrows the folder and leaves owned null, so the folder stays the parent's
            // to delete and the report outlives the child.
            dataPath = inherited;
        } else {
            owned = std::make_unique<test::TemporaryDirectory>();
            dataPath = owned->path();
            setenv(kSharedDataVariable, dataPath.c_str(), 1);
        }
        configuration = test::testConfiguration(server, certificate, dataPath);
    }

    void TearDown() override {
        if (owned) {
            // Otherwise the next test in this process would take itself for a child and use a
            // folder that is about to be deleted.
            unsetenv(kSharedDataVariable);
        }
    }

    void crashWith(int signal) {
        // The child must really die of the signal, so a reporter that wrote its report and then
        // exited normally would fail here. A failed install exits with code 3, which does not
        // match either.
        EXPECT_EXIT(
            {
                if (!CrashReporter::install(configuration)) {
                    std::exit(3);
                }
                raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
    }

    std::unique_ptr<test::TemporaryDirectory> owned;
    std::string dataPath;
    test::TemporaryDirectory directory;
    // The certificate is written into directory and the server is built from the certificate, so
    // these three members must stay in this order.
    test::TestCertificate certificate = test::makeTestCertificate(directory.path());
    test::TestHttpsServer server{certificate};
    ServicesConfiguration configuration;
};

TEST_F(CrashReporterDeathTest, FatalSignalLeavesAReportThatTheNextLaunchSends) {
    crashWith(SIGSEGV);
    auto reports = CrashReporter::pendingReports(configuration);
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = test::readFile(reports[0].path());
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("version: 9.8.7-test\n"), std::string::npos) << report;
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos) << report;
    // The signal, version and backtrace lines account for three newlines; five or more are
    // required, so a heading with nothing after it is not enough.
    EXPECT_GT(std::count(report.begin(), report.end(), '\n'), 4) << "frames follow the heading: " << report;

    server.answer("/crash", 200, "{}");
    auto sent = CrashReporter::sendPendingReports(configuration);
    ASSERT_TRUE(sent) << sent.error().localizedDescription();
    EXPECT_EQ(*sent, 1);
    ASSERT_EQ(server.requests("/crash").size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(server.requests("/crash")[0].body)["report"], report);
    // A report is removed once the server has accepted it, so it is not sent again on a later
    // launch.
    EXPECT_TRUE(CrashReporter::pendingReports(configuration).empty());
}

TEST_F(CrashReporterDeathTest, ReportsStayWithoutAnEndpointOrWhenTheServerFails) {
    crashWith(SIGABRT);
    ServicesConfiguration offline = configuration;
    offline.crashReportsURL.clear();
    auto sent = CrashReporter::sendPendingReports(offline);
    // No endpoint counts as success with zero reports sent, whereas a server that answers 500 is
    // an error. The report stays on disk in both cases.
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0);
    EXPECT_TRUE(server.requests("/crash").empty());

    server.answer("/crash", 500, "");
    EXPECT_FALSE(CrashReporter::sendPendingReports(configuration));
    auto reports = CrashReporter::pendingReports(configuration);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(test::readFile(reports[0].path()).find("(SIGABRT)"), std::string::npos);
}

}  // namespace
}  // namespace korvane
