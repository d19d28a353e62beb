#pragma once
// The cursors of the mask brush and of rotating controls: a ring cursor that shows the brush's
// size, softness and whether it paints or erases, and cursors made from a named image turned by
// an angle (the gradient control's rotation cursor, the canvas's left-right and rotation
// cursors). Every cursor has its hot spot at its centre.
//
// The ring's coordinates count y upwards from the bottom edge; it is drawn through a turned-over
// painter, and images are placed upright, as they appear on screen.

#include <QCursor>
#include <QPixmap>
#include <QString>

class QVBrushCursor {
public:
    QVBrushCursor() = delete;

    // diameter in points (the pixmap is that many pixels square, rounded), softness 0..100.
    static QCursor brushCursorWithDiameter(double diameter, double softness, bool erase, bool showsAdjustArrows);
    static QPixmap brushCursorImage(double diameter, double softness, bool erase, bool showsAdjustArrows);

    // The image turned counter-clockwise by `radians` about its centre, at its own size (corners
    // that turn out of the square are cut off).
    static QCursor cursorWithImageName(const QString& name, double radians);
    static QPixmap turnedImage(const QString& name, double radians);
    static QCursor leftRightCursor(double radians) { return cursorWithImageName("leftright_cursor", radians); }
    static QCursor rotationCursor(double radians) { return cursorWithImageName("gr_rotate_icon", radians); }
};
