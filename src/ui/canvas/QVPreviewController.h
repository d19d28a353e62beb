#pragma once
// QVPreviewController: the editing area of the main window. It owns the two image views (the
// main one shows the edited picture, "after"; the compare one the unedited picture, "before"),
// the compare layouts (0 single, 1 side by side, 2 top and bottom, 3 curtain) with their divider
// and labels, the top shadow bar, the graduated filter's on-canvas control, the zoom navigator
// and the slider overlays. It is the delegate of both image views and the only client of the
// layer controller's preview renders:
//  - an edit (the layer controller's coalesced state notification) renders the current region
//    without a new cut ("state render");
//  - a change of the visible region (the view's request 0.2 s after it stopped changing) makes a
//    new cut and renders it ("region render"); state renders that finish while one is
//    outstanding are not shown (`discardStatePreview`).
// The main window sets the action state (0 navigation, 1 brush, 2 erase, 3 gradient tool,
// 4 crop), the compare layout and the zoom, and hears clicks, zoom, strokes, crop edits and
// gradient geometry through the callbacks below.
//
// Nothing here waits for a render: the before pictures are copied on the image-processing queue
// in order with the renders and arrive on the main queue with them, the render region is handed
// over without reading the controller's state back, and a result for a region that is no longer
// the view's is dropped. Nothing piles up while renders are slower than the input: the layer
// controller keeps at most two renders waiting, and of the before pictures asked for meanwhile
// only the newest is copied. Main thread only.

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Lifetime.h"
#include "ui/canvas/QVEditingModes.h"
#include "ui/canvas/QVStrokePhase.h"
#include "foundation/NotificationCenter.h"
#include "layers/QVLayerController.h"
#include "ui/canvas/QVGradientControl.h"
#include "ui/canvas/QVImageViewDelegate.h"
#include "ui/canvas/QVZoomViewController.h"

class QMouseEvent;
class QWidget;
class QVBackgroundView;
class QVImageView;
class QVInformativeView;
class QVSplitCompareView;
namespace qv {
class MainQueue;
class UserDefaults;
}

extern const char* const QVZoomPreviewPositionKey;  // "QVZoomPreviewPositionKey"

class QVPreviewController : public QObject, public QVImageViewDelegate, public QVZoomViewControllerDelegate {
public:
    using BackgroundClickCallback = std::function<void(QMouseEvent* event, bool insidePreview)>;
    using ZoomCallback = std::function<void(int percent)>;
    // Begin and end pass (0, 0), scale 1 and pressure 0.
    using DrawCallback = std::function<void(QVStrokePhase phase, double x, double y, double scale, double pressure)>;
    using ActionClickCallback = std::function<void(const std::any& context, double x, double y)>;
    using CursorCallback = std::function<QCursor()>;
    // The brush radius in view points.
    using RadiusRequestCallback = std::function<double()>;
    using CropCallback = std::function<void(QVCropDescription::Ref)>;
    using GradientCallback = QVGradientControl::Callback;

    // `queue` drives the delayed work (the main queue by default); `defaults` keeps the
    // navigator's place (the standard settings by default).
    explicit QVPreviewController(qv::MainQueue* queue = nullptr, qv::UserDefaults* defaults = nullptr,
                                 QObject* parent = nullptr);
    ~QVPreviewController() override;

    // The editing area's root widget, built on first use.
    QWidget* view();
    QVImageView* mainImageView();
    QVImageView* compareImageView();

    void setLayerController(QVLayerController::Ref controller);
    const QVLayerController::Ref& layerController() const { return layerController_; }

    // ---- tools, layouts, zoom ----
    void setActionState(QVActionState state);
    QVActionState actionState() const { return actionState_; }
    void setMode(QVCompareLayout mode);
    QVCompareLayout mode() const { return mode_; }
    QVCompareLayout lastCompareMode() const { return lastCompareMode_; }
    // Told after every change of the layout, also the ones the canvas makes itself (the special
    // tools show the single view).
    void setModeCallback(std::function<void(QVCompareLayout)> callback) { modeCallback_ = std::move(callback); }
    void setZoom(int percent);
    void zoomIn();
    void zoomOut();
    void actualSize();
    void fitToScreen();
    void toggleZoomPreviewEnabled(bool enabled);
    void setZoomPreviewVisible(bool v) { zoomPreviewVisible_ = v; }
    bool zoomPreviewVisible() const { return zoomPreviewVisible_; }
    void setQuickPreviewEnabled(bool enabled);
    void setMoveModeEnabled(bool enabled);
    bool isMoveModeEnabled();
    bool isModifyingImageView();
    // Arms a one-shot crosshair click on the main view; it comes back through actionClickCallback.
    void pickCenter(std::any context);

    // ---- crop ----
    void setCropDescription(const QVCropDescription::Ref& description);
    QVCropDescription::Ref cropDescription();
    void prepareForCropModification();
    qvcanvas::Size minimumCropSize();

    // ---- overlays and the gradient control ----
    void showInformativeView(QVInformativeView* view);
    // nullptr while no gradient control is registered.
    QVGradientControl* gradientControlView();
    void setGradientCallback(GradientCallback callback);
    const GradientCallback& gradientCallback() const { return gradientCallback_; }
    void sendGradientCallback();
    void resetGradientView();
    void setGradientTiltInRadians(double tilt);
    double gradientTiltInRadians();
    double gradientTiltCorrection();
    void setGradientCursorDisabled(bool disabled);
    bool gradientCursorDisabled() const { return gradientCursorDisabled_; }

    QVZoomViewController* zoomViewController();
    QVSplitCompareView* splitCompareView() { return splitCompareView_; }
    void setGrayscalePreviewImage(bool v) { grayscalePreviewImage_ = v; }
    bool grayscalePreviewImage() const { return grayscalePreviewImage_; }
    // Whether state renders are held back (a region render is with the engine).
    bool discardStatePreview() const;
    QVBackgroundView* beforeLabel() const { return beforeLabel_; }
    QVBackgroundView* afterLabel() const { return afterLabel_; }
    QWidget* separatorView() const { return separator_; }

    // ---- the main window's callbacks ----
    void setBackgroundClickCallback(BackgroundClickCallback cb) { backgroundClickCallback_ = std::move(cb); }
    void setZoomCallback(ZoomCallback cb) { zoomCallback_ = std::move(cb); }
    void setDrawCallback(DrawCallback cb) { drawCallback_ = std::move(cb); }
    void setActionClickCallback(ActionClickCallback cb) { actionClickCallback_ = std::move(cb); }
    void setCursorCallback(CursorCallback cb) { cursorCallback_ = std::move(cb); }
    void setRadiusRequestCallback(RadiusRequestCallback cb) { radiusRequestCallback_ = std::move(cb); }
    void setCropCallback(CropCallback cb) { cropCallback_ = std::move(cb); }

    // ---- layer controller notifications ----
    void newImage();
    void newCroppedImage();
    void stateChanged();
    void orientationChanged();
    void thumbChanged(const qv::Notification& n);

    // ---- QVImageViewDelegate ----
    void imageViewDidUpdateRegion(QVImageView* view, qvcanvas::Rect region, double scale) override;
    void imageViewGenerateNewPreview(QVImageView* view, PreviewCompletion completion) override;
    void imageViewDidReceiveRightClick(QVImageView* view, QMouseEvent* event, bool insidePreview) override;
    void imageViewDidDrawAtRelatedPoint(QVImageView* view, qvcanvas::Point point, double pressure) override;
    void imageViewDidBeginDrawing(QVImageView* view) override;
    void imageViewDidEndDrawing(QVImageView* view) override;
    void imageViewDidActionClickAtPoint(QVImageView* view, qvcanvas::Point point, const std::any& context) override;
    void imageViewDidModifyCropDescription(QVImageView* view, QVCropDescription::Ref description) override;
    QVImage::Ref imageViewTileForRect(QVImageView* view, qvcanvas::Rect rect, qvcanvas::Size size,
                                      bool originalSource) override;
    void imageViewRequestTileForRect(QVImageView* view, qvcanvas::Rect rect, qvcanvas::Size size, bool originalSource,
                                     std::function<void(QVImage::Ref)> done) override;
    QVImage::Ref originalPreviewImageForImageView(QVImageView* view) override;
    QCursor cursorForDrawingInImageView(QVImageView* view) override;
    double brushRadiusForDrawingInImageView(QVImageView* view) override;
    bool canSchedulePreviewRequestForImageView(QVImageView* view) override;

    // ---- QVZoomViewControllerDelegate ----
    void zoomViewControllerDidMoveRegionBy(QVZoomViewController* controller, qvcanvas::Point offset) override;
    void zoomViewControllerDidChangeScale(QVZoomViewController* controller, double scale) override;

    // A live resize or a full-screen change of a window begins: in the split layouts the compare
    // view drives the zoom through it.
    void prepareForWindowModification();
    // A window has entered or left full screen: the divider is placed again.
    void windowDidChangeState();

    // The curtain's place over the picture (layout 3 only).
    void validateCurtainOverlayAnimated(bool animated);
    void layoutViews();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void performTransitionToMode(QVCompareLayout mode);
    void validateViews();
    void fixZPosition();
    void rootFrameDidChange(QSize oldSize, QSize newSize);
    void layoutGradientView();
    void addGradientControl();
    void removeGradientControl();
    void sliderDidChangeValue(const qv::Notification& n);
    // Hands a render region to the layer controller without reading its state back.
    void setProcessRect(qvcanvas::Rect rect, qvcanvas::Size size, bool force);
    // Copies the current cut, the before picture of `area`, on the image-processing queue in
    // order with the renders, into lastBefore_; with `showWhenItComes` the compare view shows it
    // too, when the main view still shows that area. A copy asked for while the queue is busy is
    // made only if no other was asked for after it: each is of the cut at its turn, and the
    // newest serves every render waiting with it.
    void fetchBeforeImage(qvcanvas::WholePixelRender area, bool showWhenItComes = false);
    // A render of `area` is on screen: the compare view shows the before picture of that area in
    // a compare layout and nothing in the single one. A render whose copy gave way to a newer one
    // leaves the compare view as it is: the cut of an area stays the same while renders of it are
    // shown, and the next render shows the newer copy.
    void showBeforeImageWithRender(const qvcanvas::WholePixelRender& area);

    qv::MainQueue* queue_;
    qv::UserDefaults* defaults_;
    QPointer<QWidget> root_;
    QWidget* mainContainer_ = nullptr;
    QWidget* compareContainer_ = nullptr;
    QVImageView* mainImageView_ = nullptr;
    QVImageView* compareImageView_ = nullptr;
    QWidget* separator_ = nullptr;
    QVBackgroundView* beforeLabel_ = nullptr;
    QVBackgroundView* afterLabel_ = nullptr;
    QVBackgroundView* topShadowView_ = nullptr;
    QVSplitCompareView* splitCompareView_ = nullptr;
    std::unique_ptr<QVZoomViewController> zoomViewController_;
    std::unique_ptr<QVGradientControl> gradientControl_;
    bool gradientControlShown_ = false;
    bool gradientHiddenByOverlay_ = false;

    QVLayerController::Ref layerController_;
    std::vector<qv::ScopedObserver> controllerObservers_;
    qv::ScopedObserver sliderObserver_;
    std::vector<qv::ScopedObserver> windowObservers_;
    bool hasImage_ = false;
    // A new image whose first region render has not been asked for yet.
    bool firstPictureOfImage_ = false;
    // While set and true, the region render asked for a new image's first picture has not begun.
    std::shared_ptr<std::atomic<bool>> firstRegionRenderNotBegun_;
    qvcanvas::Size sourceSize_{};
    QVCropDescription::Ref crop_;
    struct ProcessRect {
        bool known = false;
        qvcanvas::Rect rect;
        qvcanvas::Size size;
    } processRect_;
    // The unedited cut of the region last rendered, and that region.
    struct BeforePicture {
        QVImage::Ref image;
        qvcanvas::Rect region;
        qvcanvas::Size size;
    } lastBefore_;
    // The number of the newest before picture asked for; the image-processing queue reads it.
    std::shared_ptr<std::atomic<std::uint64_t>> beforeAsked_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    QVImage::Ref pendingThumbnail_;
    // The whole-image picture asked for twice in a row (main and compare view of a new crop).
    struct TileCache {
        QVImage::Ref image;
        qvcanvas::Rect rect;
        qvcanvas::Size size;
        bool original = false;
    } tileCache_;
    bool tileCacheEnabled_ = false;
    // Whole-image tiles being made on the image-processing queue, each asked for once whichever
    // views wait for it.
    struct TileRequest {
        QVLayerController::Ref controller;
        qvcanvas::Rect rect;
        qvcanvas::Size size;
        bool original = false;
        std::vector<std::function<void(QVImage::Ref)>> waiting;
    };
    std::vector<std::shared_ptr<TileRequest>> tileRequests_;
    qv::Lifetime lifetime_;

    QVCompareLayout mode_ = QVCompareLayout::Single;
    QVActionState actionState_ = QVActionState::Navigate;
    QVCompareLayout lastCompareMode_ = QVCompareLayout::Curtain;
    std::function<void(QVCompareLayout)> modeCallback_;
    bool grayscalePreviewImage_ = true;
    bool zoomPreviewVisible_ = false;
    bool gradientCursorDisabled_ = false;

    BackgroundClickCallback backgroundClickCallback_;
    ZoomCallback zoomCallback_;
    DrawCallback drawCallback_;
    ActionClickCallback actionClickCallback_;
    CursorCallback cursorCallback_;
    RadiusRequestCallback radiusRequestCallback_;
    CropCallback cropCallback_;
    GradientCallback gradientCallback_;
};
