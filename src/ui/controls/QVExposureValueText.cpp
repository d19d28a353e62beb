#include "ui/controls/QVExposureValueText.h"

#include <cmath>
#include <cstdio>

QVExposureValueFigure QVExposureValueFigureOf(double ev) {
    // Tenths, half away from zero (std::round), from the value at six decimals.
    const double tenths = std::round(std::round(ev * 1e6) / 1e5);
    char magnitude[64];
    std::snprintf(magnitude, sizeof magnitude, "%.1f", std::fabs(tenths) / 10.0);
    return {tenths < 0 ? "-" : "+", magnitude};
}

std::string QVSignedExposureValue(double ev) {
    const QVExposureValueFigure f = QVExposureValueFigureOf(ev);
    return f.sign + f.magnitude;
}
