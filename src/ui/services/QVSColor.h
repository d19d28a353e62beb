#pragma once
// Colour factories of the shared services: colours from 0-255 components and from hexadecimal
// texts such as "#fc7203". Calibrated and device colours are the same sRGB colours here.

#include <QColor>
#include <QString>

class QVSColor {
public:
    // Components on the 0 to 255 scale; values outside it are limited to it.
    static QColor qvColorWithRed(double red, double green, double blue, double alpha);
    // "#rrggbb", "rrggbb", "#rrggbbaa"; anything else gives black (a colour, never an invalid one).
    static QColor qvColorWithHEXString(const QString& hex);
    static QColor qvColorWithCalibratedHEXString(const QString& hex) { return qvColorWithHEXString(hex); }
    // A grey from a 0-1 white level.
    static QColor calibratedWhite(double white, double alpha = 1.0);
};
