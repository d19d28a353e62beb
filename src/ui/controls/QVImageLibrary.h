#pragma once
// Named images of the controls ("slider_thumb", "view_curtain_on", "spinner03", ...). Every one is
// drawn here by code, once, and kept; other code may register its own images under new names.
// An unknown name gives a null pixmap, which every control draws as nothing.

#include <QPixmap>
#include <QString>

class QVImageLibrary {
public:
    static QPixmap imageNamed(const QString& name);
    static void registerImage(const QString& name, const QPixmap& image);
};
