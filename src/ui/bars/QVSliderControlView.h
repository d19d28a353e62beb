#pragma once
// The family of small value controls of the info bar and the mask tool bar: a title, a whole
// number with an optional one-character unit symbol ("%d" plus the symbol), and a drop-down
// button that opens a small popover slider under itself. Every change the user makes is reported
// through the cell's left action.
//
// The value lives in the value label: the control always holds a whole number, truncated toward
// zero. The popover (a 170 by 60 balloon in the window, its slider made anew each time) closes on
// a press outside it, on Escape, on a press of the drop-down button (which does not reopen it) and
// on hideSlider.
//
// Parts, as laid out by `cell()`: the title at the left; the drop-down button to its right with
// the value inside it; button and value keep their distance to the control's right edge, so
// fitting the title moves them along.

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <memory>

#include "ui/bars/QVEventMonitor.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/panels/QVCellView.h"

namespace qv {
class MainQueue;
}

class QVSliderControlView : public QVCellView {


public:
    explicit QVSliderControlView(QWidget* parent = nullptr);
    ~QVSliderControlView() override;

    static QVSliderControlView* cell();

    void setMinValue(double minValue, double maxValue, double defaultValue);
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    double defaultValue() const { return defaultValue_; }
    void setTitle(const QString& title);
    virtual void setValue(double value);
    void setLabelValue(double value);
    double value() const;
    void setSpecialSymbol(const QString& symbol);
    const QString& specialSymbol() const { return specialSymbol_; }
    virtual void setSlidingCursor(const QCursor& cursor);
    const QCursor& slidingCursor() const { return slidingCursor_; }
    // Non-zero while the value is being dragged (the popover slider's state).
    virtual int state() const;

    virtual void buttonPressed(QVAbstractButton* sender);
    void sliderChanged(QVSlider* slider);
    void hideSlider();
    bool isSliderShown() const { return backgroundView_ != nullptr; }
    virtual void adjustSize();
    virtual void sizeToFit();

    // The queue of delayed work (the process's main queue by default).
    void setMainQueue(qv::MainQueue* queue);
    qv::MainQueue& mainQueue() const;

    QVButton* dropdownButton() const { return dropdownButton_; }
    QLineEdit* valueLabel() const { return valueLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QVSlider* slider() const { return slider_; }
    QVBackgroundView* backgroundView() const { return backgroundView_; }

protected:
    // Builds the parts; `editable` gives the value an editable field.
    void buildInterface(bool editable);
    // The window's area the popover is laid in.
    QWidget* contentView() const;

    qv::MainQueue* queue_ = nullptr;

private:
    QPointer<QVButton> dropdownButton_;
    std::unique_ptr<QVEventMonitor> monitor_;
    QPointer<QVBackgroundView> backgroundView_;
    QCursor slidingCursor_{Qt::ArrowCursor};
    QPointer<QVSlider> slider_;
    QString specialSymbol_;
    QPointer<QLineEdit> valueLabel_;
    QPointer<QLabel> titleLabel_;
    double minValue_ = 0, maxValue_ = 100, defaultValue_ = 0;
};
