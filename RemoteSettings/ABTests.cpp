/*
 * Joins the experiment keys into one bar-delimited text, echoes it to the console and hands it to
 * the analytics object.
 */
#include "RemoteSettings/ABTests.h"

#include <cstdio>
#include <cstdlib>

#include "platform/base/Console.h"

namespace korvane::remotesettings {

ABTests& ABTests::shared() {
    static auto* tests = new ABTests(UsageAnalytics::shared());  // never destroyed: see DispatchQueue.h
    return *tests;
}

ABTests::ABTests(UsageAnalytics& analytics) : m_analytics(analytics) {}

void ABTests::setParticipatingTests(const std::vector<std::string>& experimentKeys) {
    // The opening bar puts one on both sides of each key: "bc1" and "ob2" give "|bc1|ob2|", 9
    // characters counted against the limit, and no keys give "|".
    std::string text = "|";
    for (const auto& key : experimentKeys) {
        text += key + "|";
    }
    consoleLog("Compatible experiments: " + text);
    if (text.size() > kMaximumLength) {
        std::fputs("Experiment keys can't have more than 36 characters\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
    m_analytics.setParticipatingTests(text);
}

}  // namespace korvane::remotesettings
