// Composition times are source timestamps scaled by segment durations; the timestamps come from
// files, so the scaling must give an invalid time, never overflow, when they are hostile.
// Labelled core: under UBSan an overflow left behind fails the run.
#include "platform/media/CompositionSource.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane::media_detail {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

struct ScaleCase {
    const char* name;
    Time time;
    Time numerator;
    Time denominator;
    Time expected;  // invalid: the scaling must refuse
};

class ScaledTime : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledTime, IsExactOrInvalid) {
    const ScaleCase& c = GetParam();
    const Time scaled = scaledTime(c.time, c.numerator, c.denominator);
    if (!c.expected.isValid()) {
        EXPECT_FALSE(scaled.isValid()) << scaled.description();
        return;
    }
    EXPECT_EQ(scaled, c.expected) << scaled.description();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledTime,
    ::testing::Values(
        ScaleCase{"doubled", Time::make(30, 600), Time::make(2, 1), Time::make(1, 1), Time::make(60, 600)},
        ScaleCase{"halved_rounds_half_away_from_zero", Time::make(1, 600), Time::make(1, 1), Time::make(2, 1),
                  Time::make(1, 600)},
        ScaleCase{"negative_rounds_half_away_from_zero", Time::make(-3, 600), Time::make(1, 2),
                  Time::make(1, 1), Time::make(-2, 600)},
        ScaleCase{"mixed_timescales", Time::make(90000, 90000), Time::make(3, 600), Time::make(1, 600),
                  Time::make(3, 1)},
        ScaleCase{"zero_denominator", Time::make(1, 1), Time::make(1, 1), Time::make(0, 1), Time::invalid()},
        ScaleCase{"timestamp_int64_max_times_long_segment", Time::make(kInt64Max, 1),
                  Time::make(kInt64Max, 1), Time::make(1, 1'000'000'000), Time::invalid()},
        ScaleCase{"timestamp_int64_min_times_long_segment", Time::make(kInt64Min, 7),
                  Time::make(kInt64Max, 11), Time::make(kInt64Max, 1'000'000'000), Time::invalid()},
        ScaleCase{"result_past_64_bits", Time::make(kInt64Max / 2, 1), Time::make(4, 1), Time::make(1, 1),
                  Time::invalid()},
        ScaleCase{"large_but_representable", Time::make(kInt64Max / 4, 1), Time::make(3, 1), Time::make(1, 1),
                  Time::make(kInt64Max / 4 * 3, 1)}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace korvane::media_detail
