/*
 * Shows one image in a main and a compare view and keeps both fed with pictures from a layer
 * controller. Notices from that controller set up a new image, start state renders and update the
 * navigator; a region change in the main view starts a region render, during which state pictures
 * are held back. The uncoloured before picture is cut separately, kept in lastBefore_ with its
 * region and size, and handed to the compare view when both match. Work sent to other queues
 * carries a lifetime watch that is tested before members are touched again. The widgets are built
 * on demand, so entry points call view() or mainImageView() before using them.
 */
#include "ui/canvas/QVPreviewController.h"

#include <numbers>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <atomic>
#include <utility>
#include <cmath>
#include <cstdio>

#include "foundation/Dispatch.h"
#include "foundation/Localization.h"
#include "foundation/UserDefaults.h"
#include "image/Orientation.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/canvas/QVCanvasTransforms.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVInformativeView.h"
#include "ui/canvas/QVSplitCompareView.h"
#include "ui/canvas/QVWindowNotifications.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSlider.h"

// Holds the navigator's origin as text such as {0.75, 0.05}: fractions of the root view's width
// and height with y measured upwards, so the place still makes sense in a window of another size.
const char* const QVZoomPreviewPositionKey = "QVZoomPreviewPositionKey";

using qvcanvas::Point;
using qvcanvas::Rect;
using qvcanvas::Size;

namespace {

// makeLabel builds the badges at this size and layoutViews gives it to the layout and subtracts
// its height when flipping, so the one constant keeps drawing and placing in agreement.
constexpr Size kLabelSize{80, 20};

// The image view fills its container.
class ImageViewContainer : public QWidget {
public:
    using QWidget::QWidget;
    // Null until loadView has made the image view as a child of this container, so a resize that
    // comes earlier finds nothing to lay out. The Qt parent owns it, not this pointer.
    QVImageView* imageView = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (imageView) imageView->setGeometry(rect());
    }
};

// The 4-point divider of the split layouts: orange with a black border.
class SeparatorView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgbF(0.9739, 0.3586, 0.0382, 1.0));
        p.setPen(QPen(Qt::black, 1));
        // The half-pixel inset centres the one-pixel pen on whole pixels. In a divider 4 wide the
        // rectangle runs from 0.5 to 3.5, so the strokes cover columns 0 and 3 and leave two
        // orange columns between them.
        p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }
};

// Prefers the picture held by the image library and otherwise draws a strip 1 pixel wide and 8
// high that fades from translucent black to nothing. The drawn strip is registered under the same
// name, so that later calls can find it there.
QPixmap shadowBarTop() {
    QPixmap image = QVImageLibrary::imageNamed(QStringLiteral("shadow_bar_top"));
    if (!image.isNull()) return image;
    image = QPixmap(1, 8);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 8);
    g.setColorAt(0, QColor(0, 0, 0, 110));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), g);
    // Painting ends before the pixmap is registered and returned, because a pixmap with an active
    // painter cannot simply be shared by copying it.
    p.end();
    QVImageLibrary::registerImage(QStringLiteral("shadow_bar_top"), image);
    return image;
}

// Returns a hidden badge owned by its parent; layoutViews shows and places it. Mouse events pass
// through, so the picture beneath can still be dragged at that spot.
QVBackgroundView* makeLabel(QWidget* parent, const char* text) {
    auto* badge = new QVBackgroundView(parent);
    badge->resize(int(kLabelSize.width), int(kLabelSize.height));
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = new QLabel(QString::fromStdString(qv::localizedString(text)), badge);
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(16);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    label->adjustSize();
    // Needs the adjusted label size from the line before. A label of 47 by 19 in the 80 by 20
    // badge goes to 16, 0: half of 33 and half of 1, both rounded down to whole pixels.
    label->move(int(std::floor((kLabelSize.width - label->width()) / 2)), int(std::floor((kLabelSize.height - label->height()) / 2)));
    auto* shadow = new QGraphicsDropShadowEffect(badge);
    shadow->setOffset(1, 1);  // (1, -1) with y upwards
    // No blur: the shadow is a sharp black copy one pixel away, which keeps white text readable on
    // a light picture.
    shadow->setBlurRadius(0);
    shadow->setColor(Qt::black);
    badge->setGraphicsEffect(shadow);
    badge->hide();
    return badge;
}

// A region render whose callback the layer controller drops (a third request arrived while two
// waited) would otherwise leave the state renders discarded for good.
struct RegionTicket {
    std::function<void()> finished;
    // Set when the render's callback runs. It keeps the destructor from reporting the same render
    // a second time.
    bool called = false;
    // The callback holds the ticket by shared pointer, so a callback destroyed without being
    // called releases the last reference and ends up here. That makes the end of a region render
    // get reported on either path.
    ~RegionTicket() {
        if (!called && finished) finished();
    }
};

}  // namespace

// Null arguments select the shared main queue and the standard defaults. No widget is made here;
// the first call of view() does that, which is why the handlers registered below test root_ or run
// after it is built.
QVPreviewController::QVPreviewController(qv::MainQueue* queue, qv::UserDefaults* defaults, QObject* parent)
    : QObject(parent),
      queue_(queue ? queue : &qv::MainQueue::shared()),
      defaults_(defaults ? defaults : &qv::UserDefaults::standard()) {
    sliderObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVSliderDidChangeStateNotification, nullptr,
                                         [this](const qv::Notification& n) { sliderDidChangeValue(n); });
    QVWindowNotifications::install(queue_, this);
    for (const char* name : {QVWindowWillStartLiveResizeNotification, QVWindowWillExitFullScreenNotification,
                             QVWindowWillEnterFullScreenNotification})
        windowObservers_.emplace_back(qv::NotificationCenter::defaultCenter(), name, nullptr,
                                      [this](const qv::Notification&) { prepareForWindowModification(); });
}

QVPreviewController::~QVPreviewController() {
    // Ended before anything is torn down, so that blocks still waiting on a queue see a dead watch
    // and leave the members alone.
    lifetime_.end();
    controllerObservers_.clear();
    // Cleared only while it is still this object: a delegate set by someone else in the meantime
    // stays in place.
    if (mainImageView_ && mainImageView_->delegate() == this) mainImageView_->setDelegate(nullptr);
    if (compareImageView_ && compareImageView_->delegate() == this) compareImageView_->setDelegate(nullptr);
    // Both go before the root view. Deleting a QWidget deletes its children, and the navigator's
    // panel is one of them once it has been shown.
    gradientControl_.reset();
    zoomViewController_.reset();
    if (root_) delete root_.data();
}

// Builds the widget tree on the first call. The root is created without a parent and the
// destructor here deletes it.
QWidget* QVPreviewController::view() {
    if (!root_) loadView();
    return root_;
}

QVImageView* QVPreviewController::mainImageView() {
    view();
    return mainImageView_;
}

// Does not build the view: as long as there is no main image view the answer is false.
bool QVPreviewController::discardStatePreview() const {
    return mainImageView_ && mainImageView_->previewSchedule().holdsBackStateRenders();
}

QVImageView* QVPreviewController::compareImageView() {
    view();
    return compareImageView_;
}

// ---- building the view ----

void QVPreviewController::loadView() {
    grayscalePreviewImage_ = true;
    root_ = new QWidget;
    root_->resize(100, 100);
    // Resizes of the root reach rootFrameDidChange through this filter, since the root is a plain
    // QWidget with no resize handler of its own.
    root_->installEventFilter(this);
    // The compare layout last used. It starts as the curtain and is replaced in
    // performTransitionToMode when another compare layout is left.
    lastCompareMode_ = QVCompareLayout::Curtain;
    mode_ = QVCompareLayout::Single;
    auto makeImageView = [this](QWidget*& container, QVImageView*& imageView) {
        auto* c = new ImageViewContainer(root_);
        c->setGeometry(root_->rect());
        imageView = new QVImageView(c, queue_);
        // Set by hand, because the container does not know its image view yet; from the assignment
        // below on, its resizeEvent keeps the two the same size.
        imageView->setGeometry(c->rect());
        imageView->setDelegate(this);
        c->imageView = imageView;
        container = c;
    };
    makeImageView(mainContainer_, mainImageView_);
    makeImageView(compareContainer_, compareImageView_);

    topShadowView_ = new QVBackgroundView(root_);
    topShadowView_->setBackgroundImage(shadowBarTop());
    topShadowView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    topShadowView_->setGeometry(0, 0, root_->width(), shadowBarTop().height());

    mainImageView_->setSyncView(compareImageView_);

    separator_ = new SeparatorView(root_);
    separator_->hide();
    beforeLabel_ = makeLabel(root_, "Before");
    afterLabel_ = makeLabel(root_, "After");

    splitCompareView_ = new QVSplitCompareView(root_, queue_);
    splitCompareView_->setGeometry(root_->rect());
    // The curtain and the navigator's dragging area start 10 points higher than the image view's
    // own inset: an inset of 40 there gives 30 here.
    const double top = mainImageView_->edgeInsets().top - 10;
    splitCompareView_->setEdgeInsets({top, 0, 0, 0});
    zoomViewController()->setDraggingAreaEdgeInsets({top, 0, 0, 0});
    // Both image views are told, as either may lie under the pointer while the divider is dragged.
    // The call with false at the end of the drag hands the cursor back to them.
    splitCompareView_->setDraggingCallback([this](bool dragging) {
        mainImageView_->setIgnoresInvalidateCursor(dragging);
        compareImageView_->setIgnoresInvalidateCursor(dragging);
    });
    splitCompareView_->hide();

    // Runs once every widget exists, since these steps touch the divider, labels and curtain
    // without testing them. Parents are settled first, then geometry, then stacking.
    validateViews();
    layoutViews();
    fixZPosition();
}

void QVPreviewController::fixZPosition() {
    if (!root_) return;
    // Back to front: the pictures, the curtain, the divider and its labels, the gradient control,
    // the navigator, and the top shadow always in front.
    QWidget* order[] = {mainContainer_,
                        compareContainer_,
                        splitCompareView_,
                        separator_,
                        beforeLabel_,
                        afterLabel_,
                        gradientControl_ ? gradientControl_->widget() : nullptr,
                        zoomViewController_ && zoomViewController_->isViewLoaded() ? zoomViewController_->view() : nullptr,
                        topShadowView_};
    // Each raise puts a widget above its siblings, so going from back to front leaves the last one
    // on top. Widgets not made yet are null, and those that now sit under another parent, such as
    // a container given to the curtain, are skipped.
    for (QWidget* w : order)
        if (w && w->parentWidget() == root_) w->raise();
}

// ---- layer controller ----

void QVPreviewController::setLayerController(QVLayerController::Ref controller) {
    // The lines below use the image views directly, so the widgets have to exist first.
    view();
    if (controller == layerController_) return;
    mainImageView_->configureForOriginalImage(nullptr);
    // These observers were registered with the old controller's address as sender. They go before
    // that controller may be released, so that none of its notices reaches the handlers after the
    // switch.
    controllerObservers_.clear();
    layerController_ = std::move(controller);
    // What was remembered about the old controller's picture is forgotten here: the region sent,
    // the before cut, the first-render flags, the source size and the crop.
    processRect_ = {};
    lastBefore_ = {};
    hasImage_ = false;
    firstPictureOfImage_ = false;
    firstRegionRenderNotBegun_.reset();
    sourceSize_ = {};
    crop_.reset();
    if (layerController_) {
        auto& center = qv::NotificationCenter::defaultCenter();
        const void* object = layerController_.get();
        controllerObservers_.emplace_back(center, QVLayerControllerNewImageIsSetNotification, object,
                                          [this](const qv::Notification&) { newImage(); });
        controllerObservers_.emplace_back(center, QVLayerControllerNewCroppedImageIsSetNotification, object,
                                          [this](const qv::Notification&) { newCroppedImage(); });
        controllerObservers_.emplace_back(center, QVLayerControllerDidChangeStateNotification, object,
                                          [this](const qv::Notification&) { stateChanged(); });
        controllerObservers_.emplace_back(center, QVLayerControllerDidChangeOrientationNotification, object,
                                          [this](const qv::Notification&) { orientationChanged(); });
        controllerObservers_.emplace_back(center, QVLayerControllerDidGenerateImagesNotification, object,
                                          [this](const qv::Notification& n) { thumbChanged(n); });
        // Registered without a sender, but kept among the controller's observers, so the curtain
        // follows these window changes only while a layer controller is set.
        for (const char* name : {QVWindowDidEnterFullScreenNotification, QVWindowDidExitFullScreenNotification})
            controllerObservers_.emplace_back(center, name, nullptr,
                                              [this](const qv::Notification&) { windowDidChangeState(); });
    }
    zoomViewController()->clear();
    hasImage_ = layerController_ && layerController_->image();
    // A controller that arrives with an image sent its notices before anyone here listened, so the
    // handlers are run by hand. newImage goes first because it sets firstPictureOfImage_, which
    // newCroppedImage reads.
    if (hasImage_) {
        newImage();
        newCroppedImage();
    }
    mainImageView_->setVisible(hasImage_);
    compareImageView_->setVisible(hasImage_);
}

// Handles the uncropped image and marks that a first picture is due. The render itself is left to
// newCroppedImage, which knows the source, the crop and the fitted region.
void QVPreviewController::newImage() {
    if (!layerController_) return;
    const QVImage::Ref image = layerController_->image();
    hasImage_ = image != nullptr;
    processRect_ = {};
    mainImageView_->configureForOriginalImage(image);
    // The delayed block captures guarded pointers and not this object, so it does nothing if
    // either view is deleted within the tenth of a second.
    QPointer<QVImageView> main(mainImageView_), compare(compareImageView_);
    queue_->asyncAfter(0.1, [main, compare] {
        if (main && compare) compare->synchronizeWithImageView(main);
    });
    mainImageView_->setVisible(hasImage_);
    compareImageView_->setVisible(hasImage_);
    splitCompareView_->setSplitFactor(0.5);
    // The cropped image follows at once and fits the view: a render now would be for the region
    // before the fit, and its cut would be made again for the fitted one.
    firstPictureOfImage_ = true;
    // Brings rotation, layout and the compare view into line with the new image even if its
    // orientation equals that of the one before.
    orientationChanged();
}

void QVPreviewController::newCroppedImage() {
    if (!layerController_) return;
    const QVImage::Ref source = layerController_->sourceImage();
    crop_ = layerController_->cropDescription();
    // A zero size stands for having no source; thumbChanged and toggleZoomPreviewEnabled test it
    // before they give the navigator a picture.
    sourceSize_ = source ? Size{double(source->imageWidth()), double(source->imageHeight())} : Size{};
    processRect_ = {};
    lastBefore_ = {};  // a cut of the source before, whatever region it was for
    // Both views are configured for the same source in turn and may ask for the same tile. With
    // the cache on, the second request is answered with the tile made for the first.
    tileCacheEnabled_ = true;
    mainImageView_->configureForImage(source, crop_, true);
    mainImageView_->setSyncView(compareImageView_);
    compareImageView_->configureForImage(source, crop_, false);
    // Switching the cache off only stops it being filled, as lookups do not test the flag. It is
    // emptied too, or a tile of this source could answer a request with the same rectangle after
    // the source has changed.
    tileCacheEnabled_ = false;
    tileCache_ = {};
    // A new image has no picture to keep on screen while its region settles: the fitted region is
    // asked for on the next turn, once the turn that installed the image (and chose its layer) is
    // over. Later region changes still wait for the region to be still.
    if (firstPictureOfImage_) {
        QPointer<QVImageView> main(mainImageView_);
        const qv::Lifetime::Watch watch = lifetime_.watch();
        queue_->async([this, watch, main] {
            // firstPictureOfImage_ is tested again because the render may have been sent before
            // this turn, for instance by a state notice, and sending it clears the flag.
            if (watch.alive() && main && firstPictureOfImage_) main->askForPendingPreviewNow();
        });
    }
    QPointer<QVImageView> main(mainImageView_), compare(compareImageView_);
    queue_->asyncAfter(0.1, [main, compare] {
        if (main && compare) compare->synchronizeWithImageView(main);
    });
    // Comes after configureForImage, so the navigator gets the scale limits and the fitted scale
    // of the new image and not those of the last one.
    zoomViewController()->setMinScaleMaxScaleCurrentScale(mainImageView_->minScale(), mainImageView_->maxScale(),
                                                          mainImageView_->currentScale());
}

// Acts in two cases: a thumbnail with a source is shown or put aside, and neither of them clears
// the navigator. When just one is present the navigator keeps what it has, as thumbnail and source
// are then out of step.
void QVPreviewController::thumbChanged(const qv::Notification& n) {
    const QVImage::Ref* thumb = n.value<QVImage::Ref>(QVLayerControllerThumbnailKey);
    // A missing entry and an entry with a null picture count alike as no thumbnail.
    const bool hasThumb = thumb && *thumb;
    const bool hasSource = !sourceSize_.isZero();
    if (hasThumb && hasSource) {
        // Made only while the navigator is on screen: every render brings a thumbnail.
        if (zoomPreviewVisible_) zoomViewController()->setPreviewImage(QVDisplayPicture(**thumb), sourceSize_);
        else pendingThumbnail_ = *thumb;
    } else if (!hasThumb && !hasSource) {
        pendingThumbnail_.reset();
        zoomViewController()->setPreviewImage(QImage(), {});
    }
}

void QVPreviewController::orientationChanged() {
    if (!layerController_) return;
    const int o = layerController_->orientation();
    const double angle = qv::viewCounterClockwiseDegrees(qv::orientationOrNormal(o));
    mainImageView_->setFrameCenterRotation(angle);
    compareImageView_->setFrameCenterRotation(angle);
    zoomViewController()->setOrientation(o);
    layoutViews();
    // Last, so that the compare view takes over the main view's state after rotation and geometry
    // have both been settled.
    compareImageView_->synchronizeWithImageView(mainImageView_);
}

// ---- renders ----

void QVPreviewController::setProcessRect(Rect rect, Size size, bool force) {
    if (!layerController_) return;
    // The known flag tells "nothing sent yet" from "an empty region was sent". After a reset the
    // first call goes through whatever it carries, while the empty region sent on every move of
    // the view goes out once and is then skipped until another region replaces it.
    if (!force && processRect_.known && processRect_.rect == rect && processRect_.size == size) return;
    // Forced, so the controller does not read its region back on the image-processing queue
    // (which would wait for a render running there); the comparison is made here.
    layerController_->setProcessRect(qvcanvas::toEngine(rect), qvcanvas::toEngine(size), true);
    processRect_ = {true, rect, size};
}

void QVPreviewController::fetchBeforeImage(qvcanvas::WholePixelRender area, bool showWhenItComes) {
    // The copied reference keeps this controller alive while the queue works on it, and on return
    // it shows whether another one has been set since.
    QVLayerController::Ref controller = layerController_;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    // Numbers the requests so that only the newest makes a copy. If three key presses take 5, 6
    // and 7 while a render runs, the blocks for 5 and 6 find 7 in the counter when their turn
    // comes and return without cutting anything.
    const std::uint64_t asked = ++*beforeAsked_;
    // Weak, so the queue can read the counter without touching this object: once the counter is
    // gone, lock() gives null and the block stops.
    std::weak_ptr<std::atomic<std::uint64_t>> newest = beforeAsked_;
    QVImageProcessingQueue().async([this, controller, watch, area, asked, newest, showWhenItComes] {
        // Every key that changed the picture while a slow render ran asked for a copy: made all
        // at once when the render ends, they would hold the memory of as many pictures until the
        // main thread took them.
        const auto latest = newest.lock();
        if (!latest || *latest != asked) return;
        QVImage::Ref image = controller->originalCutImageGrayscaled(true);
        QVLayersMainQueue().async([this, controller, watch, area, image, showWhenItComes] {
            if (!watch.alive() || controller != layerController_) return;
            // Stored with the area it was asked for, so later readers can tell whether it still
            // fits the view, even when it is not shown now.
            lastBefore_ = {image, area.region, area.size};
            if (showWhenItComes && image && mode_ != QVCompareLayout::Single && mainImageView_->previewImage()) {
                // The view may have moved while the cut was made. A before picture of another
                // region would not line up with the main picture, so it is shown only if region
                // and size are both unchanged.
                const qvcanvas::WholePixelRender shown = mainImageView_->renderArea();
                if (shown.region == area.region && shown.size == area.size) compareImageView_->setPreviewImage(image);
            }
        });
    });
}

// Called when a render's picture arrives, to keep the compare view on the same region. In the
// single layout the hidden compare view lets go of its picture; in the others a kept cut that does
// not match leaves the view as it is.
void QVPreviewController::showBeforeImageWithRender(const qvcanvas::WholePixelRender& area) {
    if (mode_ == QVCompareLayout::Single) {
        compareImageView_->setPreviewImage(nullptr);
        return;
    }
    if (lastBefore_.region == area.region && lastBefore_.size == area.size) compareImageView_->setPreviewImage(lastBefore_.image);
}

void QVPreviewController::stateChanged() {
    if (!layerController_ || !hasImage_ || !root_) return;
    // A notice before a new image's region render is asked for (see newCroppedImage), or while
    // that render has not begun, is shown by it: it renders the state when it begins.
    if (firstPictureOfImage_ && mainImageView_->hasPendingPreviewRequest()) {
        // Sends the waiting region render at once instead of starting a state render beside it;
        // one render then covers both the new region and the new state.
        mainImageView_->askForPendingPreviewNow();
        return;
    }
    // A null pointer means no first render is being tracked, and a false value means it has begun.
    // In both cases this change may have come too late for that render and needs one of its own.
    if (firstRegionRenderNotBegun_ && *firstRegionRenderNotBegun_) return;
    const qvcanvas::WholePixelRender area = mainImageView_->renderArea();
    // Asked for before the render, so that the cut can already be in lastBefore_ when the render's
    // callback looks for it.
    if (mode_ != QVCompareLayout::Single) fetchBeforeImage(area);
    setProcessRect(area.region, area.size, false);
    // The ticket records the area this render is for. The callback compares it with the area shown
    // by then, and a picture overtaken by scrolling or zooming is dropped.
    const QVPreviewSchedule::Ticket ticket = mainImageView_->previewSchedule().beginStateRender(area);
    const qv::Lifetime::Watch watch = lifetime_.watch();
    layerController_->getOutputImages([this, watch, ticket](QVImage::Ref image, QVImage::Ref) {
        if (!watch.alive() || !image) return;
        // Not shown while a region render is on its way, or for a region the view no longer shows.
        if (!mainImageView_->previewSchedule().isWanted(ticket, mainImageView_->renderArea())) return;
        mainImageView_->setPreviewImage(image);
        showBeforeImageWithRender(ticket.area);
    });
}

// Sends the region render for the main view. State pictures are held back from regionRenderSent
// until regionRenderDone, so each sent render has to be reported as done, which the ticket below
// takes care of. A request turned down at the top does not call its completion.
void QVPreviewController::imageViewGenerateNewPreview(QVImageView* view, PreviewCompletion completion) {
    if (view != mainImageView_ || actionState_ == QVActionState::Crop || !layerController_) return;
    // No render while the navigator is being dragged; zoomViewControllerDidMoveRegionBy asks for
    // one when the drag is over.
    if (zoomViewController_ && zoomViewController_->isDragging()) return;
    const auto [region, size] = mainImageView_->renderArea();
    mainImageView_->previewSchedule().regionRenderSent();
    // Forced, so the region goes to the controller even if it equals the last one sent.
    // stateChanged, in contrast, skips an equal region.
    setProcessRect(region, size, true);
    firstRegionRenderNotBegun_.reset();
    // Reads and clears the flag in one step, so only the first region render of an image takes
    // this branch.
    if (std::exchange(firstPictureOfImage_, false)) {
        // Cleared on the image-processing queue after the cut, so no later than the render begins.
        auto notBegun = std::make_shared<std::atomic<bool>>(true);
        QVImageProcessingQueue().async([notBegun] { *notBegun = false; });
        firstRegionRenderNotBegun_ = notBegun;
    }
    const qv::Lifetime::Watch watch = lifetime_.watch();
    // The before picture of the new region is kept in every layout: the single layout shows it
    // in the main view while the user compares (the Compare button, or the backslash key in full screen).
    // Only a compare layout hands it to the compare view.
    lastBefore_ = {};
    // The old cut was cleared just above, so until this one arrives nothing can mistake the former
    // region's picture for a match.
    fetchBeforeImage({region, size});
    auto ticket = std::make_shared<RegionTicket>();
    // Captures no reference to the ticket itself. One would keep the ticket alive for good, and
    // its destructor could then never report a dropped render.
    ticket->finished = [this, watch] {
        if (!watch.alive()) return;
        mainImageView_->previewSchedule().regionRenderDone();
    };
    // Renders still waiting were asked for the region left behind: their pictures would be
    // dropped on arrival, and each would first render the whole stack again on the new cut.
    layerController_->getOutputImagesDroppingWaiting([this, watch, ticket, region, size, completion](QVImage::Ref image,
                                                                                                     QVImage::Ref) {
        ticket->called = true;
        if (!watch.alive()) return;
        // The picture is delivered first, then the matching before picture, and the render is
        // reported as done last, so state renders stay held back until both are in place. The
        // completion gets a null image too and has to cope with it.
        if (completion) completion(image);
        showBeforeImageWithRender({region, size});
        ticket->finished();
    });
}

// ---- the delegate ----

void QVPreviewController::imageViewDidUpdateRegion(QVImageView* view, Rect region, double scale) {
    if (view != mainImageView_) return;
    // Replaces the region of the last render with an empty one as soon as the view moves. The next
    // stateChanged then finds its area different and sends it, and further moves before that cost
    // no call.
    setProcessRect({}, {}, false);
    view->setForceSchedulePreviewRequest(true);
    zoomViewController()->setScale(scale);
    zoomViewController()->setVisibleRegion(region);
    validateCurtainOverlayAnimated(true);
    // Reported as a whole percentage, rounded to nearest: a scale of 0.666 is passed on as 67.
    if (zoomCallback_) zoomCallback_(int(std::lround(scale * 100)));
}

void QVPreviewController::imageViewDidReceiveRightClick(QVImageView*, QMouseEvent* event, bool insidePreview) {
    if (backgroundClickCallback_) backgroundClickCallback_(event, insidePreview);
}

// The one stroke phase that carries a real point, scale and pressure. The begin and end phases
// send zeros and a scale of 1, so a receiver has to take positions from here alone.
void QVPreviewController::imageViewDidDrawAtRelatedPoint(QVImageView* view, Point p, double pressure) {
    if (drawCallback_) drawCallback_(QVStrokePhase::Continues, p.x, p.y, view->currentScale(), pressure);
}

void QVPreviewController::imageViewDidBeginDrawing(QVImageView*) {
    if (drawCallback_) drawCallback_(QVStrokePhase::Begins, 0, 0, 1.0, 0);
}

void QVPreviewController::imageViewDidEndDrawing(QVImageView*) {
    if (drawCallback_) drawCallback_(QVStrokePhase::Ends, 0, 0, 1.0, 0);
}

void QVPreviewController::imageViewDidActionClickAtPoint(QVImageView*, Point p, const std::any& context) {
    if (actionClickCallback_) actionClickCallback_(context, p.x, p.y);
}

void QVPreviewController::imageViewDidModifyCropDescription(QVImageView*, QVCropDescription::Ref d) {
    if (cropCallback_) cropCallback_(std::move(d));
}

// Answers at once on the calling thread, unlike imageViewRequestTileForRect. The cached tile is
// used only if rectangle, size and choice of source are all equal.
QVImage::Ref QVPreviewController::imageViewTileForRect(QVImageView*, Rect rect, Size size, bool originalSource) {
    if (!layerController_) return nullptr;
    if (tileCache_.image && tileCache_.rect == rect && tileCache_.size == size && tileCache_.original == originalSource)
        return tileCache_.image;
    QVImage::Ref tile = layerController_->previewTileForRect(qvcanvas::toEngine(rect), qvcanvas::toEngine(size), originalSource);
    if (tileCacheEnabled_) tileCache_ = {tile, rect, size, originalSource};
    return tile;
}

// Fetches a tile without holding up the caller and lets equal requests share one render. The
// callback runs at once with null when there is no controller, and otherwise later, provided this
// object is still alive.
void QVPreviewController::imageViewRequestTileForRect(QVImageView*, Rect rect, Size size, bool originalSource,
                                                      std::function<void(QVImage::Ref)> done) {
    if (!layerController_) {
        done(nullptr);
        return;
    }
    // Uncropped, the uncropped picture is the cropped one.
    if (originalSource && layerController_->image() == layerController_->sourceImage()) originalSource = false;
    // An equal request already under way takes the callback along, so two views asking for the
    // same whole image cost one render. The controller is part of the comparison, as the same
    // rectangle means another picture after a switch.
    for (const auto& r : tileRequests_) {
        if (r->controller == layerController_ && r->rect == rect && r->size == size && r->original == originalSource) {
            r->waiting.push_back(std::move(done));
            return;
        }
    }
    // The request keeps its own reference to the controller, so the tile comes from the one it was
    // asked of even if another is set before the queue gets to it.
    auto request = std::make_shared<TileRequest>();
    *request = {layerController_, rect, size, originalSource, {std::move(done)}};
    tileRequests_.push_back(request);
    const qv::Lifetime::Watch watch = lifetime_.watch();
    // Handed to the image-processing queue on the next turn of the main queue, so after what this
    // turn asks of it: the first render of a new image comes before the whole image's picture.
    queue_->async([this, watch, request] {
        if (!watch.alive()) return;
        QVImageProcessingQueue().async([this, watch, request] {
            const QVImage::Ref tile = request->controller->previewTileForRect(
                qvcanvas::toEngine(request->rect), qvcanvas::toEngine(request->size), request->original);
            QVLayersMainQueue().async([this, watch, request, tile] {
                if (!watch.alive()) return;
                // Taken off the list before the callbacks run. A callback that asks for the same
                // tile again then starts a new request instead of adding to the list being walked
                // through.
                tileRequests_.erase(std::remove(tileRequests_.begin(), tileRequests_.end(), request), tileRequests_.end());
                for (const auto& done : request->waiting) done(tile);
            });
        });
    });
}

QVImage::Ref QVPreviewController::originalPreviewImageForImageView(QVImageView*) {
    if (!layerController_) return nullptr;
    // The kept copy cannot serve here, as fetchBeforeImage asks for its cut with true; this case
    // goes to the controller each time.
    if (!grayscalePreviewImage_) return layerController_->originalCutImageGrayscaled(false);
    // The copy made with the last region render, while the view still shows that region; else
    // the cut the layer controller holds now (which waits for a render in flight).
    const auto now = mainImageView_->renderArea();
    if (lastBefore_.image && lastBefore_.region == now.region && lastBefore_.size == now.size) return lastBefore_.image;
    return layerController_->originalCutImageGrayscaled(true);
}

QCursor QVPreviewController::cursorForDrawingInImageView(QVImageView*) {
    return cursorCallback_ ? cursorCallback_() : QCursor(Qt::ArrowCursor);
}

double QVPreviewController::brushRadiusForDrawingInImageView(QVImageView*) {
    return radiusRequestCallback_ ? radiusRequestCallback_() : 0;
}

bool QVPreviewController::canSchedulePreviewRequestForImageView(QVImageView*) { return layerController_ && hasImage_; }

// ---- the navigator ----

QVZoomViewController* QVPreviewController::zoomViewController() {
    // Made on first use, and its panel is a separate step: code that only wants to adjust an
    // existing panel tests isViewLoaded() so as not to create one.
    if (!zoomViewController_) zoomViewController_ = std::make_unique<QVZoomViewController>(this, queue_);
    return zoomViewController_.get();
}

void QVPreviewController::zoomViewControllerDidMoveRegionBy(QVZoomViewController* controller, Point offset) {
    // During a drag the picture only moves, since imageViewGenerateNewPreview turns requests down
    // then. The call that comes after the drag has ended asks for the one render at the final
    // place.
    if (controller->isDragging()) {
        mainImageView_->moveRegionBy(offset);
        validateCurtainOverlayAnimated(false);
    } else {
        mainImageView_->requestPreview();
    }
}

void QVPreviewController::zoomViewControllerDidChangeScale(QVZoomViewController*, double scale) {
    mainImageView_->setScale(scale);
    validateCurtainOverlayAnimated(false);
}

// Hiding saves the panel's place and showing restores it. While the panel is hidden, new
// thumbnails are kept in pendingThumbnail_ without being converted, and the latest is handed over
// here when the panel returns.
void QVPreviewController::toggleZoomPreviewEnabled(bool enabled) {
    view();
    zoomPreviewVisible_ = enabled;
    QVDragView* panel = zoomViewController()->view();
    const double vw = root_->width(), vh = root_->height();
    const Size n{double(panel->width()), double(panel->height())};
    if (!enabled) {
        // The place is saved only from a panel that is really on screen in this root, so hiding it
        // twice does not write a position nobody chose.
        if (panel->parentWidget() == root_ && panel->isVisible()) {
            // Turned from Qt's top-left origin to one at the bottom left. In a root of 800 by 600
            // a panel of 180 by 150 at 600, 420 has its lower edge at 600 - 420 - 150 = 30 and is
            // stored as {0.75, 0.05}.
            const Rect frame = qvcanvas::unflipped(QRectF(panel->geometry()), vh);
            char text[64];
            std::snprintf(text, sizeof text, "{%g, %g}", frame.x / vw, frame.y / vh);
            defaults_->setString(text, QVZoomPreviewPositionKey);
            defaults_->synchronize();
        }
        panel->hide();
        return;
    }
    std::optional<Point> stored;
    const std::string text = defaults_->stringForKey(QVZoomPreviewPositionKey, "");
    double x = 0, y = 0;
    // Both numbers must be read and be finite, because %lf also accepts words such as nan and inf.
    // Otherwise stored stays empty and navigatorOrigin works without a saved place.
    if (!text.empty() && std::sscanf(text.c_str(), " {%lf , %lf}", &x, &y) == 2 && std::isfinite(x) && std::isfinite(y))
        stored = Point{x, y};
    const Point o = qvcanvas::navigatorOrigin({0, 0, vw, vh}, n, stored);
    panel->setParent(root_);
    // The reverse of the conversion used for saving: an origin 30 above the bottom of a 600 high
    // root puts a panel 150 high at 420 from the top.
    panel->setGeometry(QRectF(o.x, vh - o.y - n.height, n.width, n.height).toRect());
    panel->show();
    panel->raise();
    // Raising the panel put it over the top shadow, which belongs in front of everything else.
    topShadowView_->raise();
    if (pendingThumbnail_ && !sourceSize_.isZero()) {
        zoomViewController()->setPreviewImage(QVDisplayPicture(*pendingThumbnail_), sourceSize_);
        pendingThumbnail_.reset();
    }
    zoomViewController()->setVisibleRegion(mainImageView_->visibleRegion());
}

// ---- layouts ----

void QVPreviewController::setMode(QVCompareLayout mode) {
    view();
    performTransitionToMode(mode);
}

// Parents change before geometry, the compare view catches up after the layout, and the callback
// comes last, so its receiver sees the finished layout. The callback also runs when the mode is
// the one already set.
void QVPreviewController::performTransitionToMode(QVCompareLayout mode) {
    if (mode_ != QVCompareLayout::Single) lastCompareMode_ = mode_;
    mode_ = mode;
    validateViews();
    layoutViews();
    if (mode_ != QVCompareLayout::Single) compareImageView_->synchronizeWithImageView(mainImageView_);
    fixZPosition();
    if (modeCallback_) modeCallback_(mode_);
}

void QVPreviewController::validateViews() {
    // Read before any container changes its parent, so the decision to raise the panel rests on
    // the state the user saw.
    const bool navigatorShown = zoomViewController_ && zoomViewController_->isViewLoaded() &&
                                zoomViewController_->view()->parentWidget() == root_ && zoomViewController_->view()->isVisible();
    if (mode_ == QVCompareLayout::Single) {
        if (mainContainer_->parentWidget() != root_) mainContainer_->setParent(root_);
        // QWidget::setParent hides the widget it moves, so the container has to be shown again
        // here even if it was visible in the curtain.
        mainContainer_->show();
        if (compareContainer_->parentWidget() != root_) compareContainer_->setParent(root_);
        compareContainer_->hide();
        splitCompareView_->setCompareView(nullptr);
        splitCompareView_->setBackgroundView(nullptr);
        splitCompareView_->hide();
        mainImageView_->becomeSendingSyncView();
    } else if (mode_ == QVCompareLayout::Curtain) {
        // Here the split view takes both containers, the main one as background and the compare
        // one over it. The other branches hand them back to the root.
        splitCompareView_->setBackgroundView(mainContainer_);
        splitCompareView_->setDragViewNextResponder(mainImageView_);
        splitCompareView_->setCompareView(compareContainer_);
        splitCompareView_->show();
        // The before picture of what is on screen now, as the layer controller holds it.
        if (layerController_ && hasImage_) fetchBeforeImage(mainImageView_->renderArea(), true);
    } else {
        // Every remaining layout shows both containers side by side under the root. The curtain
        // lets go of them first, and each is shown after its setParent, which would otherwise
        // leave it hidden.
        splitCompareView_->hide();
        splitCompareView_->setCompareView(nullptr);
        splitCompareView_->setBackgroundView(nullptr);
        compareContainer_->setParent(root_);
        compareContainer_->show();
        mainContainer_->setParent(root_);
        mainContainer_->show();
    }
    if (mode_ != QVCompareLayout::Single && navigatorShown) zoomViewController_->view()->raise();
    fixZPosition();
}

void QVPreviewController::layoutViews() {
    if (!root_) return;
    const double w = root_->width(), h = root_->height();
    // The layout is computed with y upwards, so its rectangles are flipped against the root's
    // height before Qt gets them.
    const qvcanvas::CompareLayout l = qvcanvas::compareLayout({0, 0, w, h}, mode_, kLabelSize);
    // In the curtain layout the containers belong to the split view, which is given the whole root
    // instead; placing them here as well would work against it.
    if (mode_ != QVCompareLayout::Curtain) {
        mainContainer_->setGeometry(qvcanvas::flipped(l.main, h).toRect());
        compareContainer_->setGeometry(qvcanvas::flipped(l.compare, h).toRect());
    } else {
        splitCompareView_->setGeometry(root_->rect());
    }
    if (l.hasSeparator) {
        separator_->setGeometry(qvcanvas::flipped(l.separator, h).toRect());
        separator_->show();
    } else {
        separator_->hide();
    }
    if (l.hasLabels) {
        // Flipped by hand, since only a point is given: in a root 600 high a label at y 10 lands
        // at 600 - 10 - 20 = 570 from the top.
        beforeLabel_->move(int(l.beforeLabel.x), int(h - l.beforeLabel.y - kLabelSize.height));
        afterLabel_->move(int(l.afterLabel.x), int(h - l.afterLabel.y - kLabelSize.height));
        beforeLabel_->show();
        afterLabel_->show();
    } else {
        beforeLabel_->hide();
        afterLabel_->hide();
    }
    compareImageView_->setShadowDisabled(mode_ == QVCompareLayout::Curtain);
    if (mode_ != QVCompareLayout::Single && zoomViewController_ && zoomViewController_->isViewLoaded() &&
        zoomViewController_->view()->parentWidget() == root_ && zoomViewController_->view()->isVisible())
        zoomViewController_->view()->raise();
    // Follows the geometry changes above, because the curtain's limits are taken from the main
    // view's bounds.
    if (mode_ == QVCompareLayout::Curtain) validateCurtainOverlayAnimated(false);
    layoutGradientView();
    topShadowView_->setGeometry(0, 0, root_->width(), topShadowView_->backgroundImage().height());
    topShadowView_->raise();
}

// Keeps the curtain over the visible part of the picture. It does nothing in other layouts, so
// callers need not check the mode before calling it after a zoom, move or resize.
void QVPreviewController::validateCurtainOverlayAnimated(bool animated) {
    if (mode_ != QVCompareLayout::Curtain || !root_) return;
    const Rect b = mainImageView_->bounds();
    const Rect f = mainImageView_->frameForOverlayer();
    const Rect r = qvcanvas::curtainBoundingRect(b, f, mainImageView_->rotation());
    const double h = mainContainer_->height();
    splitCompareView_->setBoundingRect(qvcanvas::flipped(r, h), animated);
}

void QVPreviewController::prepareForWindowModification() {
    // In the single layout the compare view is hidden and validateViews has made the main view the
    // sending one, so that is left alone.
    if (!root_ || mode_ == QVCompareLayout::Single) return;
    compareImageView_->becomeSendingSyncView();
}

void QVPreviewController::windowDidChangeState() { validateCurtainOverlayAnimated(false); }

void QVPreviewController::rootFrameDidChange(QSize oldSize, QSize newSize) {
    compareImageView_->synchronizeWithImageView(mainImageView_);
    layoutViews();
    if (zoomViewController_ && zoomViewController_->isViewLoaded()) {
        QVDragView* panel = zoomViewController_->view();
        // A first resize can carry an invalid old size, and an empty size gives nothing to place
        // the panel against. The panel then stays where it is.
        if (panel->parentWidget() == root_ && !oldSize.isEmpty() && !newSize.isEmpty()) {
            // Uses the old height, since the panel still sits where it was before the resize. With
            // a panel 150 high at 420 in a root 600 high the origin is 30; if that is kept in a
            // root 700 high, the panel moves to 700 - 30 - 150 = 520.
            const Rect frame = qvcanvas::unflipped(QRectF(panel->geometry()), oldSize.height());
            const Point o = qvcanvas::navigatorOriginAfterResize(frame.origin(), frame.size(),
                                                                 {double(oldSize.width()), double(oldSize.height())},
                                                                 {double(newSize.width()), double(newSize.height())});
            panel->move(int(o.x), int(newSize.height() - o.y - frame.height));
        }
    }
}

bool QVPreviewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Resize) {
        auto* e = static_cast<QResizeEvent*>(event);
        rootFrameDidChange(e->oldSize(), e->size());
    }
    // The resize is only observed: the event goes on to the root as usual.
    return QObject::eventFilter(watched, event);
}

// ---- tools ----

void QVPreviewController::setActionState(QVActionState state) {
    view();
    const QVActionState previous = actionState_;
    switch (state) {
    case QVActionState::Navigate:
        mainImageView_->setMode(QVCanvasTool::Navigate);
        removeGradientControl();
        mainImageView_->setNavigationEnabled(true);
        break;
    case QVActionState::Brush:
    case QVActionState::Erase:
        removeGradientControl();
        mainImageView_->setMode(QVCanvasTool::Brush);
        mainImageView_->setNavigationEnabled(true);
        break;
    case QVActionState::Gradient:
        // The control is laid over the single fitted picture, so compare layouts are left first.
        // The picture is fitted and navigation switched off, which keeps it still beneath the
        // control.
        if (mode_ != QVCompareLayout::Single) setMode(QVCompareLayout::Single);
        mainImageView_->fitToScreenAnimated(false);
        mainImageView_->setMode(QVCanvasTool::Navigate);
        mainImageView_->setNavigationEnabled(false);
        // Adding comes first, as layoutGradientView returns early unless the control is marked as
        // shown. The values are sent last, so the receiver starts with those of the control as
        // placed.
        addGradientControl();
        layoutGradientView();
        sendGradientCallback();
        break;
    case QVActionState::Crop:
        if (mode_ != QVCompareLayout::Single) setMode(QVCompareLayout::Single);
        removeGradientControl();
        mainImageView_->setMode(QVCanvasTool::Crop);
        break;
    default:
        break;
    }
    // Set before the requests below: imageViewGenerateNewPreview refuses to render while the state
    // is Crop, so leaving that tool must be on record before new previews are asked for.
    actionState_ = state;
    if (previous == QVActionState::Crop) {
        mainImageView_->requestPreview();
        compareImageView_->requestPreview();
    }
}

void QVPreviewController::setZoom(int percent) {
    view();
    if (percent / 100.0 == mainImageView_->currentScale() * mainImageView_->contentsScale()) return;
    mainImageView_->setScaleAnimated(percent / 100.0, false);
    validateCurtainOverlayAnimated(true);
}

void QVPreviewController::zoomIn() {
    // The gradient control is placed for the fitted picture, so zooming is refused while that tool
    // is active. The other zoom commands below follow the same rule.
    if (actionState_ == QVActionState::Gradient) return;
    mainImageView()->zoomIn();
    validateCurtainOverlayAnimated(true);
}

void QVPreviewController::zoomOut() {
    if (actionState_ == QVActionState::Gradient) return;
    mainImageView()->zoomOut();
    validateCurtainOverlayAnimated(true);
}

void QVPreviewController::actualSize() {
    if (actionState_ == QVActionState::Gradient) return;
    mainImageView()->actualSize();
    validateCurtainOverlayAnimated(true);
}

void QVPreviewController::fitToScreen() {
    if (actionState_ == QVActionState::Gradient) return;
    mainImageView()->fitToScreenAnimated(true);
    validateCurtainOverlayAnimated(true);
}

void QVPreviewController::setQuickPreviewEnabled(bool enabled) { mainImageView()->setCompareVisible(enabled); }

void QVPreviewController::setMoveModeEnabled(bool enabled) {
    // Switching off goes to Navigate, not back to the tool that was active before the hand.
    mainImageView()->setMode(enabled ? QVCanvasTool::Hand : QVCanvasTool::Navigate);
}

bool QVPreviewController::isMoveModeEnabled() { return mainImageView()->mode() == QVCanvasTool::Hand; }

// mainImageView() is evaluated first and builds the view, which is what allows compareImageView_
// to be used directly on the right.
bool QVPreviewController::isModifyingImageView() { return mainImageView()->isDragging() || compareImageView_->isDragging(); }

void QVPreviewController::pickCenter(std::any context) {
    mainImageView()->prepareForActionClick(QCursor(Qt::CrossCursor), std::move(context));
}

void QVPreviewController::setCropDescription(const QVCropDescription::Ref& d) { mainImageView()->setCropDescription(d); }
QVCropDescription::Ref QVPreviewController::cropDescription() { return mainImageView()->cropDescription(); }
void QVPreviewController::prepareForCropModification() { mainImageView()->prepareForCropModification(); }
Size QVPreviewController::minimumCropSize() { return mainImageView()->minimumCropSize(); }

void QVPreviewController::showInformativeView(QVInformativeView* view) { mainImageView()->setInformativeOverlayView(view); }

// ---- slider overlays ----

void QVPreviewController::sliderDidChangeValue(const qv::Notification& n) {
    auto* slider = static_cast<QVSlider*>(const_cast<void*>(n.object));
    if (!slider || !root_) return;
    // The state sent with the notice comes first; the slider's own state is used only if the
    // notice has none.
    const QVSliderState state = QVSliderGestureOf(n).state.value_or(static_cast<QVSliderState>(slider->state()));
    // The pointer form of any_cast gives null for an empty or different value instead of throwing,
    // so a slider without a parameter is handled quietly.
    const QVParameter::Ref* parameter = std::any_cast<QVParameter::Ref>(&slider->representedObject());
    const QVParameter::Ref p = parameter ? *parameter : nullptr;
    // The slider posts before its action sets the parameter: the overlay is made on the next turn
    // so it shows the value the user just set.
    const qv::Lifetime::Watch watch = lifetime_.watch();
    // The block takes copies of the state and the parameter and not the slider, which may be gone
    // by the next turn.
    queue_->async([this, watch, state, p] {
        if (!watch.alive() || !root_) return;
        if (QVSliderIsHeld(state)) {
            if (QVInformativeView* overlay = p ? QVInformativeView::informativeViewForParameter(p) : nullptr) {
                overlay->setCropDescription(crop_);
                showInformativeView(overlay);
                // Hides the control only if it is on show and remembers that this was done here,
                // so the release knows whether there is something to bring back.
                if (gradientControl_ && gradientControlShown_) {
                    gradientControl_->widget()->hide();
                    gradientHiddenByOverlay_ = true;
                }
            }
        } else if (state == QVSliderState::Idle || state == QVSliderState::Released) {
            showInformativeView(nullptr);
            if (gradientControl_ && gradientHiddenByOverlay_) {
                gradientHiddenByOverlay_ = false;
                // The tool may have changed while the slider was held. removeGradientControl
                // clears this flag, and the control then stays hidden.
                if (gradientControlShown_) gradientControl_->widget()->show();
            }
        }
    });
}

// ---- the gradient control ----

QVGradientControl* QVPreviewController::gradientControlView() {
    // Makes the control hidden, on first use and as a child of the root. The result is null if
    // none could be made, so callers test it.
    view();
    if (!gradientControl_) {
        gradientControl_ = QVGradientControl::make(root_);
        if (!gradientControl_) return nullptr;
        QWidget* w = gradientControl_->widget();
        w->resize(100, 100);
        w->hide();
        gradientControl_->setDeltaAngleForShowing(std::numbers::pi);
        gradientControl_->setInvertAngleTitle(true);
        // A callback given before the control existed was only stored; it is connected now.
        if (gradientCallback_) setGradientCallback(gradientCallback_);
    }
    return gradientControl_.get();
}

void QVPreviewController::setGradientCallback(GradientCallback callback) {
    gradientCallback_ = std::move(callback);
    QVGradientControl* control = gradientControl_.get();
    if (!control) return;
    const qv::Lifetime::Watch watch = lifetime_.watch();
    // The control calls this wrapper, which looks up gradientCallback_ at the time of the call.
    // Its values refer to the cropped picture and are converted to the whole image first; with no
    // crop, or one that changes nothing, hasCrop is false.
    control->setCallback([this, watch](double t, double hgt, double u, double v) {
        if (!watch.alive() || !gradientCallback_) return;
        const bool hasCrop = crop_ && !crop_->isIdentity();
        const qv::Rect r = crop_ ? crop_->cropRect() : qv::Rect{};
        const qv::Size s = crop_ ? crop_->imageSize() : qv::Size{};
        const qvcanvas::GradientValues out = qvcanvas::gradientValuesForWholeImage(
            {t, hgt, u, v}, hasCrop, {r.x, r.y, r.width, r.height}, {s.width, s.height}, crop_ ? crop_->rotation() : 0);
        gradientCallback_(out.tilt, out.height, out.x, out.y);
    });
}

void QVPreviewController::sendGradientCallback() {
    if (QVGradientControl* c = gradientControlView()) c->sendCallback();
}

void QVPreviewController::resetGradientView() {
    if (QVGradientControl* c = gradientControlView()) {
        c->reset();
        layoutGradientView();
    }
}

double QVPreviewController::gradientTiltCorrection() { return cropDescription()->rotation(); }

void QVPreviewController::setGradientTiltInRadians(double tilt) {
    // The control shows the tilt relative to the rotated crop, so its rotation is added here and
    // taken off again on reading. With a rotation of 0.1, a tilt of 0.3 is set as 0.4 and read
    // back as 0.3.
    if (QVGradientControl* c = gradientControlView()) c->setTilt(tilt + gradientTiltCorrection());
}

double QVPreviewController::gradientTiltInRadians() {
    QVGradientControl* c = gradientControlView();
    return c ? c->tilt() - gradientTiltCorrection() : 0;
}

void QVPreviewController::setGradientCursorDisabled(bool disabled) {
    if (disabled == gradientCursorDisabled_) return;
    gradientCursorDisabled_ = disabled;
    if (QVGradientControl* c = gradientControlView()) c->setCursorDisabled(disabled);
}

void QVPreviewController::addGradientControl() {
    QVGradientControl* c = gradientControlView();
    if (!c) return;
    gradientControlShown_ = true;
    // While a slider overlay has it hidden, the control is only marked as shown;
    // sliderDidChangeValue makes it visible when the slider is let go.
    if (!gradientHiddenByOverlay_) c->widget()->show();
    fixZPosition();
}

void QVPreviewController::removeGradientControl() {
    // Cleared even if no control exists. The control is kept for next time, and the flag keeps a
    // later slider release from showing it again.
    gradientControlShown_ = false;
    if (gradientControl_) gradientControl_->widget()->hide();
}

void QVPreviewController::layoutGradientView() {
    if (!gradientControl_ || !gradientControlShown_ || !root_) return;
    // The frame is worked out for an upright control, so the old rotation is taken off before the
    // geometry is set and the current one is applied at the end.
    gradientControl_->setRotation(0);
    const qvcanvas::Insets insets = mainImageView_->edgeInsets();
    const Rect overlay = mainImageView_->frameForOverlayer();
    // After a quarter turn the overlay frame has width and height exchanged relative to the
    // unrotated control: an overlay of 400 by 300 at 90 degrees gives a control of 300 by 400,
    // which covers it once turned.
    const Size size = (mainImageView_->rotation() == 90 || mainImageView_->rotation() == 270)
                          ? Size{overlay.height, overlay.width}
                          : overlay.size();
    const double h = root_->height();
    const Rect f = qvcanvas::gradientControlFrame({0, 0, double(root_->width()), h}, insets, size);
    gradientControl_->widget()->setGeometry(qvcanvas::flipped(f, h).toRect());
    gradientControl_->setRotation(mainImageView_->frameCenterRotation());
}
