// The application's persisted flags and their defaults, and the launch counter that decides when
// to ask for feedback. Application shell.
#pragma once

#include <string>

#include "platform/base/Preferences.h"

namespace korvane {

class UserSettings {
public:
    // Made on first use (thread-safe) over Preferences::standard(); registers the defaults.
    static UserSettings& shared();

    // Over any store; registers the defaults in it.
    explicit UserSettings(Preferences& store);

    Preferences& userDefaults;
    const std::string sendUsageDataKey = "SEND_USAGE_DATA";
    const std::string heicFormatEnabledKey = "USE_HEIC_FORMAT";
    const std::string achievedSuccessKey = "ACHIEVED_SUCCESS";
    const std::string didShowOnboardingKey = "DID_SHOW_ONBOARDING";
    const std::string didRequestKey = "DID_REQUEST";
};

// The key of the relevant-action count that the main screen passes to the routine below.
inline constexpr const char* kRelevantActionCountKey = "RELEVANT_ACTION_COUNT_VAR3";

// What the counter routine remembers within one launch (never persisted).
struct RelevantActionCounterState {
    bool counted = false;  // the count was raised in this launch
    bool fired = false;    // the routine answered true in this launch
};

// Raises the count under `key` at most once per launch and answers true exactly when, at the
// first call of a launch, the count is 2. Uses the process-wide state; main thread only.
bool relevantActionThresholdReached(Preferences& store, const std::string& key);
// The same with explicit state (one object per launch), so several launches can be played in one process.
bool relevantActionThresholdReached(Preferences& store, const std::string& key,
                                    RelevantActionCounterState& state);

}  // namespace korvane
