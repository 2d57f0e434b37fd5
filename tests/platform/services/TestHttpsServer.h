// A small HTTPS server on 127.0.0.1 for the service tests, with a certificate made at test time by
// the openssl command. Routes answer fixed texts, can be held back until released, and record
// what reached them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/ServicesConfiguration.h"
#include "tests/support/TestSupport.h"

namespace httplib {
class SSLServer;
}

namespace korvane::test {

struct TestCertificate {
    std::string certificateFile;  // also the CA file a client trusts it with
    std::string keyFile;
};

// A self-signed certificate for the address 127.0.0.1 in `directory`, valid from yesterday to
// tomorrow, or (expired) one that ended yesterday.
TestCertificate makeTestCertificate(const std::string& directory, bool expired = false);

struct ReceivedRequest {
    std::string method;
    std::string body;
};

class TestHttpsServer {
public:
    explicit TestHttpsServer(const TestCertificate& certificate);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    // "https://127.0.0.1:<port><path>".
    std::string url(const std::string& path) const;
    int port() const { return m_port; }

    // What `path` answers (GET and POST); unknown paths answer 404.
    void answer(const std::string& path, int status, std::string body);
    // Requests to `path` wait, unanswered, until release() (or the server's end).
    void hold(const std::string& path);
    void release();

    std::vector<ReceivedRequest> requests(const std::string& path) const;
    // Waits until `path` has received `count` requests; answers whether it did in time.
    bool waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Route {
        int status = 404;
        std::string body;
        bool held = false;
    };

    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Route> m_routes;
    std::map<std::string, std::vector<ReceivedRequest>> m_received;
    bool m_released = false;
};

// A configuration for a test: every endpoint on `server` (paths /config, /analytics,
// /installations, /crash), trusting its certificate, data under `dataDirectory`, short timeouts.
ServicesConfiguration testConfiguration(const TestHttpsServer& server, const TestCertificate& certificate,
                                        const std::string& dataDirectory);

// What a test of the online services starts from: a server with its certificate in a temporary
// folder, and a configuration pointing every endpoint at it with data in a folder of its own.
struct LocalServices {
    TemporaryDirectory directory;
    TemporaryDirectory data;
    TestCertificate certificate = makeTestCertificate(directory.path());
    TestHttpsServer server{certificate};
    ServicesConfiguration configuration = testConfiguration(server, certificate, data.path());
};

}  // namespace korvane::test
