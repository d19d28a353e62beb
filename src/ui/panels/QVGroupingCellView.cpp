/*
 * Paints the rounded ends of the band that groups cells. The type decides which caps exist and the
 * cell's real size decides where they lie; paintEvent() fills them, and the widget's edge cuts off
 * their outer halves.
 */
#include "ui/panels/QVGroupingCellView.h"

#include <QPainter>
#include <QPainterPath>

QVGroupingCellView* QVGroupingCellView::cell() {
    auto* cell = new QVGroupingCellView;
    cell->resize(100, cellHeight());
    return cell;
}

// At 12 high, a middle mark has caps from -3 to 3 and from 9 to 15, which leaves 6 points clear.
int QVGroupingCellView::cellHeight(std::int64_t type) {
    switch (type) {
    case 0: return 3;
    case 1: return 12;
    case 2: return 9;
    default: return 0;
    }
}

// Only repaints; the cell keeps its height, so a new type may need a resize to cellHeight(type).
void QVGroupingCellView::setCellType(std::int64_t type) {
    cellType_ = type;
    update();
}

// Both caps are 6 points high with half of each outside the cell.
QRectF QVGroupingCellView::bottomCap() const {
    if (cellType_ != 0 && cellType_ != 1) return QRectF();
    return QRectF(6, height() - 3, width() - 12, 6);
}

QRectF QVGroupingCellView::topCap() const {
    if (cellType_ != 1 && cellType_ != 2) return QRectF();
    return QRectF(6, -3, width() - 12, 6);
}

void QVGroupingCellView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const QRectF& cap : {bottomCap(), topCap()}) {
        // A null rectangle means the type lacks this cap.
        if (cap.isNull()) continue;
        QPainterPath path;
        path.addRoundedRect(cap, 2, 2);
        p.fillPath(path, QColor(36, 36, 36));
    }
}
