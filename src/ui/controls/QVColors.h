#pragma once
// The application's accent colours.

#include <QColor>

class QVColors {
public:
    static QColor QVOrangeColor();    // 252, 114, 3
    static QColor QVDarkGrayColor();  // white 37/255
};
