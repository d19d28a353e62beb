#pragma once
// Shared by the widget tests: the QApplication (offscreen), saving grabs under
// test-output/ui/ (and a contact sheet of every grab of the run), and pixel reading.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace uitest {

// Grabs the widget at device pixel ratio 1, saves it as <name>.png and returns it.
QImage saveGrab(QWidget& widget, const QString& name);
// A dark top-level window that the controls sit on, so grabs read against a known background.
QWidget* darkHost(int width, int height);
extern const QColor kHostBackground;
// A pixmap of one colour, `w` by `h` pixels at device pixel ratio `dpr`.
QPixmap solid(int w, int h, QColor colour, double dpr = 1);
// Whether two colours are within `tolerance` in every channel (8-bit).
bool near(QColor a, QColor b, int tolerance = 2);

}  // namespace uitest
