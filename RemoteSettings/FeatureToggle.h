// An on/off switch read from the remote configuration. A toggle is a type with static members:
//
//     struct NewEditor : FeatureToggle<NewEditor> {
//         static constexpr const char* toggleKey = "new_editor_enabled";
//         static constexpr bool defaultEnabled = false;
//     };
//     if (NewEditor::isEnabled()) ...
//
// Remote settings module.
#pragma once

#include <string>

#include "RemoteSettings/RemoteSettings.h"

namespace korvane::remotesettings {

template <typename Toggle>
struct FeatureToggle {
    // The remote value under toggleKey read as a Boolean, else defaultEnabled. Never fails; any thread.
    static bool isEnabled() {
        return RemoteSettings::shared().valueFor(
            ScenarioParameter<bool>{std::string(Toggle::toggleKey), Toggle::defaultEnabled});
    }
};

}  // namespace korvane::remotesettings
