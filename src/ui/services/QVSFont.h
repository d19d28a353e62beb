#pragma once
// The application's text face, "Roboto-Regular" from the system's Roboto fonts. Sizes are in
// pixels so that layouts measured in points come out the same on every screen.

#include <QFont>

class QVSFont {
public:
    static QFont robotoRegular(int pixelSize);
    // Whether the Roboto file was found and registered; without it the default family stands in.
    static bool robotoAvailable();
};
