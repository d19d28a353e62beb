#include "ui/canvas/QVCanvasTransforms.h"

namespace qvcanvas {

Size logicalSizeForWidget(Size widget, int rotation) {
    if (rotation == 90 || rotation == 270) return {widget.height, widget.width};
    return widget;
}

QTransform logicalToWidget(Size logical, Size widget, int rotation) {
    // Counter-clockwise in y-up axes, with exact quarter turns.
    double c = 1, s = 0;
    switch (rotation) {
    case 90: c = 0, s = 1; break;
    case 180: c = -1, s = 0; break;
    case 270: c = 0, s = -1; break;
    default: break;
    }
    // x' = c x - s y + tx, y' = s x + c y + ty about the centres, then y turned over.
    const double lx = logical.width / 2, ly = logical.height / 2;
    const double wx = widget.width / 2, wy = widget.height / 2;
    const double tx = wx - (c * lx - s * ly);
    const double ty = wy - (s * lx + c * ly);
    // Y-up result (x', y'), then Y = widget.height - y'.
    // QTransform maps (x, y) to (m11 x + m21 y + dx, m12 x + m22 y + dy).
    return QTransform(c, -s, -s, -c, tx, widget.height - ty);
}

}  // namespace qvcanvas
