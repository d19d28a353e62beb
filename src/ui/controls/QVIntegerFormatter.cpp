/*
 * Reads typed text through the base class's float scanner, limits it to the 32-bit range and cuts
 * off the fraction, and writes values back as plain integers.
 */
#include "ui/controls/QVIntegerFormatter.h"

#include <cmath>
#include <cstdint>

bool QVIntegerFormatter::getObjectValue(double* value, std::string_view string, std::string* error) const {
    float f = 0;
    if (!scanWholeFloat(string, f)) {
        if (error) *error = conversionError();
        return false;
    }
    constexpr double kMax = 2147483647.0;
    constexpr double kLimit = 2147483648.0;
    double d = f;
    // Limiting comes before the integer cast, whose result is undefined outside 64 bits: 3e9
    // becomes 2147483648, while -2.7 passes and truncates to -2.
    if (std::floor(d) > kMax) d = kLimit;
    else if (std::ceil(d) < -kLimit) d = -kLimit;
    if (value) *value = static_cast<double>(static_cast<std::int64_t>(std::trunc(d)));
    return true;
}

std::string QVIntegerFormatter::stringValue(double number) const {
    return std::to_string(static_cast<std::int64_t>(number));
}
