#pragma once
// Numbers read from files become integers here. Converting a floating-point value beyond an
// integer type's range (1.2e222, infinity) or NaN is undefined behaviour in C++, and a wide
// integer narrowed to a smaller type wraps round to an unrelated value, so every such number
// goes through these: NaN gives the fallback, anything beyond the type's range its nearest
// end, and the fractional part is cut off as a cast would.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace qv {

template <class Int>
Int saturatingCast(double v, Int fallback = 0) {
    static_assert(std::is_integral_v<Int>);
    if (std::isnan(v)) return fallback;
    // The limits as doubles: the top one rounds up to a power of two, which no value of Int
    // reaches, so a value at or above it saturates.
    constexpr double lo = double(std::numeric_limits<Int>::min());
    constexpr double hi = double(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

template <class Int, class Wide>
Int saturatingCast(Wide v) requires std::is_integral_v<Wide> {
    static_assert(std::is_integral_v<Int>);
    if (std::cmp_less(v, std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (std::cmp_greater(v, std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// A whole decimal integer as a file spells it ("640", "-12", "+7"), in `out`: beyond Int's range
// the nearest end. scanf's %d is no way to read one: a number beyond int is undefined behaviour
// there, and glibc wraps it round, so a width of 4294967297 reads as 1. False, and `out` left as
// it is, when `text` is anything but such a number.
template <class Int>
bool parseInteger(std::string_view text, Int& out) {
    static_assert(std::is_integral_v<Int>);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);  // from_chars takes no leading '+'
        if (!text.empty() && text.front() == '-') return false;
    }
    const char* const end = text.data() + text.size();
    std::intmax_t v = 0;
    const auto [stop, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || stop != end) return false;
    if (ec == std::errc::result_out_of_range) {
        out = text.front() == '-' ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
        return true;
    }
    if (ec != std::errc()) return false;
    out = saturatingCast<Int>(v);
    return true;
}

}  // namespace qv
