#pragma once
// QVImageView: the editing canvas. It shows the document's picture in two parts:
//  - a base picture of the whole image, asked for once whenever an image or crop is set and
//    scaled by the zoom (coarse when zoomed in), through the display's colour cube;
//  - over it, whenever one is current, the colour-managed preview of only the visible region
//    (QVImageDisplayLayer), requested 0.2 seconds after the visible region stopped changing;
//    a result that arrives after a newer request or region change is dropped; which results are
//    still wanted is the preview schedule's to say (QVPreviewSchedule.h).
// It zooms (fit, steps of 1/0.7 and 0.7 about the visible centre, actual size, wheel and
// pinch) and pans (drag, trackpad, the navigator), keeps the image from leaving the working
// area, holds one state with a twin view (compare) whose zoom and pan follow the leading view's,
// hands the pointer to the tool of its mode (navigate, crop, hand for the space bar, brush with
// pressure; QVCanvasTools.h), paints its overlays (the crop frame's) in order, and has one-shot
// action clicks and its own full screen.
//
// Geometry lives in the view's own axes: y upwards, turned by the view's rotation (0, 90, 180,
// 270 counter-clockwise, from the image's EXIF orientation) about its centre; the viewport
// (QVCanvasViewport.h) maps between the widget, those axes and the image, and QVCanvasGeometry.h
// holds the plain rules. Timed behaviour (the preview request, animations, the spinner) runs on
// the main queue given at construction, so tests put it on a manual clock and advance it.
// Main thread only.

#include <QCursor>
#include <QImage>
#include <functional>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "image/QVImage.h"
#include "layercore/KTRect.h"
#include "layercore/QVCropDescription.h"
#include "ui/canvas/QVCanvasGeometry.h"
#include "ui/canvas/QVCanvasTools.h"
#include "ui/canvas/QVCanvasViewport.h"
#include "ui/canvas/QVImageViewDelegate.h"
#include "ui/canvas/QVPreviewSchedule.h"

namespace qv {
class MainQueue;
}
namespace qvcanvas {
class QVColorCube;
}
class QVImageDisplayLayer;
class QVInformativeView;
class QVSSpinner;
class QVDisplayFade;

class QVImageView : public QWidget {
public:
    static constexpr double kPreviewRequestDelay = 0.2;
    static constexpr double kAnimationDuration = QVCanvasViewport::kAnimationDuration;

    explicit QVImageView(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVImageView() override;

    void setDelegate(QVImageViewDelegate* delegate) { delegate_ = delegate; }
    QVImageViewDelegate* delegate() const { return delegate_; }
    qv::MainQueue& queue() const { return *queue_; }

    // The 4-megapixel cap of the whole-image request: a process-wide switch, decided at first use
    // from the machine's graphics devices (fittingCapForPciDevices); tests set it.
    static void setFittingSizeCapEnabled(bool enabled);
    static bool fittingSizeCapEnabled();
    qvcanvas::Size fittingSizeForSize(qvcanvas::Size size) const;

    // ---- images ----
    // The cropped image and the crop: a new base picture, fitted. Nothing without an image.
    void configureForImage(const QVImage::Ref& image, const QVCropDescription::Ref& crop, bool display);
    // The uncropped image shown in crop mode; nullptr clears the base picture.
    void configureForOriginalImage(const QVImage::Ref& image);
    void setPreviewImage(const QVImage::Ref& image);
    const QVImage::Ref& previewImage() const { return previewImage_; }
    // Called each time setPreviewImage shows a picture (the window ends its loading sheet once
    // the first is there).
    void setPreviewShownHandler(std::function<void()> handler) { previewShownHandler_ = std::move(handler); }
    void showPreviewLayer();
    void hidePreviewLayer();
    bool previewLayerHidden() const { return !previewInTree_; }
    void setPreviewLayerImage(const QVImage::Ref& image);
    void validateCroppedImageLayer();
    // Shows the delegate's unedited picture of the region instead of the preview, or the preview
    // again. While it is shown, a preview that arrives (the render of a region that had just
    // changed) shows as the unedited picture of its region too.
    void setCompareVisible(bool visible);
    QVImageDisplayLayer* previewLayer() const { return previewLayer_; }

    // ---- preview requests ----
    void requestPreview();
    void regionDidChange();
    void schedulePreviewRequest();
    // The request waiting for the region to be still, asked for now (nothing when none waits).
    void askForPendingPreviewNow();
    bool hasPendingPreviewRequest() const { return schedule_.hasArmedRequest(); }
    bool hasOutstandingPreview() const { return schedule_.hasWantedRegionRender(); }
    // Which results of renders asked for this view are still wanted.
    QVPreviewSchedule& previewSchedule() { return schedule_; }
    const QVPreviewSchedule& previewSchedule() const { return schedule_; }
    // The region of the picture and its size in device pixels that a render for the view is asked
    // for now.
    qvcanvas::WholePixelRender renderArea() const { return viewport_.renderArea(); }
    void setForceSchedulePreviewRequest(bool v) { forceSchedulePreviewRequest_ = v; }
    bool forceSchedulePreviewRequest() const { return forceSchedulePreviewRequest_; }

    // ---- zoom and pan ----
    void zoomIn();
    void zoomOut();
    void actualSize();
    void fitToScreenAnimated(bool animated);
    void fitToContainerAnimated(bool animated);
    void setScale(double deviceScale);
    void setScaleAnimated(double deviceScale, bool animated);
    // Zooms by `factor` about the visible centre or the pointer.
    void scaleBy(double factor, bool animated, bool anchorPointInCenter);
    double currentScale() const { return viewport_.scale(); }
    double contentsScale() const { return viewport_.devicePixelRatio(); }
    double minScale() const { return minScale_; }
    double maxScale() const { return qvcanvas::kMaxScale; }
    bool isFit() const { return shared_->fit; }
    qvcanvas::Rect visibleRegion() const { return viewport_.visibleRegion(); }
    qvcanvas::Size visibleSize() const { return frameForOverlayerConsiderInsets(false).size(); }
    qvcanvas::Rect frameForOverlayer() const { return frameForOverlayerConsiderInsets(true); }
    qvcanvas::Rect frameForOverlayerConsiderInsets(bool insets) const { return viewport_.frameForOverlayer(insets); }
    // Pans by an offset in image pixels (the navigator).
    void moveRegionBy(qvcanvas::Point offset);

    // ---- geometry ----
    // Zoom, pan and the mapping between the widget, the view's axes and the image.
    const QVCanvasViewport& viewport() const { return viewport_; }
    qvcanvas::Rect bounds() const { return viewport_.bounds(); }
    qvcanvas::Insets edgeInsets() const { return viewport_.edgeInsets(); }
    qvcanvas::Rect workingBounds() const { return viewport_.workingBounds(); }
    qvcanvas::Rect workingLayerBounds() const { return workingBounds(); }
    qvcanvas::Rect workingBoundsWithBounds(qvcanvas::Rect b) const { return viewport_.workingBoundsWithBounds(b); }
    int rotation() const { return viewport_.rotation(); }
    void setFrameCenterRotation(double degrees);
    // A window is about to enter or leave full screen: a zoomed-in picture keeps its visible
    // centre through the resize that follows.
    void windowWillChangeState();
    double frameCenterRotation() const { return viewport_.rotationDegrees(); }
    // The image layer (carries zoom and pan) and the uncropped one of crop mode.
    const qvcanvas::LayerGeometry& croppedLayer() const { return viewport_.layer(); }
    const qvcanvas::LayerGeometry& originalLayer() const { return original_; }
    qvcanvas::Rect croppedLayerFrame() const { return viewport_.layer().frame(); }
    bool croppedLayerHidden() const { return croppedHidden_; }
    bool originalLayerHidden() const { return originalHidden_; }
    qvcanvas::Point validatedPosition() const { return viewport_.validatedPosition(); }
    qvcanvas::Point validatedPositionForFrame(qvcanvas::Rect frame, qvcanvas::Point oldPosition,
                                             qvcanvas::Point newPosition) const {
        return viewport_.validatedPositionForFrame(frame, oldPosition, newPosition);
    }
    bool canMoveImage() const { return viewport_.canMoveImage(); }
    qvcanvas::Point anchorPointForVisibleCenter() const { return viewport_.anchorPointForVisibleCenter(); }
    // Widget pixels from the view's axes and back.
    QTransform viewToWidget() const { return viewport_.viewToWidget(); }
    QPointF widgetPointForViewPoint(qvcanvas::Point p) const { return viewport_.widgetPointForViewPoint(p); }
    qvcanvas::Point viewPointForWidgetPoint(QPointF p) const { return viewport_.viewPointForWidgetPoint(p); }
    QRectF widgetRectForViewRect(qvcanvas::Rect r) const { return viewport_.widgetRectForViewRect(r); }

    // ---- twin ----
    // The twin of a compare layout: both then hold one shared state (the leader, the tool, a drag,
    // the space bar's hand, the fit), and the twin follows the leader's zoom and pan while on screen.
    void setSyncView(QVImageView* view);
    QVImageView* syncView() const { return syncView_; }
    void becomeSendingSyncView() { shared_->leader = this; }
    bool isSendingSyncEvents() const { return shared_->leader == this; }
    void sendSyncEvent();
    void synchronizeWithImageView(QVImageView* other);
    // Whether the view is shown as part of its window's tree (the compare view is not in the
    // single layout).
    bool isInViewHierarchy() const;

    // ---- overlays and shadows ----
    void setInformativeOverlayView(QVInformativeView* view);
    QVInformativeView* informativeOverlayView() const { return informativeView_; }
    void setShadowDisabled(bool disabled);
    bool shadowDisabled() const { return shadowDisabled_; }
    // Shadow offset (screen axes) and radius of the pictures, per orientation.
    void updateShadow();

    // ---- crop (view mode 1) ----
    void setCropDescription(const QVCropDescription::Ref& description);
    QVCropDescription::Ref cropDescription() const;
    KTRect::Ref cropRect() const;
    KTRect::Ref sessionCropRect() const;
    KTRect::Ref cropRectWithBaseRect(qvcanvas::Rect relative, double rotation) const;
    void setSessionCropRect(const KTRect::Ref& rect);
    void prepareForCropModification();
    void finalizeCropModification();
    double originalLayerFitScale() const;
    qvcanvas::Size minimumCropSize() const;
    qvcanvas::Rect cropRectInViewCoordinates() const;
    void validateOriginalLayerPositioning();
    void performCropValidationsAndDisplay();
    int sideForPoint(qvcanvas::Point viewPoint) const;
    int cropActiveSide() const { return cropActiveSide_; }
    qvcanvas::Rect relativeCropRect() const { return relativeCropRect_; }
    double cropRotation() const { return cropRotation_; }
    bool isAdjustingRotation() const { return adjustingRotation_; }
    // Draws the crop overlay (shade, border, guides or rotation grid, handles) in the view's axes.
    void drawGrid(QPainter& painter) const;

    // ---- modes, pointer, keys ----
    void setMode(QVCanvasTool mode);
    QVCanvasTool mode() const { return shared_->tool; }
    bool isDragging() const { return shared_->dragging; }
    void setNavigationEnabled(bool v) { navigationEnabled_ = v; }
    bool navigationEnabled() const { return navigationEnabled_; }
    void setIgnoresInvalidateCursor(bool v) { ignoresInvalidateCursor_ = v; }
    bool ignoresInvalidateCursor() const { return ignoresInvalidateCursor_; }
    void setTopBarHeight(double h);
    double topBarHeight() const { return viewport_.topBarHeight(); }
    // Arms a one-shot click with its cursor and context, or disarms it (no context).
    void prepareForActionClick(const QCursor& cursor, std::any context);
    bool isActionClickArmed() const { return actionContextInfo_.has_value(); }
    // A widget point as a point relative to the cropped image, or to the uncropped one.
    qvcanvas::Point relativePointForWidgetPoint(QPointF widgetPoint, bool originalSource) const;
    QCursor cursorForCurrentState() const;
    qvcanvas::Rect currentActionRect() const;
    // Rebuilds the cursor for the pointer's place.
    void invalidateCursorRects();
    bool moveEnabledBySpacebar() const { return shared_->spaceBarHand; }

    // ---- full screen ----
    bool enterFullScreenMode();
    void exitFullScreenMode();
    // The fade to black and back around the change (the shared one unless another is given).
    void fadeInOut();
    void setDisplayFade(QVDisplayFade* fade) { displayFade_ = fade; }
    bool isInFullScreenMode() const { return fullScreen_; }
    // Told whenever the view enters or leaves full screen, whatever asked for it (a key in the
    // full-screen window leaves by itself).
    void setFullScreenCallback(std::function<void(bool)> callback) { fullScreenCallback_ = std::move(callback); }
    QVSSpinner* fullScreenSpinner();
    void showSpinner(bool show);

    // The base pictures as they are drawn (after the colour cube), for tests and the bench.
    const QImage& croppedPicture() const { return croppedPicture_; }
    const QImage& originalPicture() const { return originalPicture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class QVPanTool;
    friend class QVNavigateTool;
    friend class QVHandTool;
    friend class QVCropTool;
    friend class QVBrushTool;
    struct Picture;

    // Layer changes of the algorithms.
    void setTransform(double deviceScale, QVViewportMotion motion, double startScale);
    void setPosition(qvcanvas::Point p, QVViewportMotion motion, qvcanvas::Point startPosition);
    void setAnchorPointAdjustingPosition(qvcanvas::LayerGeometry& layer, qvcanvas::Point anchor);
    void updateAnchorPointForZoomingShouldBeInCenter(bool center);
    double presentationScale() const;
    qvcanvas::Point presentationPosition() const;
    void animationTick();
    void boundsDidChange(qvcanvas::Rect oldBounds);
    void repositionKeepingRelativePlace(qvcanvas::Size oldSize, qvcanvas::Size newSize);
    void layoutPreviewLayer();
    // The picture the preview layer shows: the preview, or while comparing the unedited picture.
    QVImage::Ref previewLayerPicture();
    void layoutInformativeView();
    // The whole image's picture (original: the uncropped one) asked of the delegate; a large one
    // is made on a worker and shown when ready, unless a newer one was asked meanwhile.
    void requestPicture(bool original, qvcanvas::Rect rect, qvcanvas::Size size);
    void receivePictureTile(bool original, const QVImage::Ref& tile, const QVPreviewSchedule::Ticket& ticket);
    void setPicture(QImage& target, const QVImage::Ref& tile);
    void drawLayer(QPainter& p, const qvcanvas::LayerGeometry& layer, const QImage& picture, bool original) const;
    void drawShadow(QPainter& p, const qvcanvas::LayerGeometry& layer) const;

    // The tool of the view's mode, which the pointer's input goes to.
    QVCanvasToolHandler& tool() const { return QVCanvasToolHandler::forTool(shared_->tool); }
    // What the tools do with the pointer (QVCanvasTools.h).
    void cropMouseDown(qvcanvas::Point p);
    void cropMouseDragged(qvcanvas::Point p);
    void cropMouseUp();
    void handPan(QPointF delta);
    void rightMouseDown(QMouseEvent* event);
    void enterCropMode();
    // The uncropped image's size and its layer bounds (the crop's image size while no uncropped
    // image has been shown).
    qvcanvas::Size uncroppedSize() const;
    qvcanvas::Rect uncroppedBounds() const { return {0, 0, uncroppedSize().width, uncroppedSize().height}; }
    void leaveCropMode();
    QCursor cropCursor() const;
    double pressureOf(const QMouseEvent* event) const;
    bool pointerInside() const;
    bool isEventSpaceBar(const QKeyEvent* event, bool* mouseInside) const;

    qv::MainQueue* queue_;
    QVImageViewDelegate* delegate_ = nullptr;

    QVCanvasViewport viewport_;
    std::shared_ptr<QVCanvasSharedState> shared_ = std::make_shared<QVCanvasSharedState>();
    qvcanvas::LayerGeometry original_;
    bool croppedHidden_ = false, originalHidden_ = true;
    QImage croppedPicture_, originalPicture_;
    std::vector<QImage> croppedLevels_, originalLevels_;  // halved copies for drawing smaller
    QVImageDisplayLayer* previewLayer_ = nullptr;
    bool previewInTree_ = false;
    bool compareVisible_ = false;
    QVInformativeView* informativeView_ = nullptr;
    QVImage::Ref previewImage_;
    std::function<void()> previewShownHandler_;
    double minScale_ = 1;
    QVCanvasTool lastMode_ = QVCanvasTool::Navigate;
    QPointer<QVImageView> syncView_;
    qvcanvas::ScrollGesture movingState_ = qvcanvas::ScrollGesture::None;
    QVPreviewSchedule schedule_;
    std::optional<QCursor> actionCursor_;
    std::any actionContextInfo_;

    qvcanvas::Size cropAspectRatio_{};
    int cropGuidesType_ = 0;
    double cropRotation_ = 0;
    qvcanvas::Rect relativeCropRect_{0, 0, 1, 1};
    bool adjustingRotation_ = false;
    double savedCropRotation_ = 0;
    qvcanvas::Rect savedRelativeCropRect_{0, 0, 1, 1};
    qvcanvas::Point startDragLocation_, prevDragLocation_;
    QPointF prevWidgetPoint_;
    int cropActiveSide_ = 0;
    // Painted over the pictures, in order.
    std::vector<const QVCanvasOverlay*> overlays_;
    QVCropOverlay cropOverlay_;
    qvcanvas::Size descriptionImageSize_{};

    qvcanvas::Rect previousRegion_, previousOverlayerFrame_;
    double previousScale_ = 0;
    bool navigationEnabled_ = true;
    bool ignoresInvalidateCursor_ = false;
    bool shadowDisabled_ = false;
    bool forceSchedulePreviewRequest_ = false;
    qvcanvas::Point shadowOffset_{4, 4};
    double shadowRadius_ = 4;

    QTimer animationTimer_;
    qvcanvas::Rect lastBounds_;
    double tabletPressure_ = -1;  // pressure of the tablet event a mouse event stands for
    std::optional<QPointF> lastPointer_;  // widget point of the last pointer event
    bool pointerInside_ = false;
    bool doubleClickPending_ = false;
    bool fullScreen_ = false;
    std::function<void(bool)> fullScreenCallback_;
    QPointer<QWidget> fullScreenParent_;
    QRect fullScreenSavedGeometry_;
    QVSSpinner* fullScreenSpinner_ = nullptr;
    QVDisplayFade* displayFade_ = nullptr;
    std::shared_ptr<const qvcanvas::QVColorCube> pictureCube_;
    qv::ScopedObserver cursorObserver_, popoverObserver_;
    std::vector<qv::ScopedObserver> windowObservers_;
};
