/*
 * Runs a single blocking HTTPS request through a fresh libcurl handle and turns the outcome into a
 * response or an Error. performHttpRequest refuses other schemes before touching libcurl, then
 * sets every option, performs the transfer and sorts the result: too large, transport failure,
 * status outside 2xx, or success. The body is gathered by collect into a Download on the caller's
 * stack, so concurrent calls share only the one-time global initialisation. Error texts use the
 * redacted URL, never the raw one.
 */
#include "platform/services/HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace korvane {

namespace {

// These deleters let the handle and header list be released on each return path.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Global initialisation must not race with itself in older libcurl, so concurrent first requests
// wait here for one of them to finish it.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Download {
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
};

// libcurl calls this for each piece of the body, and a return value other than the bytes offered
// aborts the transfer. With a limit of 100 and 90 held, a piece of 10 fits and a piece of 11 is
// refused whole.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const std::size_t bytes = size * count;
    if (download->body.size() + bytes > download->limit) {
        download->tooLarge = true;
        return 0;  // makes curl stop with a write error instead of filling memory
    }
    download->body.append(data, bytes);
    return bytes;
}

// The comparison is case-sensitive, so a scheme written in capitals is refused too.
bool startsWithHttps(const std::string& url) {
    return url.rfind("https://", 0) == 0;
}

}  // namespace

// For user:pw@host/a?x=1 after the scheme, the first cut drops ?x=1 and the erase removes the 8
// characters through the @, leaving host/a.
std::string redactedUrl(const std::string& url) {
    std::string shown = url.substr(0, url.find_first_of("?#"));
    const std::size_t schemeEnd = shown.find("://");
    if (schemeEnd == std::string::npos) {
        return shown;
    }
    const std::size_t hostStart = schemeEnd + 3;
    const std::size_t at = shown.find('@', hostStart);
    const std::size_t slash = shown.find('/', hostStart);
    // An @ after the first slash belongs to the path and stays.
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        shown.erase(hostStart, at + 1 - hostStart);
    }
    return shown;
}

Result<HttpResponse> performHttpRequest(const HttpRequest& request, const HttpLimits& limits) {
    const std::string shownUrl = redactedUrl(request.url);
    if (!startsWithHttps(request.url)) {
        return Error(kHttpErrorDomain, CURLE_UNSUPPORTED_PROTOCOL,
                     "refusing " + shownUrl + ": only https is allowed");
    }
    initialiseCurlOnce();
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        return Error(kHttpErrorDomain, CURLE_FAILED_INIT, "could not start a request to " + shownUrl);
    }
    CURL* handle = curl.get();
    Download download;
    download.limit = limits.maximumResponseBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headerList = nullptr;
    for (const auto& header : request.headers) {
        // On failure curl_slist_append returns null and leaves the old list alone, so the old
        // pointer is kept until the result is known and can still be freed.
        curl_slist* extended = curl_slist_append(headerList, header.c_str());
        if (!extended) {
            curl_slist_free_all(headerList);
            return Error(kHttpErrorDomain, CURLE_OUT_OF_MEMORY, "out of memory building a request");
        }
        headerList = extended;
    }
    CurlList headers(headerList);

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect therefore comes back as its own 3xx status and ends as a status error below.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, limits.caFile.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals in a threaded process
    // Stops early when the server announces the size; collect enforces the same cap as the bytes
    // arrive.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maximumResponseBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // With the size given, libcurl does not look for a terminator, so the body may contain
        // zero bytes. It does not copy the body either: request must stay alive until the transfer
        // ends.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode code = curl_easy_perform(handle);
    // Checked before the general failure, because a stop by collect reaches us as a plain write
    // error.
    if (download.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return Error(kHttpErrorDomain, CURLE_FILESIZE_EXCEEDED,
                     "answer from " + shownUrl + " is larger than " +
                         std::to_string(limits.maximumResponseBytes) + " bytes");
    }
    if (code != CURLE_OK) {
        const std::string cause = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        return Error(kHttpErrorDomain, code, "request to " + shownUrl + " failed: " + cause);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return Error(kHttpStatusErrorDomain, static_cast<int>(status),
                     "request to " + shownUrl + " failed: HTTP status " + std::to_string(status));
    }
    return HttpResponse{status, std::move(download.body)};
}

}  // namespace korvane
