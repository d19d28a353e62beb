#pragma once
// The mask tool bar shown above the canvas while the user paints or builds a gradient on the
// active layer's mask. It holds the brush settings (size 10..400, opacity 1..100, softness 0..100,
// pen-pressure switches, draw or erase) and writes them into the active layer's mask (radius =
// size / 2, softness / 100, opacity / 100); it carries the mask overlay switch and the mask
// actions; in gradient mode the gradient's angle (0..360, 180 at tilt 0) and opacity with Apply
// and Cancel; and the canvas zoom control. Events reach the main window through callbacks:
//   callback codes: 0 gradient Cancel, 1 gradient Apply, 2 angle changed (tilt in radians),
//                   3 gradient opacity changed (0..1), 4 gradient tool chosen.
// Every change of what the brush cursor shows posts "QVCursorDidChangeNotification" (no object)
// on the default notification centre, which the canvas observes.
//
// The size, opacity and softness controls hold the brush values but are not shown in the bar;
// the brush popover (QVBrushContextController) shows them as sliders.

#include <QCursor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/NotificationCenter.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"

class QAction;
class QMenu;
class QVAbstractButton;
class QVButton;
class QVCellView;
class QVInfoBarControlView;
class QVInfoBarSizeControlView;
class QVInfoBarZoomControlView;
namespace qv {
class MainQueue;
}

inline constexpr const char* QVCursorDidChangeNotification = "QVCursorDidChangeNotification";

class QVBrushControlController : public QObject {
public:
    enum Code { GradientCancel = 0, GradientApply = 1, GradientAngle = 2, GradientOpacity = 3, GradientTool = 4 };
    using Callback = std::function<void(int code, double value)>;
    using SwitchDrawEraseCallback = std::function<void(bool erasing)>;
    using ZoomSwitchCallback = std::function<void(std::int64_t percentage)>;
    using ModeQuery = std::function<bool()>;

    // Delayed work (the angle's callback) runs on `queue`, the process's main queue by default.
    explicit QVBrushControlController(QObject* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVBrushControlController() override;

    // The bar, built on first use.
    QWidget* view();

    // ---- wiring by the main window ----
    void setLayerController(const QVLayerController::Ref& controller) { layerController_ = controller; }
    const QVLayerController::Ref& layerController() const { return layerController_; }
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    void setSwitchDrawEraseCallback(SwitchDrawEraseCallback callback) {
        switchDrawEraseCallback_ = std::move(callback);
    }
    void setZoomSwitchCallback(ZoomSwitchCallback callback) { zoomSwitchCallback_ = std::move(callback); }
    // Whether the crop tool, respectively the gradient tool, is active (for the menu's items).
    void setCropModeQuery(ModeQuery query) { cropModeQuery_ = std::move(query); }
    void setGradientModeQuery(ModeQuery query) { gradientModeQuery_ = std::move(query); }
    // The drop-down button that shows the brush picture opens the brush popover.
    void setDropdownAction(std::function<void(QVAbstractButton*)> action);

    // ---- brush values ----
    int brushSize();
    int opacity();
    int softness();
    void setBrushSize(int size);
    void setOpacity(int opacity);
    void setSoftness(int softness);
    void increaseRadius() { changeRadiusBy(12); }
    void decreaseRadius() { changeRadiusBy(-12); }
    void increaseSoftness() { changeSoftnessBy(10); }
    void decreaseSoftness() { changeSoftnessBy(-10); }
    void changeRadiusBy(double change);
    void changeSoftnessBy(double change);
    void setPenAdjustOpacity(bool v);
    void setPenAdjustRadius(bool v);
    bool penAdjustOpacity() const { return penAdjustOpacity_; }
    bool penAdjustRadius() const { return penAdjustRadius_; }
    void sliderChanged(QVCellView* control);
    void updateMaskValues();
    bool isAdjusting();

    // ---- draw and erase ----
    void setEraseMaskEnabled(bool erase);
    bool eraseMaskEnabled() const { return eraseMaskEnabled_; }
    void setOptionKeyPressed(bool pressed);
    bool optionKeyPressed() const { return optionKeyPressed_; }
    void toggleDrawErase();

    // ---- mask overlay and actions ----
    void showMask(QVAbstractButton* button);
    void toggleShowMask();
    bool showMaskEnabled() const { return showMaskEnabled_; }
    void invertMask();
    void clearMask();
    void fillMask();
    void fillLuminanceAction();
    void fillLuminance();
    void copyMask();
    void pasteMask();
    QMenu* maskActionsMenu();
    void showMaskActionsMenu(QVAbstractButton* button);
    void toggleMaskActionsMenu();
    bool validateMenuItem(QAction* item);

    // ---- gradient ----
    void setGradientModeActive(bool active);
    bool gradientModeActive();
    void onGradient();
    void apply();
    void cancel();
    void angleChanged(QVCellView* control);
    void valueChanged(QVCellView* control);
    double gradientOpacity() const { return gradientOpacity_; }
    void setGradientOpacity(double opacity);
    double tiltInRadians() const { return tiltInRadians_; }
    void setTiltInRadians(double tilt);
    double angleCorrection() const { return angleCorrection_; }
    void setAngleCorrection(double correction) { angleCorrection_ = correction; }

    // ---- zoom ----
    void setMinZoom(double minZoom, double maxZoom);
    void setZoom(double zoom);
    double zoom();
    void zoomChanged();

    // ---- layer and document events ----
    void validateSliderValues();
    void layerChanged(const qv::Notification& n);

    // ---- cursors and pictures ----
    std::optional<QCursor> currentBrushCursorInAdjustMode(bool adjust);
    void updateCursors();
    void updateBrushImage();
    QImage drawBrushImage();
    void setBrushImage(const QImage& image);
    // Scaled keeping its proportions so that its larger side equals size.width(); a null image
    // for an empty image or a side that rounds to 0.
    static QImage scaleImage(const QImage& image, QSize size);
    void hideAllPopups();
    void setMiddleView(QWidget* view);
    QWidget* middleView() const { return middleView_; }
    void validateMiddleViewFrame();
    // The zoom control centred in the bar, or, when that would cover the mask actions at the
    // left, centred in the room between them and the brush part.
    void validateZoomControlFrame();
    static constexpr int kLeftGroupGap = 6;  // the least room between the left group and the right part
    // The left group of buttons keeps clear of the right part (brush or gradient): on a bar too
    // narrow for all of them the mask actions go from the end, the drop-down moving up behind the
    // last one shown; the zoom control shows only where it fits between the two groups (never in
    // gradient mode).
    void validateMaskActionsVisibility();

    // ---- parts ----
    QVInfoBarSizeControlView* sizeControl() { return view(), sizeControl_; }
    QVInfoBarSizeControlView* opacityControl() { return view(), opacityControl_; }
    QVInfoBarSizeControlView* softnessControl() { return view(), softnessControl_; }
    QVInfoBarControlView* angleControlView() { return view(), angleControlView_; }
    QVInfoBarControlView* gradientOpacityControlView() { return view(), gradientOpacityControlView_; }
    QVInfoBarZoomControlView* zoomControl() { return view(), zoomControl_; }
    QVButton* dropdownButton() { return view(), dropdownButton_; }
    QVButton* showMaskButton() { return view(), showMaskButton_; }
    QVButton* clearButton() { return view(), clearButton_; }
    QVButton* invertButton() { return view(), invertButton_; }
    QVButton* fillButton() { return view(), fillButton_; }
    QVButton* fillLuminanceButton() { return view(), fillLuminanceButton_; }
    QVButton* maskActionsDropdown() { return view(), maskActionsDropdown_; }
    QVButton* drawButton() { return view(), drawButton_; }
    QVButton* eraseButton() { return view(), eraseButton_; }
    QVButton* brushButtonOutlet() { return view(), brushButtonOutlet_; }
    QVButton* eraseButtonOutlet() { return view(), eraseButtonOutlet_; }
    QVButton* gradientButton() { return view(), gradientButton_; }
    QVButton* applyButton() { return view(), applyButton_; }
    QVButton* cancelButton() { return view(), cancelButton_; }
    QWidget* brushViewPRO() { return view(), brushViewPRO_; }
    QWidget* gradientView() { return view(), gradientView_; }

private:
    // The left edge of the shown right part's first control, in the bar.
    int rightPartLeft() const;
    QWidget* lastVisibleLeftControl() const;
    void loadView();
    QVLayer::Ref layer() const;
    QVMask::Ref activeMask() const;
    void postCursorChange();
    void send(int code, double value);
    bool isCropMode() const { return cropModeQuery_ && cropModeQuery_(); }
    bool isGradientMode() const { return gradientModeQuery_ && gradientModeQuery_(); }

    qv::MainQueue* queue_;
    QVInfoBarSizeControlView *sizeControl_ = nullptr, *opacityControl_ = nullptr, *softnessControl_ = nullptr;
    QVInfoBarControlView *angleControlView_ = nullptr, *gradientOpacityControlView_ = nullptr;
    QVInfoBarZoomControlView* zoomControl_ = nullptr;
    bool eraseMaskEnabled_ = false, showMaskEnabled_ = false, optionKeyPressed_ = false;
    bool penAdjustOpacity_ = false, penAdjustRadius_ = false;
    double gradientOpacity_ = 1.0;
    double tiltInRadians_ = 0;
    double angleCorrection_ = 0;
    QVLayerController::Ref layerController_;
    Callback callback_;
    SwitchDrawEraseCallback switchDrawEraseCallback_;
    ZoomSwitchCallback zoomSwitchCallback_;
    ModeQuery cropModeQuery_, gradientModeQuery_;
    QPointer<QMenu> maskActionsMenu_;
    QPointer<QWidget> middleView_;
    QVButton *dropdownButton_ = nullptr, *showMaskButton_ = nullptr, *clearButton_ = nullptr, *invertButton_ = nullptr,
             *fillButton_ = nullptr, *fillLuminanceButton_ = nullptr, *maskActionsDropdown_ = nullptr,
             *drawButton_ = nullptr, *eraseButton_ = nullptr, *brushButtonOutlet_ = nullptr,
             *eraseButtonOutlet_ = nullptr, *gradientButton_ = nullptr, *applyButton_ = nullptr,
             *cancelButton_ = nullptr;
    QWidget *brushViewPRO_ = nullptr, *gradientView_ = nullptr;
    QPointer<QWidget> view_;
    std::function<void(QVAbstractButton*)> dropdownAction_;
    qv::ScopedObserver newImageObserver_, activeLayerObserver_;
};
