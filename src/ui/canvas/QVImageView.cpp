/*
 * Shows a picture that can be zoomed and panned, with a rendered preview of the visible region
 * laid over it. Changes of scale, position or size go into viewport_ and on to regionDidChange,
 * which drops the old preview and arms a delayed request; the render comes back through
 * setPreviewImage. Base pictures arrive as tiles by way of requestPicture and receivePictureTile,
 * large ones being converted on a worker. Tickets from schedule_ let late answers be ignored. Two
 * views joined by setSyncView hold one shared_ state, and the sending one passes its changes to
 * its twin.
 */
#include "ui/canvas/QVImageView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTabletEvent>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "foundation/Dispatch.h"
#include "ui/canvas/QVCanvasTransforms.h"
#include "ui/canvas/QVColorCube.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVInformativeView.h"
#include "ui/canvas/QVWindowNotifications.h"
#include "ui/controls/QVColors.h"
#include "ui/services/QVPopoverManager.h"
#include "ui/services/QVSSpinner.h"

using qvcanvas::Point;
using qvcanvas::Rect;
using qvcanvas::Size;

namespace {

// Matched by its text alone, so it has to equal the name the sender posts; a mismatch would
// compile and simply leave the cursor areas stale.
constexpr const char* kCursorDidChangeNotification = "QVCursorDidChangeNotification";

// Decided once per process from the machine's graphics devices.
bool& fittingCapFlag() {
    // The device directory is read at the first call. The flag is handed out by reference, so
    // setFittingSizeCapEnabled can overwrite that result for the whole process.
    static bool enabled = qvcanvas::fittingCapForPciDevices("/sys/bus/pci/devices");
    return enabled;
}


}  // namespace

// A null queue means the shared main queue. schedule_ is built from *queue_, so queue_ must be
// initialised first; C++ follows the declaration order in the class, not the order written here.
QVImageView::QVImageView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()), viewport_(*this), schedule_(*queue_) {
    // Without tracking, Qt sends move events only while a button is held down.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // As a child widget the layer is deleted by Qt together with this view. It stays hidden until
    // showPreviewLayer has a picture for it.
    previewLayer_ = new QVImageDisplayLayer(this);
    previewLayer_->hide();
    // About 60 ticks a second. The timer is started only by code that begins or takes over an
    // animation, and animationTick stops it at the end.
    animationTimer_.setInterval(16);
    QObject::connect(&animationTimer_, &QTimer::timeout, this, [this] { animationTick(); });
    cursorObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), kCursorDidChangeNotification, nullptr,
                                         [this](const qv::Notification&) { invalidateCursorRects(); });
    popoverObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(),
                                          QVPopoverManager::PopoverIsPresentedDidChangeNotification, nullptr,
                                          [this](const qv::Notification&) { invalidateCursorRects(); });
    QVWindowNotifications::install(queue_, this);
    // Both notifications come before the window changes size, which gives windowWillChangeState
    // the chance to move the anchor while the old geometry still holds.
    for (const char* name : {QVWindowWillEnterFullScreenNotification, QVWindowWillExitFullScreenNotification})
        windowObservers_.emplace_back(qv::NotificationCenter::defaultCenter(), name, nullptr,
                                      [this](const qv::Notification&) { windowWillChangeState(); });
    // The first resizeEvent measures its change against this value.
    lastBounds_ = bounds();
    updateShadow();
}

QVImageView::~QVImageView() = default;

// Applies to views that already exist as well, from their next fittingSizeForSize call; pictures
// already requested keep the size they were asked for.
void QVImageView::setFittingSizeCapEnabled(bool enabled) { fittingCapFlag() = enabled; }
bool QVImageView::fittingSizeCapEnabled() { return fittingCapFlag(); }
Size QVImageView::fittingSizeForSize(Size size) const { return qvcanvas::fittingSizeForSize(size, fittingCapFlag()); }

// ---- axes ----

// ---- images ----

namespace {

// Half the size, each pixel the mean of a 2 x 2 block (rows in parallel).
QImage halfSize(const QImage& src) {
    // An odd last column or row is dropped: a width of 1025 gives 512, and column 1024 is never
    // read. Pixels are read as QRgb, so src must be in a 32-bit format.
    const int w = src.width() / 2, h = src.height() / 2;
    QImage dst(w, h, QImage::Format_RGB32);
    if (dst.isNull()) return dst;
    // Rows can run in parallel because each writes only its own line of dst. dst has a single
    // owner here, so scanLine does not detach and every row lands in the same buffer.
    qvcanvas::isolatedRows(std::size_t(h), [&](std::size_t y) {
        const auto* a = reinterpret_cast<const QRgb*>(src.constScanLine(int(2 * y)));
        const auto* b = reinterpret_cast<const QRgb*>(src.constScanLine(int(2 * y + 1)));
        auto* d = reinterpret_cast<QRgb*>(dst.scanLine(int(y)));
        for (int x = 0; x < w; ++x) {
            const QRgb p0 = a[2 * x], p1 = a[2 * x + 1], p2 = b[2 * x], p3 = b[2 * x + 1];
            // Adding 2 before dividing rounds to the nearest value: 10, 10, 11, 11 sum to 42, and
            // 44 / 4 gives 11 where plain division would give 10.
            d[x] = qRgb((qRed(p0) + qRed(p1) + qRed(p2) + qRed(p3) + 2) / 4,
                        (qGreen(p0) + qGreen(p1) + qGreen(p2) + qGreen(p3) + 2) / 4,
                        (qBlue(p0) + qBlue(p1) + qBlue(p2) + qBlue(p3) + 2) / 4);
        }
    });
    return dst;
}

// The picture and its halvings down to about 512 pixels, so a picture shown small is drawn from
// a copy of about its size: made here, once per picture, and never while painting.
std::vector<QImage> levelsOf(const QImage& picture) {
    // A 4000 x 3000 picture yields 4000, 2000 and 1000 wide copies, and 1000 is below 1024, so
    // halving ends there. The height limit keeps very flat pictures from shrinking to nothing.
    // Level 0 is the picture itself, sharing its pixels through QImage.
    std::vector<QImage> levels;
    if (picture.isNull()) return levels;
    levels.push_back(picture);
    while (levels.back().width() >= 1024 && levels.back().height() >= 64) levels.push_back(halfSize(levels.back()));
    return levels;
}

}  // namespace

namespace {

// A tile up to this many pixels is made into its picture at once; a larger one on a worker.
constexpr std::size_t kPicturePixelsMadeAtOnce = std::size_t(1) << 20;

// Pictures being made from whole-image tiles on a worker. Views asking for the picture of the
// same tile (the twin, the uncropped picture of an uncropped image) wait for the one being made.
// Main thread only.
struct PictureJob {
    // Holds the tile for as long as the worker reads it, and is also the key by which later
    // requests find this job.
    QVImage::Ref tile;
    std::vector<std::function<void(const QImage&, const std::vector<QImage>&)>> waiting;
};
// Handed out by reference so that callers add and remove jobs in the one list. It has no lock,
// which is why the worker goes back to the main queue before touching it.
std::vector<std::shared_ptr<PictureJob>>& pictureJobs() {
    static std::vector<std::shared_ptr<PictureJob>> jobs;
    return jobs;
}

}  // namespace

// Empties the old picture and its halvings at once, so nothing stale is painted while the tile is
// on its way. With no delegate the picture stays empty.
void QVImageView::requestPicture(bool original, Rect rect, Size size) {
    (original ? originalPicture_ : croppedPicture_) = QImage();
    (original ? originalLevels_ : croppedLevels_).clear();
    const QVPreviewSchedule::Ticket ticket = schedule_.beginPicture(original);
    if (!delegate_) return;
    // The answer may come after the view is gone; QPointer then reads as null and the tile is
    // ignored.
    QPointer<QVImageView> self(this);
    delegate_->imageViewRequestTileForRect(this, rect, size, original, [self, original, ticket](QVImage::Ref tile) {
        if (self && self->schedule_.isWanted(ticket)) self->receivePictureTile(original, tile, ticket);
    });
}

// Small tiles are converted right here: 1024 x 1024 is exactly the limit and still counts as
// small, while 1025 x 1024 goes to a worker. A missing tile also takes the short way, where
// setPicture leaves the picture empty.
void QVImageView::receivePictureTile(bool original, const QVImage::Ref& tile, const QVPreviewSchedule::Ticket& ticket) {
    QImage& target = original ? originalPicture_ : croppedPicture_;
    if (!tile || !tile->data() || std::size_t(tile->imageWidth()) * tile->imageHeight() <= kPicturePixelsMadeAtOnce) {
        setPicture(target, tile);
        update();
        return;
    }
    QPointer<QVImageView> self(this);
    // The ticket is checked a second time because another picture may have been requested while
    // the worker was busy; the check in requestPicture covers only the arrival of the tile.
    auto deliver = [self, original, ticket](const QImage& picture, const std::vector<QImage>& levels) {
        if (!self || !self->schedule_.isWanted(ticket)) return;
        (original ? self->originalPicture_ : self->croppedPicture_) = picture;
        (original ? self->originalLevels_ : self->croppedLevels_) = levels;
        self->update();
    };
    // Joining a job under way means the conversion and the halvings are computed once, however
    // many views want the same tile.
    for (const auto& job : pictureJobs()) {
        if (job->tile == tile) {
            job->waiting.push_back(std::move(deliver));
            return;
        }
    }
    auto job = std::make_shared<PictureJob>();
    job->tile = tile;
    job->waiting.push_back(std::move(deliver));
    pictureJobs().push_back(job);
    // Copied to a local so the worker never reads a member of this view, which may be destroyed
    // before the work ends. The queue itself has to outlive the job.
    qv::MainQueue* queue = queue_;
    qv::globalQueue(qv::QueuePriority::Default).async([job, queue] {
        // The costly part, the colour conversion and the halving, runs off the main thread. The
        // captured job keeps the tile alive meanwhile.
        auto picture = std::make_shared<QImage>(QVDisplayPicture(*job->tile));
        auto levels = std::make_shared<std::vector<QImage>>(levelsOf(*picture));
        queue->async([job, picture, levels] {
            auto& jobs = pictureJobs();
            // Taken off the list before anyone is served, so a request made from now on starts its
            // own job instead of adding to the list being walked below.
            jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
            // Each waiting view gets QImage copies that share their pixels, so serving several
            // views does not duplicate the picture.
            for (const auto& deliver : job->waiting) deliver(*picture, *levels);
        });
    });
}

// target must be one of the two picture members, since its address decides which list of halvings
// goes with it. Both are emptied first, so a tile without data or with a zero side leaves no old
// picture behind.
void QVImageView::setPicture(QImage& target, const QVImage::Ref& tile) {
    target = QImage();
    std::vector<QImage>& levels = &target == &croppedPicture_ ? croppedLevels_ : originalLevels_;
    levels.clear();
    if (!tile || !tile->data() || tile->imageWidth() == 0 || tile->imageHeight() == 0) return;
    target = QVDisplayPicture(*tile);
    levels = levelsOf(target);
}

// A null image leaves the view as it was. The layer's bounds and position are set before the fit
// because fitToContainerAnimated gives up on empty bounds, and any running animation is cleared so
// the new picture does not slide in from the old one's place.
void QVImageView::configureForImage(const QVImage::Ref& image, const QVCropDescription::Ref& crop, bool) {
    if (!image) return;
    if (crop) setCropDescription(crop);
    // Together with the zero scale below, this makes the next regionDidChange see a change even if
    // the new image happens to have the same geometry.
    previousRegion_ = previousOverlayerFrame_ = Rect{};
    previousScale_ = 0;
    previewImage_.reset();
    croppedPicture_ = QImage();
    croppedLevels_.clear();
    const Size size{double(image->imageWidth()), double(image->imageHeight())};
    // The lower limit that scaleBy passes to the zoom clamp; it depends on the image size, so it
    // is worked out again for each image.
    minScale_ = qvcanvas::minScaleForImageSize(size);
    viewport_.animation() = {};
    viewport_.layer().a = viewport_.layer().d = 1;
    viewport_.layer().b = viewport_.layer().c = 0;
    viewport_.layer().bounds = size;
    viewport_.layer().position = workingBounds().center();
    fitToContainerAnimated(false);
    requestPicture(false, {0, 0, size.width, size.height}, fittingSizeForSize(size));
    update();
}

void QVImageView::configureForOriginalImage(const QVImage::Ref& image) {
    if (!image) {
        schedule_.dropPicture(false);
        croppedPicture_ = QImage();
        croppedLevels_.clear();
        update();
        return;
    }
    previousRegion_ = previousOverlayerFrame_ = Rect{};
    previousScale_ = 0;
    previewImage_.reset();
    const Size size{double(image->imageWidth()), double(image->imageHeight())};
    original_.a = original_.d = 1;
    original_.b = original_.c = 0;
    original_.bounds = size;
    original_.position = workingBounds().center();
    requestPicture(true, {0, 0, size.width, size.height}, fittingSizeForSize(size));
    update();
}

// A null image, or a drag with a tool other than the brush, hides the layer and leaves
// previewImage_ untouched. With the hand tool the image is stored without being shown, and the
// handler is called all the same.
void QVImageView::setPreviewImage(const QVImage::Ref& image) {
    if (!image || (shared_->dragging && shared_->tool != QVCanvasTool::Brush)) {
        hidePreviewLayer();
        return;
    }
    previewImage_ = image;
    if (shared_->tool != QVCanvasTool::Hand) showPreviewLayer();
    if (previewShownHandler_) previewShownHandler_();
}

// Safe to call repeatedly: it lays out and refills a layer that is already up, but shows and
// raises it only once. The crop tool or a missing previewImage_ turns the call into a hide.
void QVImageView::showPreviewLayer() {
    if (shared_->tool == QVCanvasTool::Crop || !previewImage_) {
        hidePreviewLayer();
        return;
    }
    if (fullScreen_) showSpinner(false);
    layoutPreviewLayer();
    setPreviewLayerImage(previewLayerPicture());
    if (!previewInTree_) {
        previewInTree_ = true;
        previewLayer_->show();
        // Raising the layer puts it above its siblings, so the informative view and a visible
        // spinner have to be raised after it or they would be covered.
        previewLayer_->raise();
        if (informativeView_) informativeView_->raise();
        if (fullScreenSpinner_ && fullScreenSpinner_->isVisible()) fullScreenSpinner_->raise();
    }
    validateCroppedImageLayer();
}

// Giving the layer a null image frees its pixel buffer while it is hidden. In full screen the
// spinner comes up even if the layer was already down, as a new render is then awaited.
void QVImageView::hidePreviewLayer() {
    if (previewInTree_) {
        previewLayer_->setImage(nullptr);
        previewLayer_->hide();
        previewInTree_ = false;
    }
    if (fullScreen_) showSpinner(true);
    validateCroppedImageLayer();
}

// The cropped picture is left unpainted while the preview stands in its place or the crop tool is
// active. Repainting only when the flag flips keeps a stream of previews from redrawing the whole
// view.
void QVImageView::validateCroppedImageLayer() {
    const bool hidden = previewInTree_ || shared_->tool == QVCanvasTool::Crop;
    if (hidden != croppedHidden_) {
        croppedHidden_ = hidden;
        update();
    }
}

void QVImageView::setPreviewLayerImage(const QVImage::Ref& image) {
    // The product is device pixels per image pixel. With a contents scale of 2, a layer scale of
    // 0.5 gives 1 and the picture is drawn pixel for pixel, while a layer scale of 1 gives 2 and
    // it is stretched. Both settings precede setImage, which redraws.
    previewLayer_->setScaleToFill(contentsScale() * currentScale() > 1);
    previewLayer_->setContentRotation(rotation());
    previewLayer_->setImage(image);
}

void QVImageView::layoutPreviewLayer() {
    // toAlignedRect rounds outwards so partly covered pixels belong to the layer: a left edge at
    // 10.3 and a right edge at 30.7 become 10 and 31.
    const QRect r = widgetRectForViewRect(frameForOverlayerConsiderInsets(false)).toAlignedRect();
    previewLayer_->setContentRotation(rotation());
    // Each new picture comes through here: the view's painting (the shadow around the layer)
    // only changes when the layer moves or resizes.
    if (r == previewLayer_->geometry()) return;
    previewLayer_->setGeometry(r);
    update();
}

QVImage::Ref QVImageView::previewLayerPicture() {
    // While the user compares, every picture that reaches the layer gives way to the unedited one
    // of the region: a render that lands after the button was pressed (the region had just
    // changed) must not show the edited picture under a pushed Compare button.
    if (compareVisible_ && delegate_)
        if (QVImage::Ref unedited = delegate_->originalPreviewImageForImageView(this)) return unedited;
    // Also reached during a comparison when the delegate has no unedited picture to give.
    return previewImage_;
}

// Only the flag tells the two states apart; previewLayerPicture reads it to choose the picture.
// Because showPreviewLayer needs a previewImage_, comparing before the first render shows no
// layer.
void QVImageView::setCompareVisible(bool visible) {
    compareVisible_ = visible;
    if (visible) {
        showPreviewLayer();
    } else if (!previewImage_) {
        hidePreviewLayer();
    } else {
        showPreviewLayer();
        setPreviewImage(previewImage_);
    }
}

// ---- preview requests ----


void QVImageView::requestPreview() {
    // No real scale is 0, so the comparison in regionDidChange cannot find the state unchanged and
    // a new request is armed.
    previousScale_ = 0;
    previousRegion_ = previousOverlayerFrame_ = Rect{};
    regionDidChange();
}

// Every change of scale, place or size ends here. If region, frame and scale all equal the last
// ones, the current preview is shown again and a request already waiting is left alone.
void QVImageView::regionDidChange() {
    const Rect region = visibleRegion();
    const Rect frame = frameForOverlayerConsiderInsets(false);
    const double scale = currentScale() * contentsScale();
    // The flag works once: it skips the comparison for this call and is cleared.
    if (forceSchedulePreviewRequest_) {
        forceSchedulePreviewRequest_ = false;
    } else if (region == previousRegion_ && frame == previousOverlayerFrame_ && scale == previousScale_) {
        showPreviewLayer();
        return;
    }
    // Returns before the new region is recorded, so the first call after leaving the crop tool is
    // still compared with the region from before it.
    if (shared_->tool == QVCanvasTool::Crop) return;
    if (syncView_ && isSendingSyncEvents() && syncView_->isInViewHierarchy()) syncView_->regionDidChange();
    // Earlier work is cancelled and the old picture removed before the delegate hears of the new
    // region, so an outdated preview is never left lying over a moved image.
    schedule_.cancel();
    previewImage_.reset();
    hidePreviewLayer();
    if (delegate_) delegate_->imageViewDidUpdateRegion(this, region, scale);
    // Since each further change cancels and arms again, a continuous drag leads to one request,
    // made after the last movement.
    previousRegion_ = region;
    previousOverlayerFrame_ = frame;
    previousScale_ = scale;
    // The request waits for the region to be still.
    schedule_.armRequest(kPreviewRequestDelay, [this] { schedulePreviewRequest(); });
}

void QVImageView::askForPendingPreviewNow() { schedule_.fireArmedRequestNow(); }

// Runs when the delay is over. If the delegate declines, nothing is tried again here; the next
// change of region arms a new request.
void QVImageView::schedulePreviewRequest() {
    if (!delegate_ || !delegate_->canSchedulePreviewRequestForImageView(this)) return;
    const QVPreviewSchedule::Ticket ticket = schedule_.beginRegionRender();
    QPointer<QVImageView> self(this);
    delegate_->imageViewGenerateNewPreview(this, [self, ticket](QVImage::Ref image) {
        // A failed render (null image) or one whose ticket has lapsed is dropped, which leaves the
        // base picture on screen.
        if (!self || !image || !self->schedule_.isWanted(ticket)) return;
        self->setPreviewImage(image);
        // A twin that is not on screen (the compare view of the single layout) gets no picture
        // to convert.
        if (self->syncView_ && self->delegate_)
            self->syncView_->setPreviewImage(self->syncView_->isInViewHierarchy()
                                                 ? self->delegate_->originalPreviewImageForImageView(self)
                                                 : nullptr);
    });
}

// ---- layer changes ----

double QVImageView::presentationScale() const { return viewport_.presentationScale(queue_->now()); }

// Where the picture appears at this moment of an animation. The layer's own position already holds
// the end point.
Point QVImageView::presentationPosition() const { return viewport_.presentationPosition(queue_->now()); }

// The update after stopping is needed: it paints the final state once the animation no longer
// applies.
void QVImageView::animationTick() {
    if (viewport_.animationEnded(queue_->now())) {
        viewport_.animation().active = false;
        animationTimer_.stop();
    }
    update();
}

// deviceScale and startScale count device pixels per image pixel, while the layer holds points:
// with a contents scale of 2, a deviceScale of 1 is stored as 0.5. The layer takes the end value
// at once, so the preview is requested for where the zoom will finish, and only the drawing moves
// from startScale.
void QVImageView::setTransform(double deviceScale, QVViewportMotion motion, double startScale) {
    if (syncView_ && isSendingSyncEvents() && syncView_->isInViewHierarchy())
        syncView_->setTransform(deviceScale, motion, startScale);
    const double cs = contentsScale();
    viewport_.setScale(deviceScale / cs);
    regionDidChange();
    if (motion != QVViewportMotion::Immediate) {
        viewport_.animateScaleFrom(startScale / cs, motion, queue_->now());
        animationTimer_.start();
    }
    updateShadow();
    invalidateCursorRects();
    update();
}

void QVImageView::setPosition(Point p, QVViewportMotion motion, Point start) {
    // The twin is told before the equality check, since it may stand elsewhere even when this view
    // is already at p.
    if (syncView_ && isSendingSyncEvents() && syncView_->isInViewHierarchy()) syncView_->setPosition(p, motion, start);
    if (viewport_.layer().position == p) return;
    viewport_.layer().position = p;
    regionDidChange();
    if (motion != QVViewportMotion::Immediate) {
        viewport_.animatePositionFrom(start, motion, queue_->now());
        animationTimer_.start();
    }
    invalidateCursorRects();
    update();
}

void QVImageView::setAnchorPointAdjustingPosition(qvcanvas::LayerGeometry& layer, Point anchor) {
    if (&layer == &viewport_.layer()) {
        viewport_.setAnchorKeepingPlace(anchor);
        return;
    }
    // The position must be computed while the layer still has its old anchor; swapping these two
    // lines would make the picture jump.
    layer.position = qvcanvas::positionForAnchorChange(layer, anchor);
    layer.anchor = anchor;
}

// Chooses the point that stays still during a zoom: the pointer if it is over both the picture and
// the working area, otherwise the visible centre. The anchor is a fraction of the layer, so a
// pointer at 1000 of a 4000 wide image gives 0.25.
void QVImageView::updateAnchorPointForZoomingShouldBeInCenter(bool center) {
    Point anchor;
    bool fromPointer = false;
    if (!center) {
        const Point mouse = viewPointForWidgetPoint(mapFromGlobal(QCursor::pos()));
        const Point pointer = lastPointer_ ? viewPointForWidgetPoint(*lastPointer_) : mouse;
        if (viewport_.layer().frame().contains(pointer) && workingBounds().contains(pointer) && viewport_.layer().bounds.width > 0 &&
            viewport_.layer().bounds.height > 0) {
            const Point q = viewport_.layer().fromParent(pointer);
            anchor = {q.x / viewport_.layer().bounds.width, q.y / viewport_.layer().bounds.height};
            fromPointer = true;
        }
    }
    if (!fromPointer) anchor = anchorPointForVisibleCenter();
    if (!viewport_.layer().bounds.isZero() && !(anchor == viewport_.layer().anchor)) setAnchorPointAdjustingPosition(viewport_.layer(), anchor);
    sendSyncEvent();
}

// ---- zoom ----

void QVImageView::scaleBy(double factor, bool animated, bool anchorPointInCenter) {
    const double cs = contentsScale();
    updateAnchorPointForZoomingShouldBeInCenter(anchorPointInCenter);
    // Starts from the layer's end value, not the animated one, so quick presses add up: two
    // zoom-ins from 1 aim at 1.43 and then 2.04. The animation itself starts from the scale on
    // screen.
    const double current = viewport_.layer().a * cs;
    const double target = qvcanvas::clampedZoomScale(current * factor, minScale_);
    // At a zoom limit the call ends here and shared_->fit keeps its value.
    if (target == current) return;
    shared_->fit = false;
    const QVViewportMotion motion = animated ? QVViewportMotion::Eased : QVViewportMotion::Immediate;
    setTransform(target, motion, presentationScale() * cs);
    // Must follow setTransform, because validatedPosition depends on the frame at the new scale.
    setPosition(validatedPosition(), motion, presentationPosition());
}

void QVImageView::zoomIn() {
    becomeSendingSyncView();
    // The inverse of the factor in zoomOut, so one step in and one step out return to the same
    // scale unless a limit cut one of them short.
    scaleBy(1 / 0.7, true, true);
}

void QVImageView::zoomOut() {
    becomeSendingSyncView();
    scaleBy(0.7, true, true);
}

// A device scale of 1 puts one image pixel on one device pixel, whatever the contents scale is.
void QVImageView::actualSize() {
    becomeSendingSyncView();
    updateAnchorPointForZoomingShouldBeInCenter(true);
    shared_->fit = false;
    setTransform(1, QVViewportMotion::Eased, presentationScale() * contentsScale());
    setPosition(validatedPosition(), QVViewportMotion::Eased, presentationPosition());
}

void QVImageView::fitToScreenAnimated(bool animated) {
    if (shared_->fit) return;
    becomeSendingSyncView();
    fitToContainerAnimated(animated);
}

// The fit flag is set even when there is no image yet. With the anchor at the middle of the layer,
// placing it on the centre of the working area centres the picture.
void QVImageView::fitToContainerAnimated(bool animated) {
    shared_->fit = true;
    if (viewport_.layer().bounds.width == 0 || viewport_.layer().bounds.height == 0) return;
    setAnchorPointAdjustingPosition(viewport_.layer(), {0.5, 0.5});
    sendSyncEvent();
    const Rect w = workingBounds();
    const double s = qvcanvas::fitScale(w, viewport_.layer().bounds, contentsScale());
    const QVViewportMotion motion = animated ? QVViewportMotion::Linear : QVViewportMotion::Immediate;
    setTransform(s, motion, viewport_.layer().a * contentsScale());
    setPosition(w.center(), motion, viewport_.layer().position);
}

void QVImageView::setScale(double s) { setScaleAnimated(s, false); }

// s is in device pixels per image pixel, as in setTransform. It is not clamped here, unlike in
// scaleBy.
void QVImageView::setScaleAnimated(double s, bool animated) {
    becomeSendingSyncView();
    shared_->fit = false;
    updateAnchorPointForZoomingShouldBeInCenter(true);
    const QVViewportMotion motion = animated ? QVViewportMotion::Linear : QVViewportMotion::Immediate;
    setTransform(s, motion, presentationScale() * contentsScale());
    setPosition(validatedPosition(), motion, presentationPosition());
    sendSyncEvent();
}

// offset is in image units and is scaled to the view: at a layer scale of 0.5, an offset of 10
// moves the picture by 5.
void QVImageView::moveRegionBy(Point offset) {
    becomeSendingSyncView();
    const Point p = viewport_.layer().position;
    const Point target{p.x + offset.x * viewport_.layer().a, p.y + offset.y * viewport_.layer().a};
    if (target == p) return;
    // Written straight into the layer, past setPosition, so the explicit regionDidChange and
    // sendSyncEvent below are what refresh the preview and the twin.
    viewport_.layer().position = validatedPositionForFrame(viewport_.layer().frame(), p, target);
    const Point v = validatedPosition();
    if (!(v == target)) setPosition(v, QVViewportMotion::Immediate, v);
    regionDidChange();
    sendSyncEvent();
    update();
}

// ---- twin ----

void QVImageView::setSyncView(QVImageView* view) {
    // Passing null unlinks this side only, and shared_ remains the common state.
    syncView_ = view;
    if (!view) return;
    // The pair holds one state between them from now on.
    shared_ = view->shared_;
    // Links the other side too. The nested call finds this view already pointing back and stops,
    // so the two do not call each other endlessly.
    if (view->syncView_ != this) view->setSyncView(this);
}

void QVImageView::sendSyncEvent() {
    if (isSendingSyncEvents() && syncView_ && syncView_->isInViewHierarchy()) syncView_->synchronizeWithImageView(this);
}

// Takes over the other view's viewport, including an animation under way, for which this view
// needs its own timer running.
void QVImageView::synchronizeWithImageView(QVImageView* other) {
    if (!other) return;
    viewport_.follow(other->viewport());
    if (viewport_.animation().active) animationTimer_.start();
    if (previewInTree_) layoutPreviewLayer();
    update();
}

bool QVImageView::isInViewHierarchy() const {
    if (isWindow()) return isVisible();
    // isVisibleTo ignores whether the window itself is shown, so a view in a hidden window counts
    // as long as nothing between it and the window is hidden.
    return parentWidget() && isVisibleTo(window());
}

// ---- overlays and shadows ----

void QVImageView::setInformativeOverlayView(QVInformativeView* view) {
    // The replaced view is deleted later, from the event loop, in case it is in the middle of
    // handling an event. The new one becomes a child and so belongs to this view.
    if (informativeView_ && informativeView_ != view) {
        informativeView_->hide();
        informativeView_->deleteLater();
    }
    informativeView_ = view;
    if (!view) return;
    view->setParent(this);
    // Lets clicks and drags over the overlay reach the image view beneath.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutInformativeView();
    view->show();
    view->raise();
    view->update();
}

void QVImageView::layoutInformativeView() {
    if (!informativeView_) return;
    // The placement is in the layer's own coordinates. Its centre goes through the layer's
    // transform and its size is multiplied by the absolute scale, so the overlay follows zoom and
    // pan.
    const qvcanvas::OverlayPlacement place = qvcanvas::informativeOverlayPlacement(
        viewport_.layer().bounds, informativeView_->relativeSize(), informativeView_->relativePosition());
    const Point center = viewport_.layer().toParent(place.center);
    const Size size{place.size.width * std::abs(viewport_.layer().a), place.size.height * std::abs(viewport_.layer().d)};
    Rect frame{center.x - size.width / 2, center.y - size.height / 2, size.width, size.height};
    // On whole points.
    frame.x -= frame.x - std::floor(frame.x);
    // floor also moves negative values downwards: 12.7 becomes 12 and -0.3 becomes -1.
    frame.y -= frame.y - std::floor(frame.y);
    informativeView_->setGeometry(widgetRectForViewRect(frame).toRect());
}

void QVImageView::setShadowDisabled(bool disabled) {
    if (disabled == shadowDisabled_) return;
    shadowDisabled_ = disabled;
    updateShadow();
}

void QVImageView::updateShadow() {
    // The offset turns with the orientation so the shadow falls to the screen's lower right.
    static const Point offsets[4] = {{1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
    // The added 4 keeps the index in range for negative angles: -90 gives -1, then 3, and so an
    // offset of (4, 4).
    const int o = (int(viewport_.rotationDegrees()) / 90 % 4 + 4) % 4;
    shadowRadius_ = 4;
    shadowOffset_ = {offsets[o].x * shadowRadius_, offsets[o].y * shadowRadius_};
    update();
}

void QVImageView::drawShadow(QPainter& p, const qvcanvas::LayerGeometry& layer) const {
    if (shadowDisabled_) return;
    QPainterPath outline;
    const Point corners[4] = {layer.toParent({0, 0}), layer.toParent({layer.bounds.width, 0}),
                              layer.toParent({layer.bounds.width, layer.bounds.height}),
                              layer.toParent({0, layer.bounds.height})};
    outline.moveTo(corners[0].x + shadowOffset_.x, corners[0].y + shadowOffset_.y);
    for (int i = 1; i < 4; ++i) outline.lineTo(corners[i].x + shadowOffset_.x, corners[i].y + shadowOffset_.y);
    outline.closeSubpath();
    // A soft edge of a few widening translucent strokes under an opaque core.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    // Widths run 8, 6, 4, 2, the widest first. The strokes overlap more towards the outline, so
    // the shadow darkens inwards without a blur.
    for (int i = 4; i >= 1; --i) {
        p.setPen(QPen(QColor(0, 0, 0, 40), 2.0 * i, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawPath(outline);
    }
    p.fillPath(outline, QColor(0, 0, 0, 160));
    p.restore();
}

// ---- drawing ----

void QVImageView::drawLayer(QPainter& p, const qvcanvas::LayerGeometry& layer, const QImage& picture, bool original) const {
    if (picture.isNull() || layer.bounds.width <= 0 || layer.bounds.height <= 0) return;
    // The smallest halved copy still at least as large as the layer on screen.
    const std::vector<QImage>& levels = original ? originalLevels_ : croppedLevels_;
    // hypot gives the length of the layer's x axis, so a turned layer is measured correctly. With
    // copies 4000, 2000 and 1000 wide, 1500 device pixels pick the 2000 copy and 800 pick the 1000
    // one.
    const double onScreenWidth = layer.bounds.width * std::hypot(layer.a, layer.b) * contentsScale();
    std::size_t level = 0;
    while (level + 1 < levels.size() && levels[level + 1].width() >= onScreenWidth) ++level;
    const QImage& img = levels.empty() ? picture : levels[level];
    // Image rows run downwards from the top of the layer; layer axes run upwards.
    const QTransform imageToLayer(layer.bounds.width / img.width(), 0, 0, -layer.bounds.height / img.height(), 0,
                                  layer.bounds.height);
    const Point origin = layer.toParent({0, 0});
    const QTransform layerToView(layer.a, layer.b, layer.c, layer.d, origin.x, origin.y);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // QTransform applies the left factor first: image to layer, layer to view, view to widget. The
    // first one maps image row 0 to the top of the layer at y = height.
    p.setTransform(imageToLayer * layerToView * viewToWidget());
    p.drawImage(QPointF(0, 0), img);
    p.restore();
}

void QVImageView::paintEvent(QPaintEvent* event) {
    // Under the OpenGL picture the window shows the surface's texture, never this view's
    // painting: what would be drawn there (at 100 % and beyond, the shadow of a layer larger than
    // the view, over all of it) is left out of every frame that brings a new picture.
    QRegion visible = event->region();
    if (previewInTree_ && previewLayer_->isVisible() && previewLayer_->usesOpenGL())
        visible -= previewLayer_->geometry();
    if (visible.isEmpty()) return;
    QPainter p(this);
    p.setClipRegion(visible);
    if (fullScreen_) p.fillRect(rect(), Qt::black);
    p.setTransform(viewToWidget());
    if (!originalHidden_ && !originalPicture_.isNull()) {
        drawShadow(p, original_);
        drawLayer(p, original_, originalPicture_, true);
    }
    if (!croppedHidden_ && !croppedPicture_.isNull()) {
        // A copy carrying the animated scale and position, so drawing in mid-animation leaves the
        // end values in viewport_ alone.
        qvcanvas::LayerGeometry shown = viewport_.layer();
        shown.a = shown.d = presentationScale();
        shown.position = presentationPosition();
        drawShadow(p, shown);
        drawLayer(p, shown, croppedPicture_, false);
    } else if (previewInTree_ && !shadowDisabled_) {
        // Here the preview replaces the cropped picture, so only its shadow is painted. An anchor
        // of (0, 0) makes the position the frame's corner rather than its centre.
        const Rect f = frameForOverlayerConsiderInsets(false);
        qvcanvas::LayerGeometry frame;
        frame.bounds = f.size();
        frame.anchor = {0, 0};
        frame.position = f.origin();
        drawShadow(p, frame);
    }
    // Painted last, over the pictures and in view coordinates; drawShadow and drawLayer restore
    // the painter for this.
    for (const QVCanvasOverlay* overlay : overlays_) overlay->paint(p, *this);
}

void QVImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const Rect old = lastBounds_;
    lastBounds_ = bounds();
    boundsDidChange(old);
    if (fullScreenSpinner_ && fullScreenSpinner_->isVisible()) showSpinner(true);
}

void QVImageView::repositionKeepingRelativePlace(Size oldSize, Size newSize) {
    if (oldSize.width <= 0 || oldSize.height <= 0) return;
    const Point p = viewport_.layer().position;
    // Keeps the same fraction of the view: a position of 400 in a width of 800 becomes 500 in a
    // width of 1000.
    const Point moved{p.x / oldSize.width * newSize.width, p.y / oldSize.height * newSize.height};
    viewport_.layer().position = validatedPositionForFrame(viewport_.layer().frame(), p, moved);
    setPosition(validatedPosition(), QVViewportMotion::Immediate, viewport_.layer().position);
}

void QVImageView::boundsDidChange(Rect oldBounds) {
    validateOriginalLayerPositioning();
    const Rect now = bounds();
    // Empty old bounds count as no change, which avoids scaling from a size of zero.
    const Rect old = oldBounds.isZero() ? now : oldBounds;
    const Rect frame = viewport_.layer().frame();
    // A view that had no room for a fit yet (a picture given before its window was laid out)
    // fits the picture to the first room it gets, rather than keeping the picture's tiny size.
    // Such a fit is larger than the room it was made for (the smallest zoom holds it).
    const Rect oldRoom = workingBoundsWithBounds(old);
    const bool hadNoRoom = frame.width > oldRoom.width || frame.height > oldRoom.height;
    if (shared_->fit) {
        if (old.contains(frame) || hadNoRoom) fitToContainerAnimated(false);
        else repositionKeepingRelativePlace(old.size(), now.size());
    } else {
        repositionKeepingRelativePlace(old.size(), now.size());
        const Rect f = viewport_.layer().frame();
        // A picture wholly inside the view before and after shows the same region, so the preview
        // only has to move with it. Otherwise the visible part has changed and a new render is
        // needed.
        if (now.contains(f) && old.contains(f)) layoutPreviewLayer();
        else regionDidChange();
    }
    if (shared_->tool == QVCanvasTool::Crop) performCropValidationsAndDisplay();
    QPointer<QVImageView> self(this);
    queue_->async([self] {
        if (self) self->updateShadow();
    });
    setPosition(validatedPosition(), QVViewportMotion::Immediate, viewport_.layer().position);
    if (previewInTree_) layoutPreviewLayer();
    layoutInformativeView();
}

void QVImageView::setFrameCenterRotation(double degrees) {
    if (degrees == viewport_.rotationDegrees()) return;
    const Rect old = bounds();
    viewport_.setRotationDegrees(degrees);
    // Recorded here so the next resizeEvent compares with the turned bounds, not those from before
    // the rotation.
    lastBounds_ = bounds();
    (void)old;
    updateShadow();
    if (shared_->fit) fitToContainerAnimated(false);
    else setPosition(validatedPosition(), QVViewportMotion::Immediate, viewport_.layer().position);
    if (shared_->tool == QVCanvasTool::Crop) {
        performCropValidationsAndDisplay();
        regionDidChange();
    }
    if (previewInTree_) layoutPreviewLayer();
    update();
}

void QVImageView::windowWillChangeState() {
    // The window is about to take another size: with the anchor on the visible centre, the
    // resize's keeping of the image's relative place keeps that centre where it is.
    if (shared_->fit || viewport_.layer().bounds.width == 0 || viewport_.layer().bounds.height == 0) return;
    setAnchorPointAdjustingPosition(viewport_.layer(), anchorPointForVisibleCenter());
}

void QVImageView::setTopBarHeight(double h) {
    if (h == viewport_.topBarHeight()) return;
    viewport_.setTopBarHeight(h);
    update();
}

void QVImageView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ScreenChangeInternal) {
        // The shared colour cube state is told first, then the layer, which makes its own cube
        // again at the next drawing. The new screen may also have another contents scale, so the
        // region is checked again.
        qvcanvas::screenProfileChanged();
        previewLayer_->screenProfileChanged();
        regionDidChange();
    }
}
