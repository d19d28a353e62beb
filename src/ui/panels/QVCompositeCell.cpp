/*
 * Lays out a tabbed group's row by stacking cells from the bottom edge up and setting the
 * segmented control on top of the stack. The container holds the parameters, the selected tab and
 * the row height; the configurator makes the cells and releases their bindings. A tab switch
 * stores the new index in the container first and then rebuilds, because the rebuild reads the
 * current tab from there.
 */
#include "ui/panels/QVCompositeCell.h"

#include <QPainter>
#include <cmath>

#include "effects/QVGroupingParameter.h"
#include "ui/panels/QVCellConfigurator.h"
#include "ui/panels/QVGroupingCellView.h"
#include "ui/services/QVSSegmentedControl.h"

QVCompositeCell::QVCompositeCell(QVParametersContainer::Ref container, std::shared_ptr<QVGroup> parentItem,
                                 double width, bool, QVCellConfigurator* configurator)
    : container_(std::move(container)), parentItem_(std::move(parentItem)), configurator_(configurator) {
    resize(static_cast<int>(width), static_cast<int>(std::lround(container_->currentHeight())));
    segmentedControl_ = new QVSSegmentedControl(this);
    segmentedControl_->setSegmentTitles(container_->tabNames());
    segmentedControl_->setGeometry(0, 0, this->width(), 25);
    segmentedControl_->setButtonDefaultColor(QColor(18, 18, 18), QColor(36, 36, 36), QColor(25, 25, 25));
    // The remade row shows the tab it lays out.
    segmentedControl_->setSelectedSegment(container_->selectedTabIndex());
    // The target is attached after the first selection, so that selection cannot reach
    // groupChanged() before the row is built.
    segmentedControl_->setTarget(this, [this](QVSSegmentedControl*) { groupChanged(); });
    buildCellView();
}

QVCompositeCell::~QVCompositeCell() { cleanCells(); }

// Bindings are released while the cell still exists. The configurator is held weakly and may
// already be gone, in which case the cells are only removed.
void QVCompositeCell::cleanCells() {
    for (const auto& cell : cells_) {
        if (!cell) continue;
        if (configurator_) configurator_->cleanCellBindings(cell);
        cell->hide();
        cell->deleteLater();
    }
    cells_.clear();
}

void QVCompositeCell::unbindAll() {
    cleanCells();
    QVCellView::unbindAll();
}

QRect QVCompositeCell::tabViewFrame() const { return segmentedControl_ ? segmentedControl_->geometry() : QRect(); }

void QVCompositeCell::setTabViewFrame(const QRect& frame) {
    segmentedControl_->setGeometry(frame);
    buildCellView();
}

void QVCompositeCell::groupChanged() {
    container_->setSelectedTabIndex(segmentedControl_->selectedSegment());
    buildCellView();
}

// Goes through the parameters backwards, as the last one lies lowest; `y` is the height already
// filled and carries over between calls. In a row 200 high with y = 7, a cell 30 high gets top 200
// - 7 - 30 = 163, and the next one of that height 133.
void QVCompositeCell::addCells(const std::vector<QVParameter::Ref>& parameters, double* y) {
    if (!configurator_) return;
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
        const QVParameter::Ref& parameter = *it;
        QVCellView* cell = configurator_->makeCellForItem(parameter, parentItem_);
        if (!cell) continue;
        double h = cell->height();
        // A grouping mark takes its height from its type and not from the widget made for it.
        if (auto grouping = std::dynamic_pointer_cast<QVGroupingParameter>(parameter))
            h = QVGroupingCellView::cellHeight(grouping->groupingParameterType());
        // Stacked from the bottom edge up: turned over into the top-down frame.
        cell->setParent(this);
        cell->setGeometry(cell->x(), static_cast<int>(std::lround(height() - *y - h)), kInnerCellWidth,
                          static_cast<int>(std::lround(h)));
        cell->show();
        *y += h;
        cells_.emplace_back(cell);
    }
}

void QVCompositeCell::buildCellView() {
    cleanCells();
    // The row is resized before any cell is placed, because addCells() measures from the current
    // height.
    const int wanted = static_cast<int>(std::lround(container_->currentHeight()));
    if (height() != wanted) resize(width(), wanted);
    const auto& all = container_->allParameters();
    double y = 7;
    if (!all.empty() && all.back().parameter && std::dynamic_pointer_cast<QVGroupingParameter>(all.back().parameter))
        y = 0;
    // An entry without a parameter stands for the tabs. The first one met from the end lays out
    // the whole selected tab, and further ones are passed over so its cells are not added twice.
    bool tabsLaidOut = false;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->parameter) {
            addCells({it->parameter}, &y);
        } else if (!tabsLaidOut) {
            addCells(container_->currentTabParameters(), &y);
            tabsLaidOut = true;
        }
    }
    // Only the top is recomputed; x, width and height stay as setTabViewFrame() left them.
    QRect frame = segmentedControl_->geometry();
    frame.moveTop(static_cast<int>(std::lround(height() - y - frame.height())));
    segmentedControl_->setGeometry(frame);
    segmentedControl_->setEnabled(isCellEnabled());
    // The cells just added are newer siblings and would otherwise lie over the control.
    segmentedControl_->raise();
    update();
}

void QVCompositeCell::cellEnabledDidChange() { segmentedControl_->setEnabled(isCellEnabled()); }

void QVCompositeCell::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(bandRect(), QColor(36, 36, 36));
    // Ended before the base class paints, as Qt allows one active painter on a widget at a time.
    p.end();
    QVCellView::paintEvent(event);
}
