// oneTBB before Qt: Qt's "emit" keyword would otherwise rewrite a name in its headers.
#include "foundation/Parallel.h"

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

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kCursorDidChangeNotification = "QVCursorDidChangeNotification";

// Decided once per process from the machine's graphics devices.
bool& fittingCapFlag() {
    static bool enabled = qvcanvas::fittingCapForPciDevices("/sys/bus/pci/devices");
    return enabled;
}

// Eases in and out like the platform's default animation timing.
double eased(double t, bool linear) { return linear ? t : 0.5 - 0.5 * std::cos(kPi * t); }

}  // namespace

QVImageView::QVImageView(QWidget* parent, qv::MainQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &qv::MainQueue::shared()), schedule_(*queue_) {
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    previewLayer_ = new QVImageDisplayLayer(this);
    previewLayer_->hide();
    animationTimer_.setInterval(16);
    QObject::connect(&animationTimer_, &QTimer::timeout, this, [this] { animationTick(); });
    cursorObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), kCursorDidChangeNotification, nullptr,
                                         [this](const qv::Notification&) { invalidateCursorRects(); });
    popoverObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(),
                                          QVPopoverManager::PopoverIsPresentedDidChangeNotification, nullptr,
                                          [this](const qv::Notification&) { invalidateCursorRects(); });
    QVWindowNotifications::install(queue_);
    for (const char* name : {QVWindowWillEnterFullScreenNotification, QVWindowWillExitFullScreenNotification})
        windowObservers_.emplace_back(qv::NotificationCenter::defaultCenter(), name, nullptr,
                                      [this](const qv::Notification&) { windowWillChangeState(); });
    lastBounds_ = bounds();
    updateShadow();
}

QVImageView::~QVImageView() = default;

void QVImageView::setFittingSizeCapEnabled(bool enabled) { fittingCapFlag() = enabled; }
bool QVImageView::fittingSizeCapEnabled() { return fittingCapFlag(); }
Size QVImageView::fittingSizeForSize(Size size) const { return qvcanvas::fittingSizeForSize(size, fittingCapFlag()); }

double QVImageView::contentsScale() const {
    const double s = devicePixelRatioF();
    return s > 0 ? s : 1;
}

// ---- axes ----

Rect QVImageView::bounds() const {
    const Size s = qvcanvas::logicalSizeForWidget({double(width()), double(height())}, rotation());
    return {0, 0, s.width, s.height};
}

Rect QVImageView::workingBoundsWithBounds(Rect b) const {
    return qvcanvas::workingBoundsWithBounds(b, rotation(), topBarHeight_);
}

QTransform QVImageView::viewToWidget() const {
    return qvcanvas::logicalToWidget(bounds().size(), {double(width()), double(height())}, rotation());
}

QPointF QVImageView::widgetPointForViewPoint(Point p) const { return viewToWidget().map(QPointF(p.x, p.y)); }

Point QVImageView::viewPointForWidgetPoint(QPointF p) const {
    const QPointF q = viewToWidget().inverted().map(p);
    return {q.x(), q.y()};
}

QRectF QVImageView::widgetRectForViewRect(Rect r) const { return viewToWidget().mapRect(qvcanvas::toQt(r)); }

// ---- images ----

namespace {

// Half the size, each pixel the mean of a 2 x 2 block (rows in parallel).
QImage halfSize(const QImage& src) {
    const int w = src.width() / 2, h = src.height() / 2;
    QImage dst(w, h, QImage::Format_RGB32);
    if (dst.isNull()) return dst;
    qvcanvas::isolatedRows(std::size_t(h), [&](std::size_t y) {
        const auto* a = reinterpret_cast<const QRgb*>(src.constScanLine(int(2 * y)));
        const auto* b = reinterpret_cast<const QRgb*>(src.constScanLine(int(2 * y + 1)));
        auto* d = reinterpret_cast<QRgb*>(dst.scanLine(int(y)));
        for (int x = 0; x < w; ++x) {
            const QRgb p0 = a[2 * x], p1 = a[2 * x + 1], p2 = b[2 * x], p3 = b[2 * x + 1];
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
    QVImage::Ref tile;
    std::vector<std::function<void(const QImage&, const std::vector<QImage>&)>> waiting;
};
std::vector<std::shared_ptr<PictureJob>>& pictureJobs() {
    static std::vector<std::shared_ptr<PictureJob>> jobs;
    return jobs;
}

}  // namespace

void QVImageView::requestPicture(bool original, Rect rect, Size size) {
    (original ? originalPicture_ : croppedPicture_) = QImage();
    (original ? originalLevels_ : croppedLevels_).clear();
    const QVPreviewSchedule::Ticket ticket = schedule_.beginPicture(original);
    if (!delegate_) return;
    QPointer<QVImageView> self(this);
    delegate_->imageViewRequestTileForRect(this, rect, size, original, [self, original, ticket](QVImage::Ref tile) {
        if (self && self->schedule_.isWanted(ticket)) self->receivePictureTile(original, tile, ticket);
    });
}

void QVImageView::receivePictureTile(bool original, const QVImage::Ref& tile, const QVPreviewSchedule::Ticket& ticket) {
    QImage& target = original ? originalPicture_ : croppedPicture_;
    if (!tile || !tile->data() || std::size_t(tile->imageWidth()) * tile->imageHeight() <= kPicturePixelsMadeAtOnce) {
        setPicture(target, tile);
        update();
        return;
    }
    QPointer<QVImageView> self(this);
    auto deliver = [self, original, ticket](const QImage& picture, const std::vector<QImage>& levels) {
        if (!self || !self->schedule_.isWanted(ticket)) return;
        (original ? self->originalPicture_ : self->croppedPicture_) = picture;
        (original ? self->originalLevels_ : self->croppedLevels_) = levels;
        self->update();
    };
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
    qv::MainQueue* queue = queue_;
    qv::globalQueue(qv::QueuePriority::Default).async([job, queue] {
        auto picture = std::make_shared<QImage>(QVDisplayPicture(*job->tile));
        auto levels = std::make_shared<std::vector<QImage>>(levelsOf(*picture));
        queue->async([job, picture, levels] {
            auto& jobs = pictureJobs();
            jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
            for (const auto& deliver : job->waiting) deliver(*picture, *levels);
        });
    });
}

void QVImageView::setPicture(QImage& target, const QVImage::Ref& tile) {
    target = QImage();
    std::vector<QImage>& levels = &target == &croppedPicture_ ? croppedLevels_ : originalLevels_;
    levels.clear();
    if (!tile || !tile->data() || tile->imageWidth() == 0 || tile->imageHeight() == 0) return;
    target = QVDisplayPicture(*tile);
    levels = levelsOf(target);
}

void QVImageView::configureForImage(const QVImage::Ref& image, const QVCropDescription::Ref& crop, bool) {
    if (!image) return;
    if (crop) setCropDescription(crop);
    previousRegion_ = previousOverlayerFrame_ = Rect{};
    previousScale_ = 0;
    previewImage_.reset();
    croppedPicture_ = QImage();
    croppedLevels_.clear();
    const Size size{double(image->imageWidth()), double(image->imageHeight())};
    minScale_ = qvcanvas::minScaleForImageSize(size);
    animation_ = {};
    cropped_.a = cropped_.d = 1;
    cropped_.b = cropped_.c = 0;
    cropped_.bounds = size;
    cropped_.position = workingBounds().center();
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

void QVImageView::setPreviewImage(const QVImage::Ref& image) {
    if (!image || (dragging_ && mode_ != kModeBrush)) {
        hidePreviewLayer();
        return;
    }
    previewImage_ = image;
    if (mode_ != kModeHand) showPreviewLayer();
    if (previewShownHandler_) previewShownHandler_();
}

void QVImageView::showPreviewLayer() {
    if (mode_ == kModeCrop || !previewImage_) {
        hidePreviewLayer();
        return;
    }
    if (fullScreen_) showSpinner(false);
    layoutPreviewLayer();
    setPreviewLayerImage(previewImage_);
    if (!previewInTree_) {
        previewInTree_ = true;
        previewLayer_->show();
        previewLayer_->raise();
        if (informativeView_) informativeView_->raise();
        if (fullScreenSpinner_ && fullScreenSpinner_->isVisible()) fullScreenSpinner_->raise();
    }
    validateCroppedImageLayer();
}

void QVImageView::hidePreviewLayer() {
    if (previewInTree_) {
        previewLayer_->setImage(nullptr);
        previewLayer_->hide();
        previewInTree_ = false;
    }
    if (fullScreen_) showSpinner(true);
    validateCroppedImageLayer();
}

void QVImageView::validateCroppedImageLayer() {
    const bool hidden = previewInTree_ || mode_ == kModeCrop;
    if (hidden != croppedHidden_) {
        croppedHidden_ = hidden;
        update();
    }
}

void QVImageView::setPreviewLayerImage(const QVImage::Ref& image) {
    previewLayer_->setScaleToFill(contentsScale() * currentScale() > 1);
    previewLayer_->setContentRotation(rotation());
    previewLayer_->setImage(image);
}

void QVImageView::layoutPreviewLayer() {
    const QRect r = widgetRectForViewRect(frameForOverlayerConsiderInsets(false)).toAlignedRect();
    previewLayer_->setContentRotation(rotation());
    // Each new picture comes through here: the view's painting (the shadow around the layer)
    // only changes when the layer moves or resizes.
    if (r == previewLayer_->geometry()) return;
    previewLayer_->setGeometry(r);
    update();
}

void QVImageView::setCompareVisible(bool visible) {
    if (visible) {
        showPreviewLayer();
        if (delegate_) setPreviewLayerImage(delegate_->originalPreviewImageForImageView(this));
    } else if (!previewImage_) {
        hidePreviewLayer();
    } else {
        showPreviewLayer();
        setPreviewImage(previewImage_);
    }
}

// ---- preview requests ----

qvcanvas::WholePixelRender QVImageView::renderArea() const {
    const double cs = contentsScale();
    const Rect region = visibleRegion();
    const Size visible = visibleSize();
    const double s = currentScale() * cs;
    // Above 100 % the cut holds the region's own pixels, which the view scales to its frame.
    if (s > 1) return {region, {visible.width * cs, visible.height * cs}};
    // At or below it the picture is drawn pixel for pixel: the region at exactly the view's
    // scale, as the export would be brought to it. The frame the view draws it in is rounded
    // out to whole points, up to a pixel beyond what the image covers; a picture sized by that
    // frame repeated the crop's edge there, and took a scale a little above the view's when
    // both sides were rounded out.
    return qvcanvas::wholePixelRender(region, s);
}


void QVImageView::requestPreview() {
    previousScale_ = 0;
    previousRegion_ = previousOverlayerFrame_ = Rect{};
    regionDidChange();
}

void QVImageView::regionDidChange() {
    const Rect region = visibleRegion();
    const Rect frame = frameForOverlayerConsiderInsets(false);
    const double scale = currentScale() * contentsScale();
    if (forceSchedulePreviewRequest_) {
        forceSchedulePreviewRequest_ = false;
    } else if (region == previousRegion_ && frame == previousOverlayerFrame_ && scale == previousScale_) {
        showPreviewLayer();
        return;
    }
    if (mode_ == kModeCrop) return;
    if (syncView_ && sendingSyncEvents_ && syncView_->isInViewHierarchy()) syncView_->regionDidChange();
    schedule_.cancel();
    previewImage_.reset();
    hidePreviewLayer();
    if (delegate_) delegate_->imageViewDidUpdateRegion(this, region, scale);
    previousRegion_ = region;
    previousOverlayerFrame_ = frame;
    previousScale_ = scale;
    // The request waits for the region to be still.
    schedule_.armRequest(kPreviewRequestDelay, [this] { schedulePreviewRequest(); });
}

void QVImageView::askForPendingPreviewNow() { schedule_.fireArmedRequestNow(); }

void QVImageView::schedulePreviewRequest() {
    if (!delegate_ || !delegate_->canSchedulePreviewRequestForImageView(this)) return;
    const QVPreviewSchedule::Ticket ticket = schedule_.beginRegionRender();
    QPointer<QVImageView> self(this);
    delegate_->imageViewGenerateNewPreview(this, [self, ticket](QVImage::Ref image) {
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

double QVImageView::presentationScale() const {
    if (!animation_.active) return cropped_.a;
    const double t = std::clamp((queue_->now() - animation_.start) / kAnimationDuration, 0.0, 1.0);
    return animation_.fromA + (cropped_.a - animation_.fromA) * eased(t, animation_.linear);
}

Point QVImageView::presentationPosition() const {
    if (!animation_.active || !animation_.position) return cropped_.position;
    const double t = std::clamp((queue_->now() - animation_.start) / kAnimationDuration, 0.0, 1.0);
    const double e = eased(t, animation_.linear);
    return {animation_.fromPosition.x + (cropped_.position.x - animation_.fromPosition.x) * e,
            animation_.fromPosition.y + (cropped_.position.y - animation_.fromPosition.y) * e};
}

void QVImageView::animationTick() {
    if (!animation_.active || queue_->now() - animation_.start >= kAnimationDuration) {
        animation_.active = false;
        animationTimer_.stop();
    }
    update();
}

void QVImageView::setTransform(double deviceScale, int animation, double startScale) {
    if (syncView_ && sendingSyncEvents_ && syncView_->isInViewHierarchy())
        syncView_->setTransform(deviceScale, animation, startScale);
    const double cs = contentsScale();
    const double from = presentationScale();
    cropped_.a = cropped_.d = deviceScale / cs;
    cropped_.b = cropped_.c = 0;
    regionDidChange();
    if (animation != 0) {
        animation_.active = true;
        animation_.start = queue_->now();
        animation_.linear = animation == 1;
        animation_.fromA = startScale / cs;
        animation_.fromPosition = cropped_.position;
        animation_.position = false;
        (void)from;
        animationTimer_.start();
    }
    updateShadow();
    invalidateCursorRects();
    update();
}

void QVImageView::setPosition(Point p, int animation, Point start) {
    if (syncView_ && sendingSyncEvents_ && syncView_->isInViewHierarchy()) syncView_->setPosition(p, animation, start);
    if (cropped_.position == p) return;
    cropped_.position = p;
    regionDidChange();
    if (animation != 0) {
        if (!animation_.active) {
            animation_.fromA = cropped_.a;
            animation_.start = queue_->now();
        }
        animation_.active = true;
        animation_.linear = animation == 1;
        animation_.position = true;
        animation_.fromPosition = start;
        animationTimer_.start();
    }
    invalidateCursorRects();
    update();
}

void QVImageView::setAnchorPointAdjustingPosition(qvcanvas::LayerGeometry& layer, Point anchor) {
    const Point p = qvcanvas::positionForAnchorChange(layer, anchor);
    if (&layer == &cropped_ && animation_.active && animation_.position) {
        animation_.fromPosition.x += p.x - layer.position.x;
        animation_.fromPosition.y += p.y - layer.position.y;
    }
    layer.position = p;
    layer.anchor = anchor;
}

Point QVImageView::anchorPointForVisibleCenter() const {
    return qvcanvas::anchorPointForVisibleCenter(workingBounds(), cropped_.frame());
}

void QVImageView::updateAnchorPointForZoomingShouldBeInCenter(bool center) {
    Point anchor;
    bool fromPointer = false;
    if (!center) {
        const Point mouse = viewPointForWidgetPoint(mapFromGlobal(QCursor::pos()));
        const Point pointer = lastPointer_ ? viewPointForWidgetPoint(*lastPointer_) : mouse;
        if (cropped_.frame().contains(pointer) && workingBounds().contains(pointer) && cropped_.bounds.width > 0 &&
            cropped_.bounds.height > 0) {
            const Point q = cropped_.fromParent(pointer);
            anchor = {q.x / cropped_.bounds.width, q.y / cropped_.bounds.height};
            fromPointer = true;
        }
    }
    if (!fromPointer) anchor = anchorPointForVisibleCenter();
    if (!cropped_.bounds.isZero() && !(anchor == cropped_.anchor)) setAnchorPointAdjustingPosition(cropped_, anchor);
    sendSyncEvent();
}

Point QVImageView::validatedPosition() const {
    return qvcanvas::validatedPosition(workingBounds(), cropped_.frame(), cropped_.position, rotation(), topBarHeight_);
}

Point QVImageView::validatedPositionForFrame(Rect frame, Point oldPosition, Point newPosition) const {
    return qvcanvas::validatedPositionForFrame(workingBounds(), frame, oldPosition, newPosition, rotation(), topBarHeight_);
}

bool QVImageView::canMoveImage() const { return qvcanvas::canMoveImage(workingBounds(), cropped_.frame()); }

// ---- zoom ----

void QVImageView::scaleBy(double factor, bool animated, bool anchorPointInCenter) {
    const double cs = contentsScale();
    updateAnchorPointForZoomingShouldBeInCenter(anchorPointInCenter);
    const double current = cropped_.a * cs;
    const double target = qvcanvas::clampedZoomScale(current * factor, minScale_);
    if (target == current) return;
    isFit_ = false;
    if (syncView_ && sendingSyncEvents_) syncView_->isFit_ = false;
    const int animation = animated ? 2 : 0;
    setTransform(target, animation, presentationScale() * cs);
    setPosition(validatedPosition(), animation, presentationPosition());
}

void QVImageView::zoomIn() {
    becomeSendingSyncView();
    scaleBy(1 / 0.7, true, true);
}

void QVImageView::zoomOut() {
    becomeSendingSyncView();
    scaleBy(0.7, true, true);
}

void QVImageView::actualSize() {
    becomeSendingSyncView();
    updateAnchorPointForZoomingShouldBeInCenter(true);
    isFit_ = false;
    if (syncView_ && sendingSyncEvents_) syncView_->isFit_ = false;
    setTransform(1, 2, presentationScale() * contentsScale());
    setPosition(validatedPosition(), 2, presentationPosition());
}

void QVImageView::fitToScreenAnimated(bool animated) {
    if (isFit_) return;
    becomeSendingSyncView();
    fitToContainerAnimated(animated);
}

void QVImageView::fitToContainerAnimated(bool animated) {
    isFit_ = true;
    if (cropped_.bounds.width == 0 || cropped_.bounds.height == 0) return;
    setAnchorPointAdjustingPosition(cropped_, {0.5, 0.5});
    sendSyncEvent();
    const Rect w = workingBounds();
    const double s = qvcanvas::fitScale(w, cropped_.bounds, contentsScale());
    const int animation = animated ? 1 : 0;
    setTransform(s, animation, cropped_.a * contentsScale());
    setPosition(w.center(), animation, cropped_.position);
}

void QVImageView::setScale(double s) { setScaleAnimated(s, false); }

void QVImageView::setScaleAnimated(double s, bool animated) {
    becomeSendingSyncView();
    isFit_ = false;
    updateAnchorPointForZoomingShouldBeInCenter(true);
    const int animation = animated ? 1 : 0;
    setTransform(s, animation, presentationScale() * contentsScale());
    setPosition(validatedPosition(), animation, presentationPosition());
    sendSyncEvent();
}

Rect QVImageView::visibleRegion() const {
    return qvcanvas::visibleRegion(bounds(), cropped_.frame(), cropped_.bounds, cropped_.a, cropped_.d);
}

Rect QVImageView::frameForOverlayerConsiderInsets(bool insets) const {
    return qvcanvas::frameForOverlayer(insets ? workingLayerBounds() : bounds(), cropped_.frame());
}

void QVImageView::moveRegionBy(Point offset) {
    becomeSendingSyncView();
    const Point p = cropped_.position;
    const Point target{p.x + offset.x * cropped_.a, p.y + offset.y * cropped_.a};
    if (target == p) return;
    cropped_.position = validatedPositionForFrame(cropped_.frame(), p, target);
    const Point v = validatedPosition();
    if (!(v == target)) setPosition(v, 0, v);
    regionDidChange();
    sendSyncEvent();
    update();
}

// ---- twin ----

void QVImageView::setSyncView(QVImageView* view) {
    syncView_ = view;
    if (view && view->syncView_ != this) view->setSyncView(this);
}

void QVImageView::becomeSendingSyncView() {
    sendingSyncEvents_ = true;
    if (syncView_) syncView_->sendingSyncEvents_ = false;
}

void QVImageView::sendSyncEvent() {
    if (sendingSyncEvents_ && syncView_ && syncView_->isInViewHierarchy()) syncView_->synchronizeWithImageView(this);
}

void QVImageView::synchronizeWithImageView(QVImageView* other) {
    if (!other) return;
    cropped_.a = other->cropped_.a;
    cropped_.b = other->cropped_.b;
    cropped_.c = other->cropped_.c;
    cropped_.d = other->cropped_.d;
    cropped_.anchor = other->cropped_.anchor;
    cropped_.position = other->cropped_.position;
    isFit_ = other->isFit_;
    animation_ = other->animation_;
    if (animation_.active) animationTimer_.start();
    if (previewInTree_) layoutPreviewLayer();
    update();
}

bool QVImageView::isInViewHierarchy() const {
    if (isWindow()) return isVisible();
    return parentWidget() && isVisibleTo(window());
}

// ---- overlays and shadows ----

void QVImageView::setInformativeOverlayView(QVInformativeView* view) {
    if (informativeView_ && informativeView_ != view) {
        informativeView_->hide();
        informativeView_->deleteLater();
    }
    informativeView_ = view;
    if (!view) return;
    view->setParent(this);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutInformativeView();
    view->show();
    view->raise();
    view->update();
}

void QVImageView::layoutInformativeView() {
    if (!informativeView_) return;
    const qvcanvas::OverlayPlacement place = qvcanvas::informativeOverlayPlacement(
        cropped_.bounds, informativeView_->relativeSize(), informativeView_->relativePosition());
    const Point center = cropped_.toParent(place.center);
    const Size size{place.size.width * std::abs(cropped_.a), place.size.height * std::abs(cropped_.d)};
    Rect frame{center.x - size.width / 2, center.y - size.height / 2, size.width, size.height};
    // On whole points.
    frame.x -= frame.x - std::floor(frame.x);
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
    const int o = (int(rotationDegrees_) / 90 % 4 + 4) % 4;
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
        qvcanvas::LayerGeometry shown = cropped_;
        shown.a = shown.d = presentationScale();
        shown.position = presentationPosition();
        drawShadow(p, shown);
        drawLayer(p, shown, croppedPicture_, false);
    } else if (previewInTree_ && !shadowDisabled_) {
        const Rect f = frameForOverlayerConsiderInsets(false);
        qvcanvas::LayerGeometry frame;
        frame.bounds = f.size();
        frame.anchor = {0, 0};
        frame.position = f.origin();
        drawShadow(p, frame);
    }
    if (cropLayerInTree_) drawGrid(p);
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
    const Point p = cropped_.position;
    const Point moved{p.x / oldSize.width * newSize.width, p.y / oldSize.height * newSize.height};
    cropped_.position = validatedPositionForFrame(cropped_.frame(), p, moved);
    setPosition(validatedPosition(), 0, cropped_.position);
}

void QVImageView::boundsDidChange(Rect oldBounds) {
    validateOriginalLayerPositioning();
    const Rect now = bounds();
    const Rect old = oldBounds.isZero() ? now : oldBounds;
    const Rect frame = cropped_.frame();
    // A view that had no room for a fit yet (a picture given before its window was laid out)
    // fits the picture to the first room it gets, rather than keeping the picture's tiny size.
    // Such a fit is larger than the room it was made for (the smallest zoom holds it).
    const Rect oldRoom = workingBoundsWithBounds(old);
    const bool hadNoRoom = frame.width > oldRoom.width || frame.height > oldRoom.height;
    if (isFit_) {
        if (old.contains(frame) || hadNoRoom) fitToContainerAnimated(false);
        else repositionKeepingRelativePlace(old.size(), now.size());
    } else {
        repositionKeepingRelativePlace(old.size(), now.size());
        const Rect f = cropped_.frame();
        if (now.contains(f) && old.contains(f)) layoutPreviewLayer();
        else regionDidChange();
    }
    if (mode_ == kModeCrop) performCropValidationsAndDisplay();
    QPointer<QVImageView> self(this);
    queue_->async([self] {
        if (self) self->updateShadow();
    });
    setPosition(validatedPosition(), 0, cropped_.position);
    if (previewInTree_) layoutPreviewLayer();
    layoutInformativeView();
}

void QVImageView::setFrameCenterRotation(double degrees) {
    if (degrees == rotationDegrees_) return;
    const Rect old = bounds();
    rotationDegrees_ = degrees;
    lastBounds_ = bounds();
    (void)old;
    updateShadow();
    if (isFit_) fitToContainerAnimated(false);
    else setPosition(validatedPosition(), 0, cropped_.position);
    if (mode_ == kModeCrop) {
        performCropValidationsAndDisplay();
        regionDidChange();
    }
    if (previewInTree_) layoutPreviewLayer();
    update();
}

void QVImageView::windowWillChangeState() {
    // The window is about to take another size: with the anchor on the visible centre, the
    // resize's keeping of the image's relative place keeps that centre where it is.
    if (isFit_ || cropped_.bounds.width == 0 || cropped_.bounds.height == 0) return;
    setAnchorPointAdjustingPosition(cropped_, anchorPointForVisibleCenter());
}

void QVImageView::setTopBarHeight(double h) {
    if (h == topBarHeight_) return;
    topBarHeight_ = h;
    update();
}

void QVImageView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ScreenChangeInternal) {
        qvcanvas::screenProfileChanged();
        previewLayer_->screenProfileChanged();
        regionDidChange();
    }
}
