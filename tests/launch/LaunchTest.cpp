/*
 * Runs the launch steps once against a local HTTPS server and a temporary home folder. The server
 * holds its answer while the test checks that the launch has already returned and that the working
 * directories are in place and empty. It then releases the answer and runs the main loop until the
 * fetched setting has been logged and can be read. The order matters: the environment, the
 * settings file and the server must be ready before the launch starts.
 */
#include "launch/Launch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "RemoteSettings/RemoteSettings.h"
#include "platform/base/FileManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shell/FileSystem.h"
#include "tests/platform/services/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Matches a whole line exactly, not a part of one.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The whole launch, as the command-line tool runs it, against a local service configured through
// the settings file: one test per process, since the shared objects are made once.
TEST(LaunchSteps, FetchRemoteSettingsInTheBackgroundAndLeaveEmptyWorkingDirectories) {
    test::TemporaryDirectory home;
    // Set before anything asks for a shared object, since those are made once and would keep paths
    // taken from another root.
    test::ScopedEnvironment root("KORVANE_HOME", home.path());
    test::TestCertificate certificate = test::makeTestCertificate(home.path());
    test::TestHttpsServer server(certificate);
    server.answer("/config", 200, R"({"max_photos":"10"})");
    server.hold("/config");  // the launch must not wait for the answer
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(home.path() + "/config"), true));
    test::writeFile(home.path() + "/config/services.json", "{\"remote_config_url\": \"" +
                                                               server.url("/config") + "\", \"ca_file\": \"" +
                                                               certificate.certificateFile + "\"}");
    // An earlier run's working folder, whose owner is gone.
    const std::string earlier = home.path() + "/cache/work/1-0123ABCD";
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(earlier + "/tmp/nested"), true));
    ASSERT_TRUE(FileManager::createDirectory(Url::fileURLWithPath(earlier + "/outputs"), true));
    test::writeFile(earlier + "/tmp/nested/old.mov", "left by an earlier run");
    test::writeFile(earlier + "/outputs/LivePhoto.png", "left by an earlier run");

    test::ConsoleCapture console;
    EXPECT_TRUE(performLaunchSteps());
    // This cannot depend on timing, because the server is still holding the answer.
    EXPECT_FALSE(contains(console.lines(), "Fetched remote settings"))
        << "the launch did not wait for the fetch";
    for (const Url& directory : {FileSystem::shared().tempURL(), FileSystem::shared().outputsURL(),
                                 FileSystem::shared().documentsURL()}) {
        // rfind with position 0 can match only at the start, so this checks for a prefix.
        EXPECT_EQ(directory.path().rfind(home.path() + "/cache/work/", 0), 0U) << directory.path();
        EXPECT_TRUE(FileManager::isDirectoryAtPath(directory.path())) << directory.path();
        EXPECT_TRUE(FileManager::contentsOfDirectory(directory)->empty()) << directory.path();
    }
    // Launching removes the earlier run's folder even though it holds nested folders and files.
    EXPECT_FALSE(FileManager::fileExistsAtPath(earlier));

    server.release();
    // The test thread has to run the main loop for the fetch to be reported, and gives up after 20
    // seconds.
    ASSERT_TRUE(
        MainRunLoop::runUntil([&] { return contains(console.lines(), "Fetched remote settings"); }, 20s));
    EXPECT_TRUE(contains(console.lines(), "Activate remote configs successfuly"));
    EXPECT_TRUE(contains(console.lines(), "    max_photos: 10"));
    // The default of 1 differs from the served value, so 10 can only come from the fetch. The
    // server sends it as the string "10", which is read here as an integer.
    EXPECT_EQ(remotesettings::RemoteSettings::shared().valueFor(
                  remotesettings::ScenarioParameter<std::int64_t>{"max_photos", 1}),
              10);
}

}  // namespace
}  // namespace korvane
