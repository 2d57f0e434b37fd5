// Publishes the experiments this build takes part in, as the analytics user property
// "participating_tests". Remote settings module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RemoteSettings/ABExperiment.h"
#include "analytics/UsageAnalytics.h"

namespace korvane::remotesettings {

class ABTests {
public:
    // The process's object, made on first use (thread-safe), over UsageAnalytics::shared().
    static ABTests& shared();

    // Over a given analytics interface, which must outlive the object.
    explicit ABTests(UsageAnalytics& analytics);

    // The experiments, in order: ABTests::shared().setParticipatingTests<ButtonColour, Onboarding>().
    template <ABExperimentID... Experiments>
    void setParticipatingTests() {
        setParticipatingTests(std::vector<std::string>{std::string(Experiments::experimentKey)...});
    }

    // Prints "Compatible experiments: |k1|k2|" and sets the user property to "|k1|k2|", whatever
    // the usage-data switch says. A text longer than kMaximumLength is a programming error of the
    // caller: the program stops with a message. Any thread.
    void setParticipatingTests(const std::vector<std::string>& experimentKeys);

    static constexpr std::size_t kMaximumLength = 36;

private:
    UsageAnalytics& m_analytics;
};

}  // namespace korvane::remotesettings
