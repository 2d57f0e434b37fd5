/*
 * Counts each review request, then opens the configured page if it is an https address and the
 * quiet period has passed since the last opening. The time of that opening is kept in the
 * preferences, so the limit outlasts the process.
 */
#include "platform/ui/StoreReview.h"

#include <chrono>

#include "platform/base/Preferences.h"
#include "platform/ui/UrlOpener.h"

namespace korvane {

namespace {

std::size_t g_requests = 0;

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void StoreReviewController::requestReview() {
    ++g_requests;
    Preferences& store = Preferences::standard();
    const auto page = store.stringForKey(kReviewPageKey);
    if (!page || page->rfind("https://", 0) != 0) {
        return;
    }
    const std::int64_t last = store.integerForKey(kLastShownKey);
    const std::int64_t quiet = std::chrono::duration_cast<std::chrono::seconds>(kQuietPeriod).count();
    // The period is 10,368,000 seconds; a stored time of 0 counts as never opened.
    if (last > 0 && secondsNow() - last < quiet) {
        return;
    }
    store.setInteger(kLastShownKey, secondsNow());
    UrlOpener::shared().open(Url::withString(*page));
}

std::size_t StoreReviewController::requestCount() {
    return g_requests;
}

}  // namespace korvane
