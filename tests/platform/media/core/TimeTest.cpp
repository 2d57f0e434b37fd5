/*
 * Pins the exact arithmetic of rational times: seconds turned into a value over a timescale, sums
 * across timescales, the order of the special values, and half-open ranges. Two small helpers
 * replay the loops that lay slices and count frames, so the tests can check how many steps a
 * duration needs and not just its value. Several cases work towards a length of 3 s, where a few
 * ticks more can add a slice or a frame.
 */
#include "platform/media/core/Time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

// Slices of 1/30 s laid from zero while the position is below the span, as the held-frame
// lengthening lays them.
int slicesToCover(const Time& span) {
    const Time slice = Time::make(1, 30);
    int count = 0;
    // The comparison is strict and the sum is exact, so a span of 300/600 stops at 15 slices,
    // while 303/600 is still uncovered at 15/30 and takes a sixteenth.
    for (Time t = Time::zero(); t < span; t = t + slice)
        ++count;
    return count;
}

// Frames appended while a counter stays below seconds × 30, as still movies are made.
int stillFrames(const Time& duration) {
    int frames = 0;
    // A counter equal to the limit adds nothing, but a fractional limit rounds up: 0.51 s gives
    // 15.3, so counters 0 to 15 add 16 frames.
    for (double counter = 0; counter < duration.seconds() * 30; counter += 1)
        ++frames;
    return frames;
}

TEST(Time, MakeWithSecondsRoundsHalfAwayFromZero) {
    // 0.0025 s is 1.5 ticks of 1/600 and becomes 2, its negative -2. At timescale 1 the halves 2.5
    // and -2.5 become 3 and -3, where rounding to even would give 2 and -2.
    const struct {
        double seconds;
        int timescale;
        std::int64_t value;
    } cases[] = {{1.99, 600, 1194},   {0.505, 600, 303}, {0.5, 600, 300},    {2.5, 1, 3},     {-2.5, 1, -3},
                 {1.0 / 3, 600, 200}, {0.0025, 600, 2},  {-0.0025, 600, -2}, {3.5, 600, 2100}};
    for (const auto& c : cases) {
        Time t = Time::makeWithSeconds(c.seconds, c.timescale);
        EXPECT_EQ(t.value, c.value) << c.seconds;
        EXPECT_EQ(t.timescale, c.timescale);
    }
    EXPECT_FALSE(Time::makeWithSeconds(NAN, 600).isValid());
    EXPECT_TRUE(Time::makeWithSeconds(INFINITY, 600).isPositiveInfinity());
    // 1e17 × 600 is 6e19, above the signed 64-bit limit of about 9.22e18, so only a timescale of
    // 92 or less can hold it.
    Time huge = Time::makeWithSeconds(1e17, 600);  // too big for 64 bits at 600: the timescale gives way
    EXPECT_TRUE(huge.isNumeric());
    EXPECT_LT(huge.timescale, 600);
    EXPECT_NEAR(huge.seconds(), 1e17, 1e3);
}

TEST(Time, CutWindowAroundTheMiddle) {
    // A 10 s source cut to 3 s: 3.5 s to 6.5 s at the source's timescale.
    const Time d = Time::make(6000, 600);
    const double seconds = d.seconds();
    // The start is 5 - 1.5 = 3.5 s and the end 1.5 + 5 = 6.5 s. Each is rounded to 600 on its own,
    // and the duration is their difference, 3900 - 2100 = 1800.
    TimeRange window = TimeRange::fromTimeToTime(Time::makeWithSeconds(seconds * 0.5 - 3 * 0.5, 600),
                                                 Time::makeWithSeconds(3 * 0.5 + seconds * 0.5, 600));
    EXPECT_EQ(window.start, Time::make(2100, 600));
    EXPECT_EQ(window.duration, Time::make(1800, 600));
    EXPECT_EQ(window.end(), Time::make(3900, 600));
}

TEST(Time, LengtheningPadsOf2And199Seconds) {
    // 2 s: pad 0.5 s, 15 slices, the last hold starts at 2.5 s.
    Time d2 = Time::make(1200, 600);
    // Half of what is missing from 3 s goes on each side: (3 - 2) × 0.5 = 0.5 s, or 300 ticks.
    Time pad2 = Time::makeWithSeconds((3 - d2.seconds()) * 0.5, 600);
    EXPECT_EQ(pad2, Time::make(300, 600));
    EXPECT_EQ(slicesToCover(pad2), 15);
    EXPECT_EQ((pad2 + d2).seconds(), 2.5);

    // 1.99 s: pad 0.505 s, 16 slices (0.5333 s), the last hold inserted at 2.495 s.
    Time d199 = Time::makeWithSeconds(1.99, 600);
    Time pad199 = Time::makeWithSeconds((3 - d199.seconds()) * 0.5, 600);
    EXPECT_EQ(pad199, Time::make(303, 600));
    EXPECT_EQ(slicesToCover(pad199), 16);
    Time firstHold = Time::make(16, 30);
    EXPECT_NEAR(firstHold.seconds(), 0.5333, 1e-4);
    EXPECT_EQ(pad199 + d199, Time::make(1497, 600));
    EXPECT_DOUBLE_EQ((pad199 + d199).seconds(), 2.495);
}

TEST(Time, StillMovieFrameCounts) {
    EXPECT_EQ(stillFrames(Time::make(600, 600)), 30);
    EXPECT_EQ(stillFrames(Time::make(51, 100)), 16);
    EXPECT_EQ(stillFrames(Time::makeWithSeconds(0.51, 600)), 16);
    EXPECT_EQ(stillFrames(Time::zero()), 0);
}

TEST(Time, Float32Truncations) {
    // A 3 s movie at 29.97 fps: the rate widened from 32 bits gives 89.909..., truncated to 89.
    EXPECT_EQ(static_cast<std::int64_t>(Time::make(1800, 600).seconds() * static_cast<double>(29.97f)), 89);
    EXPECT_EQ(static_cast<std::int64_t>(Time::make(1800, 600).seconds() * static_cast<double>(30.0f)), 90);
    // Frame duration and start of the still-image range: 1800 at 600, half, 90 frames.
    EXPECT_EQ(truncatedFloat32(static_cast<float>(1800) / static_cast<float>(90)), 20);
    EXPECT_EQ(truncatedFloat32(0.5f * static_cast<float>(1800)), 900);
    // 16 777 217 is not a float: it becomes 16 777 216 before halving.
    EXPECT_EQ(truncatedFloat32(0.5f * static_cast<float>(std::int64_t{16777217})), 8388608);
    // Truncation goes toward zero, where a floor would give -3.
    EXPECT_EQ(truncatedFloat32(-2.9f), -2);
    EXPECT_FALSE(truncatedFloat32(NAN));
    EXPECT_FALSE(truncatedFloat32(INFINITY));
    // Finite, but above the signed 64-bit limit, so it is refused like NaN and infinity.
    EXPECT_FALSE(truncatedFloat32(1e19f));
}

TEST(Time, ArithmeticAcrossTimescales) {
    // 1/30 is 20/600, so the sum is 21/600 at the finer scale. Below, 1/3 and 1/2 meet at a scale
    // of 6, which neither operand had.
    EXPECT_EQ(Time::make(1, 30) + Time::make(1, 600), Time::make(21, 600));
    EXPECT_EQ((Time::make(1, 30) + Time::make(1, 600)).timescale, 600);
    EXPECT_EQ(Time::make(1, 3) + Time::make(1, 2), Time::make(5, 6));
    EXPECT_EQ(Time::make(900, 600) - Time::make(1, 2), Time::make(1, 1));
    EXPECT_EQ(Time::make(1, 2), Time::make(300, 600));
    EXPECT_LT(Time::make(299, 600), Time::make(1, 2));
    // A common timescale beyond a billion is capped and the sum rounded.
    Time capped = Time::make(1, 999999937) + Time::make(1, 999999929);
    EXPECT_EQ(capped.timescale, Time::kMaxTimescale);
    EXPECT_TRUE(capped.flags & Time::HasBeenRounded);
    // Overflow saturates to infinity instead of wrapping to a negative time.
    EXPECT_EQ(Time::make(INT64_MAX, 1) + Time::make(1, 1), Time::positiveInfinity());
}

TEST(Time, SpecialValuesOrderAndAbsorb) {
    const Time numeric = Time::make(5, 1);
    // The special values have fixed places in the order, minus infinity first and invalid last.
    // Unlike NaN, invalid equals itself.
    EXPECT_LT(Time::negativeInfinity(), numeric);
    EXPECT_LT(numeric, Time::positiveInfinity());
    EXPECT_LT(Time::positiveInfinity(), Time::indefinite());
    EXPECT_LT(Time::indefinite(), Time::invalid());
    EXPECT_EQ(Time::invalid(), Time::invalid());
    EXPECT_EQ(numeric + Time::positiveInfinity(), Time::positiveInfinity());
    EXPECT_EQ(numeric - Time::positiveInfinity(), Time::negativeInfinity());
    EXPECT_FALSE((Time::positiveInfinity() + Time::negativeInfinity()).isValid());
    EXPECT_FALSE((numeric + Time::invalid()).isValid());
    EXPECT_TRUE((numeric + Time::indefinite()).isIndefinite());
    EXPECT_TRUE(std::isnan(Time::invalid().seconds()));
    EXPECT_EQ(minimum(numeric, Time::make(4, 1)), Time::make(4, 1));
    EXPECT_EQ(maximum(numeric, Time::positiveInfinity()), Time::positiveInfinity());
    EXPECT_FALSE(Time::make(1, 0).isValid());
}

TEST(Time, ConvertScaleAndMultiply) {
    EXPECT_EQ(Time::make(1, 3).convertScale(600).value, 200);
    EXPECT_EQ(Time::make(1, 1200).convertScale(600).value, 1);  // 0.5 away from zero
    EXPECT_EQ(Time::make(-1, 1200).convertScale(600).value, -1);
    EXPECT_EQ(Time::make(1, 1200).convertScale(600, TimeRounding::TowardZero).value, 0);
    EXPECT_TRUE(Time::make(1, 1200).convertScale(600).flags & Time::HasBeenRounded);
    // 2/1200 is exactly 1/600, so the flag stays clear, while 1/1200 is half a tick and sets it.
    EXPECT_FALSE(Time::make(2, 1200).convertScale(600).flags & Time::HasBeenRounded);
    EXPECT_EQ(Time::make(1800, 600).multiplyByFloat64(0.5), Time::make(900, 600));
    EXPECT_EQ(Time::make(5, 600).multiplyByFloat64(0.5).value, 3);
    EXPECT_EQ(Time::positiveInfinity().convertScale(600), Time::positiveInfinity());
}

TEST(TimeRange, ContainsIntersectsAndValidity) {
    TimeRange a = TimeRange::make(Time::make(0, 600), Time::make(1800, 600));
    TimeRange b = TimeRange::fromTimeToTime(Time::make(1, 1), Time::make(5, 1));
    EXPECT_TRUE(a.containsTime(Time::zero()));
    EXPECT_TRUE(a.containsTime(Time::make(1799, 600)));
    EXPECT_FALSE(a.containsTime(Time::make(3, 1)));  // the end is outside
    EXPECT_EQ(a.intersection(b), TimeRange::fromTimeToTime(Time::make(1, 1), Time::make(3, 1)));
    EXPECT_TRUE(a.intersection(TimeRange::make(Time::make(4, 1), Time::make(1, 1))).isEmpty());
    // This range ends at 3 s, just where a ends: a shared end still counts as contained, though
    // that instant itself is outside.
    EXPECT_TRUE(a.containsRange(TimeRange::make(Time::make(1, 1), Time::make(2, 1))));
    EXPECT_FALSE(a.containsRange(b));
    EXPECT_FALSE(TimeRange::make(Time::zero(), Time::make(-1, 1)).isValid());
    EXPECT_FALSE(TimeRange::invalid().isValid());
}

}  // namespace
}  // namespace korvane
