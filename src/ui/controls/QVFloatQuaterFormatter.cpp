/*
 * Rounds typed text to quarters and writes numbers back as the shortest text that reads as the
 * same float.
 */
#include "ui/controls/QVFloatQuaterFormatter.h"

#include <charconv>
#include <cmath>

bool QVFloatQuaterFormatter::getObjectValue(double* value, std::string_view string, std::string* error) const {
    float f = 0;
    if (!scanWholeFloat(string, f)) {
        if (error) *error = conversionError();
        return false;
    }
    // 1.3 gives 5.2, then 5, then 1.25. When the scan fails, value is left untouched.
    if (value) *value = static_cast<float>(std::round(f * 4.0f) * 0.25f);
    return true;
}

std::string QVFloatQuaterFormatter::stringValue(double number) const {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(number));
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}
