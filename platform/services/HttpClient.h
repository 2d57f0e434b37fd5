// One HTTPS request at a time, for the service clients: certificate and host verification always
// on, bounded connect and total times, a cap on the answer's size, https only, no redirects.
// Hides libcurl. platform/services.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace korvane {

// Domain of transport failures (code: libcurl's code).
inline constexpr const char* kHttpErrorDomain = "korvane.http";
// Domain of answers other than 2xx (code: the HTTP status).
inline constexpr const char* kHttpStatusErrorDomain = "korvane.http.status";

struct HttpRequest {
    std::string url;                   // https://...
    std::string method = "GET";        // "GET" or "POST"
    std::string body;                  // sent with POST
    std::vector<std::string> headers;  // "Name: value"
};

struct HttpLimits {
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds totalTimeout{15000};
    std::size_t maximumResponseBytes = 1 << 20;
    std::string caFile;  // extra trusted certificates (PEM); empty = the system's store
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Performs the request on the calling thread, which it blocks for at most the total timeout.
// A 2xx answer is a response; anything else is an Error whose text names the URL without its
// query (queries may carry secrets) and the cause. Thread-safe.
Result<HttpResponse> performHttpRequest(const HttpRequest& request, const HttpLimits& limits);

// The URL as it may appear in a console line: no query, no fragment, no user information.
std::string redactedUrl(const std::string& url);

}  // namespace korvane
