#pragma once
// The named images of the application's windows, drawn here by code and registered with
// QVImageLibrary on first use: the application icon "orvane_icon", the logo "orvane_logo_text",
// the warning sign "warn_icon", the start window's buttons ("start_button", "start_button_pushed")
// and the top bar's pattern "top_bar_bottom".

#include <QIcon>

class QVShellImages {
public:
    // Registers every image once.
    static void registerImages();
    static QIcon applicationIcon();
};
