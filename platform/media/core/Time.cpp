/*
 * Arithmetic on rational times, an integer value over a timescale, with flags for invalid,
 * indefinite, infinite and rounded ones. Addition and comparison settle the special values first,
 * then work on numeric operands in 128-bit integers, so a sum too large for 64 bits becomes a
 * signed infinity instead of wrapping. Lost precision is recorded in HasBeenRounded, which sums
 * and conversions carry forward. Ranges build on these operators.
 */
#include "platform/media/core/Time.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace korvane {

namespace {

__extension__ typedef __int128 Wide;  // exact products of 64-bit values and 32-bit timescales

// As a double this literal rounds up to 2^63, the first value too large for int64, which is why
// the range checks use >= before casting.
constexpr double kInt64Limit = 9223372036854775807.0;

bool fitsInt64(Wide value) {
    return value >= std::numeric_limits<std::int64_t>::min() &&
           value <= std::numeric_limits<std::int64_t>::max();
}

// numerator ÷ denominator (denominator > 0) rounded as asked; *inexact says whether it was.
Wide divideRounded(Wide numerator, Wide denominator, TimeRounding rounding, bool* inexact) {
    // Division truncates and the remainder takes the numerator's sign: -7 / 2 gives quotient -3
    // and remainder -1.
    Wide quotient = numerator / denominator;  // toward zero
    Wide remainder = numerator % denominator;
    *inexact = remainder != 0;
    if (remainder == 0) {
        return quotient;
    }
    const bool negative = numerator < 0;
    const Wide awayFromZero = negative ? quotient - 1 : quotient + 1;
    switch (rounding) {
        case TimeRounding::TowardZero:
            return quotient;
        case TimeRounding::AwayFromZero:
            return awayFromZero;
        case TimeRounding::TowardPositiveInfinity:
            // Truncation has already rounded a negative value up, so -3.5 stays at -3 here, while
            // the case below steps down to -4.
            return negative ? quotient : quotient + 1;
        case TimeRounding::TowardNegativeInfinity:
            return negative ? quotient - 1 : quotient;
        case TimeRounding::HalfAwayFromZero: {
            // Doubling the remainder tests for a half without fractions: 7 / 2 has 2 >= 2 and
            // gives 4, 7 / 3 has 2 < 3 and gives 2.
            Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
            return twice >= denominator ? awayFromZero : quotient;
        }
    }
    return quotient;
}

Time infinityWithSign(bool positive) {
    return positive ? Time::positiveInfinity() : Time::negativeInfinity();
}

// Both operands numeric: a + sign × b.
Time addNumeric(const Time& a, const Time& b, int sign) {
    // The least common multiple keeps the sum exact: 1/2 + 1/3 becomes 3/6 + 2/6 = 5/6. It is
    // computed in 64 bits because two 32-bit timescales can have a larger multiple.
    std::int64_t common =
        std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
    bool rounded = false;
    Time left = a;
    Time right = b;
    if (common > Time::kMaxTimescale) {
        // With the cap the operands may no longer convert exactly; `scaled` then rounds them and
        // notes it in `rounded`.
        common = Time::kMaxTimescale;
    }
    auto scaled = [&](const Time& t) -> Wide {
        if (t.timescale == common) {
            return t.value;
        }
        bool inexact = false;
        Wide v = divideRounded(static_cast<Wide>(t.value) * common, t.timescale,
                               TimeRounding::HalfAwayFromZero, &inexact);
        rounded = rounded || inexact;
        return v;
    };
    Wide sum = scaled(left) + sign * scaled(right);
    if (!fitsInt64(sum)) {
        return infinityWithSign(sum > 0);
    }
    // make starts with fresh flags and epoch 0, so the rounding mark and the left operand's epoch
    // have to be put back afterwards.
    Time result = Time::make(static_cast<std::int64_t>(sum), static_cast<std::int32_t>(common));
    if (rounded || (a.flags & Time::HasBeenRounded) || (b.flags & Time::HasBeenRounded)) {
        result.flags |= Time::HasBeenRounded;
    }
    result.epoch = a.epoch;
    return result;
}

// Special values win in a fixed order: invalid over indefinite, indefinite over infinite. Only two
// numeric operands reach addNumeric.
Time combine(const Time& a, const Time& b, int sign) {
    if (!a.isValid() || !b.isValid()) {
        return Time::invalid();
    }
    if (a.isIndefinite() || b.isIndefinite()) {
        return Time::indefinite();
    }
    const bool aInfinite = a.isPositiveInfinity() || a.isNegativeInfinity();
    const bool bInfinite = b.isPositiveInfinity() || b.isNegativeInfinity();
    if (aInfinite || bInfinite) {
        // The sign each infinity contributes to the result.
        int aSign = a.isPositiveInfinity() ? 1 : a.isNegativeInfinity() ? -1 : 0;
        // Subtraction flips b's infinity: 5 minus +infinity is -infinity, and +infinity minus
        // itself has opposing signs, so it is invalid.
        int bSign = (b.isPositiveInfinity() ? 1 : b.isNegativeInfinity() ? -1 : 0) * sign;
        if (aSign != 0 && bSign != 0 && aSign != bSign) {
            return Time::invalid();
        }
        return infinityWithSign((aSign != 0 ? aSign : bSign) > 0);
    }
    return addNumeric(a, b, sign);
}

// Sort position by kind: -infinity, numeric, +infinity, indefinite, invalid. Validity is tested
// first, so the other flags of an invalid time do not matter.
int rank(const Time& t) {
    if (!t.isValid())
        return 4;
    if (t.isIndefinite())
        return 3;
    if (t.isPositiveInfinity())
        return 2;
    if (t.isNegativeInfinity())
        return 0;
    return 1;
}

}  // namespace

Time Time::make(std::int64_t value, std::int32_t timescale) {
    // A positive timescale is what divideRounded needs as its denominator, and it keeps the
    // cross-multiplied comparison the right way round.
    if (timescale <= 0) {
        return invalid();
    }
    return {value, timescale, Valid, 0};
}

Time Time::makeWithSeconds(double seconds, std::int32_t preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) {
        return invalid();
    }
    if (std::isinf(seconds)) {
        return infinityWithSign(seconds > 0);
    }
    std::int32_t timescale = preferredTimescale;
    double product = seconds * timescale;
    // Trades precision for range: 1e17 seconds at 600 is too large, so the timescale halves to
    // 300, 150 and then 75, where 7.5e18 fits.
    while (std::fabs(product) >= kInt64Limit && timescale > 1) {
        timescale /= 2;
        product = seconds * timescale;
    }
    if (std::fabs(product) >= kInt64Limit) {
        return infinityWithSign(seconds > 0);
    }
    double rounded = std::round(product);  // half away from zero
    Time time = make(static_cast<std::int64_t>(rounded), timescale);
    // A reduced timescale counts as rounding even when the product came out whole.
    if (rounded != product || timescale != preferredTimescale) {
        time.flags |= HasBeenRounded;
    }
    return time;
}

bool Time::isNumeric() const {
    // HasBeenRounded is left out of the mask, so a rounded time is still numeric.
    return (flags & (Valid | PositiveInfinity | NegativeInfinity | Indefinite)) == Valid;
}

double Time::seconds() const {
    if (!isValid() || isIndefinite()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (isPositiveInfinity())
        return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity())
        return -std::numeric_limits<double>::infinity();
    return static_cast<double>(value) / timescale;
}

Time Time::convertScale(std::int32_t newTimescale, TimeRounding rounding) const {
    // Special values pass through unchanged, even when the new timescale is not positive.
    if (!isNumeric()) {
        return *this;
    }
    if (newTimescale <= 0) {
        return invalid();
    }
    if (newTimescale == timescale) {
        return *this;
    }
    bool inexact = false;
    // 1001/30000 at timescale 600 is 20.02 ticks: 20 with HalfAwayFromZero, 21 with
    // TowardPositiveInfinity, flagged as rounded either way.
    Wide scaled = divideRounded(static_cast<Wide>(value) * newTimescale, timescale, rounding, &inexact);
    if (!fitsInt64(scaled)) {
        return infinityWithSign(scaled > 0);
    }
    Time time{static_cast<std::int64_t>(scaled), newTimescale, flags, epoch};
    if (inexact) {
        time.flags |= HasBeenRounded;
    }
    return time;
}

Time Time::multiplyByFloat64(double multiplier) const {
    if (!isNumeric()) {
        return *this;
    }
    // The timescale stays, so the result lands on whole ticks: 5/10 times 0.5 is 2.5 ticks and
    // becomes 3/10. NaN comes from a NaN multiplier or from zero times infinity.
    double product = static_cast<double>(value) * multiplier;
    if (std::isnan(product)) {
        return invalid();
    }
    if (std::fabs(product) >= kInt64Limit) {
        return infinityWithSign(product > 0);
    }
    double rounded = std::round(product);
    Time time{static_cast<std::int64_t>(rounded), timescale, flags, epoch};
    if (rounded != product) {
        time.flags |= HasBeenRounded;
    }
    return time;
}

std::string Time::description() const {
    if (!isValid())
        return "{INVALID}";
    if (isIndefinite())
        return "{INDEFINITE}";
    if (isPositiveInfinity())
        return "{+INFINITY}";
    if (isNegativeInfinity())
        return "{-INFINITY}";
    char text[96];
    std::snprintf(text, sizeof text, "{%lld/%d = %.3f}", static_cast<long long>(value), timescale, seconds());
    return text;
}

Time operator+(const Time& a, const Time& b) {
    return combine(a, b, 1);
}
Time operator-(const Time& a, const Time& b) {
    return combine(a, b, -1);
}

std::strong_ordering operator<=>(const Time& a, const Time& b) {
    int ra = rank(a);
    int rb = rank(b);
    // Two times of the same special kind compare equal, so an invalid time equals another invalid
    // one.
    if (ra != rb || ra != 1) {
        return ra <=> rb;
    }
    if (a.epoch != b.epoch) {
        return a.epoch <=> b.epoch;
    }
    // Cross-multiplying compares without rounding: 1/2 and 2/4 both give 4 and are equal despite
    // their different fields. The epoch has already been compared and outweighs the value.
    Wide left = static_cast<Wide>(a.value) * b.timescale;
    Wide right = static_cast<Wide>(b.value) * a.timescale;
    return left < right   ? std::strong_ordering::less
           : left > right ? std::strong_ordering::greater
                          : std::strong_ordering::equal;
}

bool operator==(const Time& a, const Time& b) {
    return (a <=> b) == std::strong_ordering::equal;
}

Time minimum(const Time& a, const Time& b) {
    // Ties return `a`. An invalid time ranks highest, so it loses here to a numeric one but wins
    // in maximum.
    return b < a ? b : a;
}
Time maximum(const Time& a, const Time& b) {
    return b > a ? b : a;
}

bool TimeRange::isValid() const {
    // A zero or +infinite duration is accepted; the start must be numeric.
    return start.isNumeric() && duration.isValid() && !duration.isIndefinite() &&
           !duration.isNegativeInfinity() && duration.epoch == 0 && duration >= Time::zero();
}

bool TimeRange::containsTime(const Time& time) const {
    // The end is excluded, so of two adjoining ranges only the later one contains the shared
    // boundary.
    return isValid() && time.isNumeric() && start <= time && time < end();
}

bool TimeRange::containsRange(const TimeRange& other) const {
    return isValid() && other.isValid() && start <= other.start && other.end() <= end();
}

TimeRange TimeRange::intersection(const TimeRange& other) const {
    if (!isValid() || !other.isValid()) {
        return invalid();
    }
    Time from = maximum(start, other.start);
    Time to = minimum(end(), other.end());
    // Ranges that only touch, such as 0 to 5 and 5 to 10, give zero(), while invalid input gives
    // invalid().
    if (to <= from) {
        return zero();
    }
    return fromTimeToTime(from, to);
}

std::string TimeRange::description() const {
    return "{start " + start.description() + ", duration " + duration.description() + "}";
}

std::optional<std::int64_t> truncatedFloat32(float value) {
    // The bounds are 2^63 and -2^63 exactly. Only the lower one fits in int64, hence >= above and
    // < below; casting a value outside them would be undefined.
    if (!std::isfinite(value) || value >= 9.2233720368547758e18f || value < -9.2233720368547758e18f) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace korvane
