#pragma once
// Colours written as hexadecimal text ("#fc7203"), as the interface's colour constants are.

#include <optional>
#include <string>
#include <string_view>

struct QVSColor {
    double red = 0, green = 0, blue = 0, alpha = 1;

    // "#rrggbb", "rrggbb", "#rrggbbaa" or the short "#rgb"; none for anything else.
    static std::optional<QVSColor> qvColorWithHEXString(std::string_view text);
    // The same colour, meant in the display's calibrated space (no difference in the model).
    static std::optional<QVSColor> qvColorWithCalibratedHEXString(std::string_view text) {
        return qvColorWithHEXString(text);
    }
    bool operator==(const QVSColor&) const = default;
};
