// Build environments and a value chosen per environment. Nothing reads them yet; they are the
// module's vocabulary for settings that differ between development and store builds.
// Remote settings module.
#pragma once

namespace korvane::remotesettings {

enum class Environment { dev, appStore };

template <typename T>
struct EnvironmentValue {
    T value;
};

}  // namespace korvane::remotesettings
