/*
 * Builds two fixed accent colours afresh on each call through QVSColor.
 */
#include "ui/controls/QVColors.h"

#include "ui/services/QVSColor.h"

QColor QVColors::QVOrangeColor() { return QVSColor::qvColorWithRed(252, 114, 3, 1); }
QColor QVColors::QVDarkGrayColor() { return QVSColor::calibratedWhite(37 / 255.0); }
