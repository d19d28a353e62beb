#pragma once
// The panel cell of the tone curve effect: a selector of the curve to edit (RGB, Red, Green,
// Blue, each title in its colour) over the curve editor, which shows the other three curves
// behind the edited one. Every edit writes the four curves back into the parameter: the press
// that starts a drag with undo, the drag's later steps without, so one undo step returns the curve
// to its state before the press. Undo, presets and resets come back through the parameter's value.

#include <QColor>
#include <memory>

#include "effects/QVCustomCellParameter.h"
#include "ui/panels/QVCellView.h"

class QVCurveView;
class QVSSegmentedControl;

class QVToneCurveCell : public QVCellView {
    Q_OBJECT

public:
    static constexpr const char* kClassName = "QVToneCurveCell";
    static constexpr int kCellHeight = 238;

    explicit QVToneCurveCell(QWidget* parent = nullptr);
    ~QVToneCurveCell() override;
    static QVToneCurveCell* cell() { return new QVToneCurveCell; }

    void setItem(std::shared_ptr<QVObservable> item) override;
    std::shared_ptr<QVCustomCellParameter> parameter() const { return itemAs<QVCustomCellParameter>(); }

    void validateState();
    void validateSourceCurve();
    void curveSegmentedControlDidChangedValue();
    void curveChanged();
    std::int64_t sourceCurveIndex() const { return sourceCurveIndex_; }
    // White, red, green and blue for 0 to 3; none for any other index.
    static std::optional<QColor> colorForCurveAtIndex(std::int64_t index);

    QVCurveView* curveView() const { return curveView_; }
    QVSSegmentedControl* segmentedControl() const { return segmentedControl_; }
    double cellOpacity() const { return opacity_; }

protected:
    void cellEnabledDidChange() override { validateState(); }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void stopObserving();

    QVCurveView* curveView_;
    QVSSegmentedControl* segmentedControl_;
    std::int64_t sourceCurveIndex_ = 0;
    std::weak_ptr<QVCustomCellParameter> observed_;
    QVObserverToken valueToken_ = 0, enabledToken_ = 0;
    double opacity_ = 1.0;
};
