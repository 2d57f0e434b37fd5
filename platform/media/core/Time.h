// Rational media time and time ranges, with the phone platform's rules: a 64-bit value over a
// 32-bit timescale, flags for validity and the infinities, an epoch; conversions round half away
// from zero. platform/media (no FFmpeg).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

enum class TimeRounding {
    HalfAwayFromZero,
    TowardZero,
    AwayFromZero,
    TowardPositiveInfinity,
    TowardNegativeInfinity
};

struct Time {
    enum Flags : std::uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    static constexpr std::int32_t kMaxTimescale = 1'000'000'000;

    static Time make(std::int64_t value, std::int32_t timescale);
    // seconds × preferredTimescale rounded half away from zero. A value that would not fit in
    // 64 bits lowers the timescale instead; NaN gives an invalid time, ±infinity the infinities.
    static Time makeWithSeconds(double seconds, std::int32_t preferredTimescale);
    static Time zero() { return make(0, 1); }
    static Time invalid() { return {}; }
    static Time positiveInfinity() { return {0, 0, Valid | PositiveInfinity, 0}; }
    static Time negativeInfinity() { return {0, 0, Valid | NegativeInfinity, 0}; }
    static Time indefinite() { return {0, 0, Valid | Indefinite, 0}; }

    bool isValid() const { return (flags & Valid) != 0; }
    bool isNumeric() const;
    bool isPositiveInfinity() const { return isValid() && (flags & PositiveInfinity) != 0; }
    bool isNegativeInfinity() const { return isValid() && (flags & NegativeInfinity) != 0; }
    bool isIndefinite() const { return isValid() && (flags & Indefinite) != 0; }

    // value ÷ timescale as a double; NaN when invalid or indefinite, ±inf for the infinities.
    double seconds() const;
    // The same instant at another timescale, rounded as asked (flags gain HasBeenRounded when inexact).
    Time convertScale(std::int32_t newTimescale,
                      TimeRounding rounding = TimeRounding::HalfAwayFromZero) const;
    // The value times a double, rounded half away from zero, at the same timescale.
    Time multiplyByFloat64(double multiplier) const;

    std::string description() const;
};

// Sums and differences take the least common multiple of the timescales (at most
// kMaxTimescale, then rounded). Infinities absorb; invalid or indefinite operands make the result so.
Time operator+(const Time& a, const Time& b);
Time operator-(const Time& a, const Time& b);
// Total order: -inf < numeric times < +inf < indefinite < invalid. Equal instants at different
// timescales compare equal.
std::strong_ordering operator<=>(const Time& a, const Time& b);
bool operator==(const Time& a, const Time& b);
Time minimum(const Time& a, const Time& b);
Time maximum(const Time& a, const Time& b);

struct TimeRange {
    Time start;
    Time duration;

    static TimeRange make(Time start, Time duration) { return {start, duration}; }
    static TimeRange fromTimeToTime(const Time& start, const Time& end) { return {start, end - start}; }
    static TimeRange zero() { return {Time::zero(), Time::zero()}; }
    static TimeRange invalid() { return {Time::invalid(), Time::invalid()}; }

    Time end() const { return start + duration; }
    bool isValid() const;
    bool isEmpty() const { return isValid() && duration == Time::zero(); }
    // start <= time < end.
    bool containsTime(const Time& time) const;
    bool containsRange(const TimeRange& other) const;
    // The common part; an empty range at zero when the ranges do not overlap.
    TimeRange intersection(const TimeRange& other) const;
    bool operator==(const TimeRange& other) const {
        return start == other.start && duration == other.duration;
    }
    std::string description() const;
};

// A double narrowed to a 32-bit float and truncated toward zero, as single-precision media
// arithmetic does it; nothing when the float is not finite or does not fit in 64 bits.
std::optional<std::int64_t> truncatedFloat32(float value);

}  // namespace korvane
