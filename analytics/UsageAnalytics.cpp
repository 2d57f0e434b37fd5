/*
 * Puts the consent switch between usage events and the analytics client. log() checks the switch
 * and then sends the name that eventName() gives, while setParticipatingTests() passes its text
 * straight through.
 */
#include "analytics/UsageAnalytics.h"

namespace korvane {

const char* eventName(UsageEvent event) {
    switch (event) {
        case UsageEvent::startedTutorial:
            return "started_tutorial";
        case UsageEvent::developerTapped:
            return "developer_tapped";
        case UsageEvent::positiveReview:
            return "positive_review";
        case UsageEvent::negativeReview:
            return "negative_review";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. With no default
    // label above, compilers can warn when a new enumerator has no name.
    return "unknown_event";
}

UsageAnalytics& UsageAnalytics::shared() {
    // Never destroyed: see DispatchQueue.h.
    static auto* analytics = new UsageAnalytics(UserSettings::shared(), Analytics::shared());
    return *analytics;
}

UsageAnalytics::UsageAnalytics(UserSettings& settings, Analytics& analytics)
    : m_settings(settings), m_analytics(analytics) {}

void UsageAnalytics::log(UsageEvent event) const {
    // Read anew each time, so a change of the switch applies from the very next event.
    if (!m_settings.userDefaults.boolForKey(m_settings.sendUsageDataKey)) {
        return;
    }
    m_analytics.log(eventName(event), std::nullopt);
}

void UsageAnalytics::setParticipatingTests(const std::string& text) const {
    m_analytics.setProperty(text, kParticipatingTestsProperty);
}

}  // namespace korvane
