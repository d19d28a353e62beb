/*
 * Turns an exposure value into a sign and a magnitude, and builds the display texts from that
 * pair, so they all share one rounding.
 */
#include "ui/controls/QVExposureValueText.h"

#include <cmath>
#include <cstdio>

#include "foundation/Localization.h"

// For 0.3499999940 the inner rounding gives 350000, then 3.5 tenths, which rounds to 4: "0.4".
QVExposureValueFigure QVExposureValueFigureOf(double ev) {
    // Tenths, half away from zero (std::round), from the value at six decimals.
    const double tenths = std::round(std::round(ev * 1e6) / 1e5);
    char magnitude[64];
    std::snprintf(magnitude, sizeof magnitude, "%.1f", std::fabs(tenths) / 10.0);
    // For -0.04 the tenths are -0.0, which is not below zero, so the sign is "+".
    return {tenths < 0 ? "-" : "+", magnitude};
}

std::string QVSignedExposureValue(double ev) {
    const QVExposureValueFigure f = QVExposureValueFigureOf(ev);
    return f.sign + f.magnitude;
}

std::string QVFrameTitleWithExposureValue(const std::string& frame, double ev) {
    const QVExposureValueFigure figure = QVExposureValueFigureOf(ev);
    const std::string format = qv::localizedString("%@ (EV %@%.01F)");
    std::string out;
    int objects = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // The first "%@" takes the frame, later ones the sign; inserted text is not scanned again.
        if (format.compare(i, 2, "%@") == 0) {
            out += objects++ == 0 ? frame : figure.sign;
            ++i;
        } else if (format.compare(i, 5, "%.01F") == 0) {
            out += figure.magnitude;
            i += 4;
        } else {
            out += format[i];
        }
    }
    return out;
}
