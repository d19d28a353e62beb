#pragma once
// The view of a tabbed group's row: a segmented control with one segment per tab at the top and,
// below it, the cells of the selected tab together with the group's parameters outside the tabs,
// each 283 points wide. The cells are stacked from the bottom up (7 points above the bottom edge
// unless the last one is a grouping mark); every tab switch and every move of the control
// rebuilds them through the configurator.

#include <QPointer>
#include <vector>

#include "effects/QVGroup.h"
#include "ui/panels/QVCellView.h"
#include "ui/panels/QVParametersContainer.h"

class QVCellConfigurator;
class QVSSegmentedControl;

class QVCompositeCell : public QVCellView {
    Q_OBJECT

public:
    static constexpr int kInnerCellWidth = 283;

    QVCompositeCell(QVParametersContainer::Ref container, std::shared_ptr<QVGroup> parentItem, double width,
                    bool makeShowAllSection, QVCellConfigurator* configurator);
    ~QVCompositeCell() override;

    const QVParametersContainer::Ref& container() const { return container_; }
    const std::shared_ptr<QVGroup>& parentItem() const { return parentItem_; }
    QVSSegmentedControl* segmentedControl() const { return segmentedControl_; }
    const std::vector<QPointer<QVCellView>>& cells() const { return cells_; }

    QRect tabViewFrame() const;
    void setTabViewFrame(const QRect& frame);
    void buildCellView();
    // The band painted behind the top of the row.
    QRect bandRect() const { return QRect(6, 20, width() - 15, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void cellEnabledDidChange() override;
    void unbindAll() override;

private:
    void groupChanged();
    void addCells(const std::vector<QVParameter::Ref>& parameters, double* y);
    void cleanCells();

    QVParametersContainer::Ref container_;
    std::shared_ptr<QVGroup> parentItem_;
    QPointer<QVCellConfigurator> configurator_;
    QVSSegmentedControl* segmentedControl_;
    std::vector<QPointer<QVCellView>> cells_;
};
