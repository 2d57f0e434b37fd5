// The store review request. A desktop has no store prompt: a request opens the deployment's review
// page (the preference "REVIEW_PAGE_URL", https; none by default) with the URL opener, and, like
// the phone's, the request is only a request: at most one page is opened every 120 days, however
// often it is asked. Without a page the request does nothing. platform/ui; main thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvane {

class StoreReviewController {
public:
    static constexpr const char* kReviewPageKey = "REVIEW_PAGE_URL";
    static constexpr const char* kLastShownKey = "REVIEW_PAGE_LAST_OPENED";
    static constexpr std::chrono::hours kQuietPeriod{24 * 120};

    static void requestReview();
    // Requests made in this process (tests).
    static std::size_t requestCount();
};

}  // namespace korvane
