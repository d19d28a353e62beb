#pragma once
// The tool bar shown while the user crops: width and height fields, the straightening angle
// slider (-45 to 45 degrees), a ratio and a guides button that open their popovers, and Apply and
// Cancel. It edits the crop description it is given (the preview's working copy) and reports
// every change through one callback with an event code:
//   0 the crop changed (continuing), 1 a change begins, 2 a change ends, 3 apply, 4 cancel.
// Typed sizes are never refused: text that is no number reads as 0 and is raised to the minimum
// crop size; a size beyond the image is cut back to the widest crop that fits at the current
// rotation. Without a callback the bar still edits its description but reports nothing, and
// Apply and Cancel do nothing.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "layercore/QVCropDescription.h"

class QVButton;
class QVAbstractButton;
class QVCropRatioViewController;
class QVSizeTextLabel;
class QVSlider;
class QLabel;

class QVCropBarController : public QObject {
public:
    enum class Event { Changed, Began, Ended, Apply, Cancel };
    using Callback = std::function<void(Event event, QVCropBarController* bar)>;
    using MinimumCropSizeCallback = std::function<qv::Size()>;

    explicit QVCropBarController(QObject* parent = nullptr);
    ~QVCropBarController() override;

    // The bar, built on first use.
    QWidget* view();

    void setCallback(Callback callback) { callback_ = std::move(callback); }
    void setMinimumCropSizeCallback(MinimumCropSizeCallback callback) {
        minimumCropSizeCallback_ = std::move(callback);
    }
    // Shown when it is another description than the current one.
    void setCropDescription(const QVCropDescription::Ref& description);
    const QVCropDescription::Ref& cropDescription() const { return cropDescription_; }
    void readCropDescriptionValues();

    // ---- actions ----
    void changeCropAngle(QVSlider* slider);
    void widthChange();
    void heightChange();
    // Resizes the crop by a width and a height change (see the class comment).
    void addOffset(double dx, double dy);
    // The rectangle with a free ratio; events 1, 0, 2.
    void setCropRect(qv::Rect rect);
    void toggleGuidesPopover(QVAbstractButton* sender);
    void toggleRatioPopover(QVAbstractButton* sender);
    void applyCrop();
    void cancelCrop();

    // ---- parts ----
    QVCropRatioViewController* crGuidesController();
    QVCropRatioViewController* crRatioController();
    QVSlider* angleSlider();
    QVButton* guidesButton();
    QVButton* ratioButton();
    QVButton* applyButton();
    QVButton* cancelButton();
    QVSizeTextLabel* widthTextField();
    QVSizeTextLabel* heightTextField();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void send(Event event);
    // The angle slider gives up room (down to a minimum) when the bar is narrower than its design,
    // so that the ratio and guides choices stay clear of Cancel and Apply.
    void fitControlsToWidth(int width);

    Callback callback_;
    MinimumCropSizeCallback minimumCropSizeCallback_;
    QVCropDescription::Ref cropDescription_;
    QPointer<QWidget> view_;
    QVSlider* angleSlider_ = nullptr;
    QVButton *guidesButton_ = nullptr, *ratioButton_ = nullptr, *applyButton_ = nullptr, *cancelButton_ = nullptr;
    QVSizeTextLabel *widthTextField_ = nullptr, *heightTextField_ = nullptr;
    QLabel *guidesLabel_ = nullptr, *ratioLabel_ = nullptr, *sizeLabel_ = nullptr, *multiplyLabel_ = nullptr;
    std::unique_ptr<QVCropRatioViewController> crGuidesController_, crRatioController_;
    // An angle gesture has sent its beginning and owes its end.
    bool angleGestureBegan_ = false;
};
