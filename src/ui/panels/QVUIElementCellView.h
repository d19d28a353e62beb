#pragma once
// The base of the three cells that show panel-only parameters (separators, pictogram titles and
// grouping marks). They are made in code and draw themselves; their heights are constants.
//
// Their drawings count y upwards from the bottom edge; the code turns each y over (y_qt = height -
// y - h) and says where.

#include "ui/panels/QVCellView.h"

class QVUIElementCellView : public QVCellView {
    Q_OBJECT

public:
    explicit QVUIElementCellView(QWidget* parent = nullptr);
    ~QVUIElementCellView() override;

protected:
    // A rectangle given from the bottom edge, in the cell's own (top-down) coordinates.
    QRectF fromBottom(double x, double y, double w, double h) const { return QRectF(x, height() - y - h, w, h); }
};
