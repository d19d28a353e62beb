#pragma once
// The panel row that edits one numeric parameter with the application's slider. Every slider edit
// of the adjustment panel passes through it: one undo step per gesture, the parameter marked as
// being modified while the user drags, a parameter applied on release written only then, and the
// layer's preset dropped at the first change of a presettable parameter. A colour parameter also
// shows a swatch button that opens the colour picker.
//
// The slider lies near the top of the cell, or near its bottom when the cell is a "bottom cell"
// (every parameter but the last of its group); the panel makes rows taller than the cell
// (`cellHeightIfCellIsBottom`) and the slider keeps its distance from that edge.

#include <QImage>
#include <QPointer>

#include "effects/QVColorParameter.h"
#include "ui/controls/QVParameterSliderBinding.h"
#include "ui/panels/QVCellView.h"

class QVButton;
class QVSlider;

class QVSliderCellView : public QVCellView {
    Q_OBJECT

public:
    static constexpr int kCellHeight = 26;

    explicit QVSliderCellView(QWidget* parent = nullptr);
    ~QVSliderCellView() override;
    static QVSliderCellView* cell();
    static int cellHeight() { return kCellHeight; }
    // The cell's height, plus 14 for a bottom cell.
    static double cellHeightIfCellIsBottom(bool bottom) { return cellHeight() + (bottom ? 14 : 0); }

    void setItem(std::shared_ptr<QVObservable> item) override;
    std::shared_ptr<QVParameter> parameter() const { return itemAs<QVParameter>(); }

    void setBottomCell(bool bottom);
    bool bottomCell() const { return bottomCell_; }

    void showColorPicker(QWidget* sender);
    void updateColorButtonColor();
    // The swatch: the colour inside a one-point black frame.
    static QImage imageForColorButtonWithColor(const QColor& colour, QSize size);

    QVSlider* slider() const { return slider_; }
    QVButton* colorButton() const { return colorButton_; }
    QVParameterSliderBinding* binding() const { return binding_; }
    // The slider's distance from the cell's edge.
    int sliderOffset() const;

protected:
    void cellEnabledDidChange() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSlider();
    void stopObserving();

    QVSlider* slider_;
    QVButton* colorButton_;
    QPointer<QVParameterSliderBinding> binding_;
    QVObserverToken colourToken_ = 0;
    std::weak_ptr<QVParameter> observed_;
    bool bottomCell_ = false;
};
