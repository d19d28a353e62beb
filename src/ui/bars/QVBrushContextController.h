#pragma once
// The brush popover: the brush's size, opacity and softness as sliders and fifteen preset buttons
// that set all three at once (rows of size 75, 150 and 270 from the top; in each row softness 0,
// 25, 75, 0, 75 and opacity 100, 100, 100, 50, 50). It edits the mask tool bar it is given. A
// chosen preset stays chosen until another preset, a size or softness change, or a new image; an
// opacity change keeps it.
//
// It opens at the pointer on a right click inside the image, or under the tool bar's drop-down
// button (with its tongue), inside the canvas area below the bars, and closes on a press outside
// its body (the frame without its 5-point side and 20-point top and bottom margins); a press on the
// drop-down button only closes it.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "foundation/NotificationCenter.h"

class QVAbstractButton;
class QVBrushControlController;
class QVButton;
class QVDropView;
class QVEventMonitor;
class QVSlider;

// The popover's plain view: presses and drags end in it and never reach the views behind it.
class QVMouseCatchView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
};

class QVBrushContextController : public QObject {
public:
    explicit QVBrushContextController(QVBrushControlController* brushController, QObject* parent = nullptr);
    ~QVBrushContextController() override;

    QWidget* view();
    QVBrushControlController* brushController() const { return brushController_; }

    void validateSliderValues();
    // A slider moved (nullptr: none; releases every preset and redraws the brush picture).
    void sliderChanged(QVSlider* slider);
    void buttonPushed(QVAbstractButton* button);
    void deselectButtonExcept(QVAbstractButton* button);
    void reset() { sliderChanged(nullptr); }
    void penAdjustOpacity(QVAbstractButton* button);
    void penAdjustRadius(QVAbstractButton* button);
    bool isAdjusting();
    void setNeedShowsTongue(bool shows);

    // ---- placement (the main window's part) ----
    // `host` is the canvas area; `reservedTop` the height of the bars over its top edge;
    // `windowPoint` a point in the host's window; `removeByClickingIn` a view whose press only
    // closes the popover (the drop-down button), or nullptr.
    void showAtPoint(QWidget* host, int reservedTop, QPoint windowPoint, QWidget* removeByClickingIn);
    // Under the tool bar's drop-down button, 104 points to its left, with the tongue.
    void showFromButton(QWidget* host, int reservedTop, QVAbstractButton* button);
    // Closes it by a press outside: also releases the drop-down button.
    void dismiss();
    // Takes it away (a tool switch, full screen): the drop-down button keeps its state.
    void hide();
    bool isShown() const;

    // ---- parts ----
    QVSlider* sizeSlider() { return view(), sizeSlider_; }
    QVSlider* opacitySlider() { return view(), opacitySlider_; }
    QVSlider* softnessSlider() { return view(), softnessSlider_; }
    const std::vector<QVButton*>& buttons() { return view(), buttons_; }
    QWidget* buttonsView() { return view(), buttonsView_; }
    QVDropView* dropView() { return view(), dropView_; }
    QVButton* penOpacityButton() { return view(), penOpacityButton_; }
    QVButton* penRadiusButton() { return view(), penRadiusButton_; }

private:
    void loadView();

    QPointer<QVBrushControlController> brushController_;
    QVSlider *sizeSlider_ = nullptr, *opacitySlider_ = nullptr, *softnessSlider_ = nullptr;
    QWidget* buttonsView_ = nullptr;
    QVDropView* dropView_ = nullptr;
    QVButton *penOpacityButton_ = nullptr, *penRadiusButton_ = nullptr;
    std::vector<QVButton*> buttons_;
    QPointer<QWidget> view_;
    std::unique_ptr<QVEventMonitor> monitor_;
    qv::ScopedObserver newImageObserver_;
};
