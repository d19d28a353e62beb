#pragma once
// Numbers read from files become integers here. Converting a floating-point value beyond an
// integer type's range (1.2e222, infinity) or NaN is undefined behaviour in C++, and a wide
// integer narrowed to a smaller type wraps round to an unrelated value, so every such number
// goes through these: NaN gives the fallback, anything beyond the type's range its nearest
// end, and the fractional part is cut off as a cast would.

#include <cmath>
#include <cstdint>
#include <limits>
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

}  // namespace qv
