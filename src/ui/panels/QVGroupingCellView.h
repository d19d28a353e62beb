#pragma once
// A mark of the grey band that visually groups cells: type 0 begins a band (its rounded top cap
// along the bottom edge), type 2 ends one (the rounded bottom cap of the band above, along the
// top edge), type 1 does both with 6 points between. Other types draw nothing.

#include <cstdint>

#include "ui/panels/QVUIElementCellView.h"

class QVGroupingCellView : public QVUIElementCellView {
    Q_OBJECT

public:
    explicit QVGroupingCellView(QWidget* parent = nullptr) : QVUIElementCellView(parent) {}
    static QVGroupingCellView* cell();
    static int cellHeight() { return 9; }
    // 3 for a begin mark, 12 for a middle mark, 9 for an end mark; 0 for an unknown type.
    static int cellHeight(std::int64_t type);

    void setCellType(std::int64_t type);
    std::int64_t cellType() const { return cellType_; }
    // The caps drawn (top-down coordinates): at the bottom edge for types 0 and 1, at the top
    // edge for types 1 and 2.
    QRectF bottomCap() const;
    QRectF topCap() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t cellType_ = 0;
};
