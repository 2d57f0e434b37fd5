#include "shell/UserSettings.h"

namespace korvane {

UserSettings& UserSettings::shared() {
    static auto* settings =
        new UserSettings(Preferences::standard());  // never destroyed: see DispatchQueue.h
    return *settings;
}

UserSettings::UserSettings(Preferences& store) : userDefaults(store) {
    // Registered, never stored: any value the user stored wins, and this is redone every launch.
    userDefaults.registerDefaults({{sendUsageDataKey, true}});
}

bool relevantActionThresholdReached(Preferences& store, const std::string& key,
                                    RelevantActionCounterState& state) {
    if (state.fired) {
        return false;
    }
    if (!state.counted) {
        store.setInteger(key, store.integerForKey(key) + 1);
        state.counted = true;
    }
    if (store.integerForKey(key) == 2) {
        state.fired = true;
        return true;
    }
    return false;
}

bool relevantActionThresholdReached(Preferences& store, const std::string& key) {
    static RelevantActionCounterState processState;
    return relevantActionThresholdReached(store, key, processState);
}

}  // namespace korvane
