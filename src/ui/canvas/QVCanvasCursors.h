#pragma once
// The crop tool's turned cursors: the double arrow of a resize and the curved arrow of a
// rotation, each turned counter-clockwise by an angle in radians (the canvas's axes, y up).
// Drawn once per angle in whole degrees and kept.

#include <QCursor>

namespace qvcanvas {

QCursor leftRightCursor(double radians);
QCursor rotationCursor(double radians);

}  // namespace qvcanvas
