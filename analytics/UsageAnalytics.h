// The application's usage events and the user's consent to send them: the one interface the
// screens call. An event goes out only while "SEND_USAGE_DATA" is true at that moment.
// Usage analytics, over the platform's analytics client and the user settings.
#pragma once

#include <string>

#include "platform/services/Analytics.h"
#include "shell/UserSettings.h"

namespace korvane {

enum class UsageEvent {
    startedTutorial,  // "started_tutorial": the onboarding came on screen
    developerTapped,  // "developer_tapped": the developer's store page row was selected
    positiveReview,   // "positive_review": positive answer in the feedback prompt
    negativeReview,   // "negative_review": negative answer in the feedback prompt
};

// The event's name as the analytics service knows it.
const char* eventName(UsageEvent event);

class UsageAnalytics {
public:
    // The process's object over UserSettings::shared() and Analytics::shared(); made on first use.
    static UsageAnalytics& shared();

    // Over given settings and client, which must outlive the object.
    UsageAnalytics(UserSettings& settings, Analytics& analytics);

    // Sends the event (with no parameters) when the user allows usage data right now, else does
    // nothing; nothing is kept for later either way. Never waits; main thread (screens).
    void log(UsageEvent event) const;

    // Sets the user property "participating_tests"; the usage-data switch does not govern it. Any thread.
    void setParticipatingTests(const std::string& text) const;

    static constexpr const char* kParticipatingTestsProperty = "participating_tests";

private:
    UserSettings& m_settings;
    Analytics& m_analytics;
};

}  // namespace korvane
