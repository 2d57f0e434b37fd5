// A/B experiments: a type names the remote key carrying its variant and the short key under which
// it is reported to analytics; its current variant comes from the remote configuration.
//
//     struct ButtonColour : ABExperiment<ButtonColour> {
//         static constexpr const char* remoteKey = "button_colour_experiment";
//         static constexpr const char* experimentKey = "bc1";
//         static inline const Variant defaultVariant = Variants::base;
//     };
//     if (ButtonColour::currentVariant() == Variants::variantA) ...
//
// Remote settings module.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "RemoteSettings/RemoteSettings.h"

namespace korvane::remotesettings {

// The standard variant names.
struct Variants {
    static constexpr const char* base = "default";
    static constexpr const char* variantA = "variant_a";
    static constexpr const char* variantB = "variant_b";
};

// What identifies an experiment: both keys are static.
template <typename Experiment>
concept ABExperimentID = requires {
    { Experiment::remoteKey } -> std::convertible_to<std::string_view>;
    { Experiment::experimentKey } -> std::convertible_to<std::string_view>;
};

// Supplies currentVariant() to an experiment type that declares remoteKey, experimentKey and
// defaultVariant (of type VariantType: std::string, bool or std::int64_t).
template <typename Experiment, typename VariantType = std::string>
struct ABExperiment {
    using Variant = VariantType;

    // The remote value under remoteKey, else defaultVariant. Never fails; any thread.
    static Variant currentVariant() {
        static_assert(ABExperimentID<Experiment>, "an experiment declares remoteKey and experimentKey");
        return RemoteSettings::shared().valueFor(ScenarioParameter<Variant>{
            std::string(Experiment::remoteKey), Variant(Experiment::defaultVariant)});
    }
};

}  // namespace korvane::remotesettings
