/*
 * Runs an httplib HTTPS server on a thread of its own, with a certificate made by the openssl
 * command. The request handlers and the test's thread share the routes, the recorded requests and
 * the release flag under one mutex, and one condition variable signals both an arrival and a
 * release. A handler records its request before it looks up the answer or waits, so a test can see
 * that a held request has arrived and then release it.
 */
#include "tests/platform/services/TestHttpsServer.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "tests/support/TestSupport.h"

namespace korvane::test {

// The two kinds of certificate have different file names, so a valid and an expired one can stand
// in the same directory. The extensions and request files are shared and overwritten by the next
// call.
TestCertificate makeTestCertificate(const std::string& directory, bool expired) {
    TestCertificate certificate{directory + (expired ? "/expired.pem" : "/server.pem"),
                                directory + (expired ? "/expired.key" : "/server.key")};
    const std::string extensions = directory + "/extensions.cnf";
    // Clients match the address they connect to against subjectAltName, and CA:TRUE lets the
    // certificate act as its own authority.
    writeFile(extensions, "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:TRUE\n");
    const std::string request = directory + "/request.csr";
    // A certificate signed with its own key is its own trust anchor; -days -1 ends it yesterday.
    const std::string commands =
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
        "-keyout " +
        shellQuote(certificate.keyFile) + " -out " + shellQuote(request) + " && openssl x509 -req -in " +
        shellQuote(request) + " -signkey " + shellQuote(certificate.keyFile) + " -days " +
        (expired ? "-1" : "1") + " -extfile " + shellQuote(extensions) + " -out " +
        shellQuote(certificate.certificateFile);
    CommandResult made = runCommand("(" + commands + ")");
    if (made.exitCode != 0) {
        throw std::runtime_error("openssl failed: " + made.output);
    }
    return certificate;
}

TestHttpsServer::TestHttpsServer(const TestCertificate& certificate)
    : m_server(std::make_unique<httplib::SSLServer>(certificate.certificateFile.c_str(),
                                                    certificate.keyFile.c_str())) {
    if (!m_server->is_valid()) {
        throw std::runtime_error("the test server could not load its certificate");
    }
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        // A unique_lock, because wait_for has to give the mutex up while a request is held;
        // otherwise release() could never get in.
        std::unique_lock lock(m_mutex);
        m_received[request.path].push_back(ReceivedRequest{request.method, request.body});
        m_changed.notify_all();
        // Copied, since the test may change the map while this handler waits. The count check
        // keeps operator[] from adding an entry for an unknown path, which gets the default 404
        // with an empty body.
        Route route = m_routes.count(request.path) ? m_routes[request.path] : Route{};
        if (route.held) {
            // Bounded, so a forgotten release cannot hang the test run.
            m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        }
        response.status = route.status;
        response.set_content(route.body, "application/json");
    };
    m_server->Get(".*", handle);
    m_server->Post(".*", handle);
    // The system picks a free port. Binding before the thread starts means url() is valid as soon
    // as the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("the test server could not bind to 127.0.0.1");
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the loop running: wait for it to start.
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestHttpsServer::~TestHttpsServer() {
    // Held handlers must be let go first, or the join below would wait for them until their 30
    // seconds run out.
    release();
    m_server->stop();
    m_thread.join();
}

std::string TestHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestHttpsServer::answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(m_mutex);
    // Replaces the whole route and so ends an earlier hold on it: call hold() after answer(), not
    // before.
    m_routes[path] = Route{status, std::move(body), false};
}

void TestHttpsServer::hold(const std::string& path) {
    std::lock_guard lock(m_mutex);
    // A path without an answer gets a default route here and answers 404 once released. The flag
    // is shared by all paths: release() lets every held path go, and a later hold() on one of them
    // makes them all wait again.
    m_routes[path].held = true;
    m_released = false;
}

void TestHttpsServer::release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

std::vector<ReceivedRequest> TestHttpsServer::requests(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_received.find(path);
    return it == m_received.end() ? std::vector<ReceivedRequest>() : it->second;
}

bool TestHttpsServer::waitForRequests(const std::string& path, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The count runs from the server's start, not from this call. On a timeout wait_for returns
    // the condition's last value, so a request arriving at the last moment still counts.
    return m_changed.wait_for(lock, timeout, [&] {
        auto it = m_received.find(path);
        return it != m_received.end() && it->second.size() >= count;
    });
}

ServicesConfiguration testConfiguration(const TestHttpsServer& server, const TestCertificate& certificate,
                                        const std::string& dataDirectory) {
    ServicesConfiguration configuration;
    configuration.remoteConfigURL = server.url("/config");
    configuration.analyticsURL = server.url("/analytics");
    configuration.installationsURL = server.url("/installations");
    configuration.crashReportsURL = server.url("/crash");
    // The certificate signed itself, so the same file serves as the client's CA file.
    configuration.caFile = certificate.certificateFile;
    configuration.connectTimeout = std::chrono::milliseconds(5000);
    configuration.totalTimeout = std::chrono::milliseconds(10000);
    configuration.analyticsUploadDelay = std::chrono::milliseconds(0);
    configuration.dataDirectory = Url::fileURLWithPath(dataDirectory);
    configuration.appVersion = "9.8.7-test";
    return configuration;
}

}  // namespace korvane::test
