#pragma once
// One rule for every place that shows an exposure value (the bar under the canvas, the Source
// Image menus, a layer's row and its properties): one decimal, rounded half away from zero, with
// "-" only when the rounded figure is below zero ("+0.0" for -0.04 and for -0). The value is first
// taken to six decimals, the precision of the float an exposure value is stored in, so that a
// value written as 0.35 and read back as the float 0.3499999940 still shows 0.4, while 0.04999
// shows 0.0 and 0.05 shows 0.1.

#include <string>

struct QVExposureValueFigure {
    std::string sign;       // "+" or "-"
    std::string magnitude;  // "0.1", "2.9", "10.0"
};

QVExposureValueFigure QVExposureValueFigureOf(double ev);
// Sign and magnitude together: "+0.1", "-2.9".
std::string QVSignedExposureValue(double ev);
// A source frame's menu title with its exposure value, the localized "%@ (EV %@%.01F)": its two
// "%@" take `frame` and the sign, its "%.01F" the magnitude ("HDR Frame 0 (EV +0.1)").
std::string QVFrameTitleWithExposureValue(const std::string& frame, double ev);
