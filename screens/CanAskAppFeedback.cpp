/*
 * Puts the question of satisfaction to the user and acts on the answer. askForFeedback marks the
 * question as asked and presents the prompt, whose two handlers hold the screen weakly and do
 * nothing once it is gone. After the dismissal each handler stores its outcome under
 * achievedSuccessKey, then requests a store review or opens a mail to support.
 */
#include "screens/CanAskAppFeedback.h"

#include "analytics/UsageAnalytics.h"
#include "platform/base/Console.h"
#include "platform/base/PercentEncoding.h"
#include "platform/ui/FeedbackPrompt.h"
#include "platform/ui/StoreReview.h"
#include "platform/ui/UrlOpener.h"
#include "shell/DeploymentAddresses.h"
#include "shell/UserSettings.h"

namespace korvane {

namespace {

void handlePositiveFeedback(const std::weak_ptr<ViewController>& weakScreen) {
    auto screen = weakScreen.lock();
    if (!screen) {
        return;
    }
    screen->dismiss(true, [] {
        UsageAnalytics::shared().log(UsageEvent::positiveReview);  // only while usage data is on
        UserSettings& settings = UserSettings::shared();
        // Outlives this prompt: MenuViewController::viewDidAppear reads the flag and requests a
        // review again whenever it is set.
        settings.userDefaults.setBool(settings.achievedSuccessKey, true);
        StoreReviewController::requestReview();
    });
}

void handleNegativeFeedback(const std::weak_ptr<ViewController>& weakScreen) {
    auto screen = weakScreen.lock();
    if (!screen) {
        return;
    }
    // Captures the weak pointer instead of `screen`, so a pending dismissal does not keep the
    // screen alive; the mail opens only if the screen still exists afterwards.
    screen->dismiss(true, [weakScreen] {
        UsageAnalytics::shared().log(UsageEvent::negativeReview);  // only while usage data is on
        UserSettings& settings = UserSettings::shared();
        settings.userDefaults.setBool(settings.achievedSuccessKey, false);
        if (weakScreen.lock()) {
            CanAskAppFeedback::openSupportMail();
        }
    });
}

}  // namespace

void CanAskAppFeedback::askForFeedback() {
    UserSettings& settings = UserSettings::shared();
    if (settings.userDefaults.boolForKey(settings.didRequestKey)) {
        return;
    }
    // Stored before anything shows: the prompt never comes twice, answered or not.
    settings.userDefaults.setBool(settings.didRequestKey, true);
    ViewController& screen = askingScreen();
    const std::weak_ptr<ViewController> weakScreen = screen.weak_from_this();
    FeedbackPrompt::present(
        screen, "Korvane", [weakScreen] { handlePositiveFeedback(weakScreen); },
        [weakScreen] { handleNegativeFeedback(weakScreen); });
}

std::string CanAskAppFeedback::supportMailAddress() {
    const std::string text =
        "mailto:" + DeploymentAddresses::read(UserSettings::shared().userDefaults).supportEmail +
        "?subject=Support Request for Korvane";
    // The subject's spaces become "%20", while the "?" before it may stay as it is. Text that
    // cannot be encoded gives an empty string, on which openSupportMail returns without opening
    // anything.
    return addingPercentEncoding(text, UrlCharacterSet::QueryAllowed).value_or("");
}

void CanAskAppFeedback::openSupportMail() {
    const std::string address = supportMailAddress();
    if (address.empty()) {
        return;
    }
    UrlOpener& opener = UrlOpener::shared();
    if (opener.hasHandler("mailto")) {
        opener.open(Url::withString(address));
        return;
    }
    consoleLog("Failed to open mail");
}

}  // namespace korvane
