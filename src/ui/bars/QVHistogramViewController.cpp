/*
 * Builds the histogram panel on first use and joins it to a layer controller in both directions.
 * Thumbnails arrive through imageChanged and are passed to the histogram view. A toggle sends its
 * pushed state to the controller, and validateClipping later reads the state back from there. The
 * accessors for the parts go through view(), so any handler may run before the panel was ever
 * shown and will build it.
 */
#include "ui/bars/QVHistogramViewController.h"

#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVHistogramView.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"

namespace {
// The height covers the well (6 to 100), the button row (104 to 118) and 4 points below it.
constexpr int kPanelWidth = 260, kPanelHeight = 122;
}

// No sender is named for the observers, because the layer controller comes later and may be
// replaced; the handlers sort out foreign senders with fromMyController.
QVHistogramViewController::QVHistogramViewController(QObject* parent, qv::MainQueue* queue)
    : QObject(parent), queue_(queue) {
    auto& center = qv::NotificationCenter::defaultCenter();
    imagesObserver_ = qv::ScopedObserver(center, QVLayerControllerDidGenerateImagesNotification, nullptr,
                                         [this](const qv::Notification& n) { imageChanged(n); });
    clippingObserver_ = qv::ScopedObserver(center, QVLayerControllerClippingModeChangedNotification, nullptr,
                                           [this](const qv::Notification& n) { validateClipping(n); });
    newImageObserver_ = qv::ScopedObserver(center, QVLayerControllerNewImageIsSetNotification, nullptr,
                                           [this](const qv::Notification& n) { newImageDidSet(n); });
    histogramEnabled_ = true;
}

// A panel placed in a parent widget belongs to that parent, so only a parentless one is deleted
// here. If the parent has already destroyed it, the QPointer reads null.
QVHistogramViewController::~QVHistogramViewController() {
    if (view_ && !view_->parent()) delete view_;
}

QWidget* QVHistogramViewController::view() {
    if (!view_) loadView();
    return view_;
}

// The height is known only once loadView has run, hence the call to view() first.
double QVHistogramViewController::requiredHeight() {
    view();
    return requiredHeight_;
}

void QVHistogramViewController::loadView() {
    qvbars::registerImages();
    auto* panel = new QVBackgroundView;
    panel->setBackgroundColor(QColor(38, 38, 38));
    panel->resize(kPanelWidth, kPanelHeight);
    view_ = panel;
    auto* well = new QVBackgroundView(panel);
    well->setBackgroundColor(QColor(24, 24, 24));
    well->setGeometry(8, 6, kPanelWidth - 16, 94);
    qvbars::setAutoresizingMask(well, qvbars::WidthSizable);
    histogramView_ = new QVHistogramView(well, queue_);
    // The well is 244 x 94 and the histogram 242 x 92, which leaves one point of the well visible
    // all round as a border.
    histogramView_->setGeometry(1, 1, well->width() - 2, well->height() - 2);
    qvbars::setAutoresizingMask(histogramView_, qvbars::WidthSizable);

    auto clipButton = [&](const char* image, int x) {
        auto* b = new QVButton(panel);
        b->setGeometry(x, 104, 18, 14);
        b->setBehavior(1);
        b->setNormalStateImage(QVImageLibrary::imageNamed(image));
        b->setPushedStateImage(QVImageLibrary::imageNamed(QString(image) + "_on"));
        return b;
    };
    shadowsClipButton_ = clipButton("histogram_shadows", 8);
    // x = 260 - 8 - 18 = 234, the same 8 point margin as on the left; the flexible left margin
    // keeps the button at the right edge when the panel is widened.
    highlightsClipButton_ = clipButton("histogram_highlights", kPanelWidth - 8 - 18);
    qvbars::setAutoresizingMask(highlightsClipButton_, qvbars::MinXMargin);
    shadowsClipButton_->setTarget(this, [this](QVAbstractButton* b) { toggleShadowsPeak(b); });
    highlightsClipButton_->setTarget(this, [this](QVAbstractButton* b) { toggleHighlightsPeak(b); });
    requiredHeight_ = panel->height();
}

// The toggles take over the controller's state at once, without waiting for a notification. With
// null they keep the state they had.
void QVHistogramViewController::setLayerController(const QVLayerController::Ref& controller) {
    layerController_ = controller;
    if (!controller) return;
    highlightsClipButton()->setPushed(controller->showHighlightsClipping());
    shadowsClipButton()->setPushed(controller->showShadowsClipping());
}

bool QVHistogramViewController::fromMyController(const qv::Notification& n) const {
    return !layerController_ || n.object == layerController_.get();
}

// Both keys must be present, but only the thumbnail is used; without one the histogram set before
// stays.
void QVHistogramViewController::imageChanged(const qv::Notification& n) {
    if (!fromMyController(n)) return;
    const auto* image = n.value<QVImage::Ref>(QVLayerControllerImageKey);
    const auto* thumbnail = n.value<QVImage::Ref>(QVLayerControllerThumbnailKey);
    if (image && thumbnail && *thumbnail) histogramView()->setImage(*thumbnail);
}

void QVHistogramViewController::newImageDidSet(const qv::Notification& n) {
    if (!fromMyController(n)) return;
    histogramView()->setImage(nullptr);
}

// The state is read from the stored controller, so unlike the other two handlers this one does
// nothing while there is none.
void QVHistogramViewController::validateClipping(const qv::Notification& n) {
    if (!layerController_ || !fromMyController(n)) return;
    highlightsClipButton()->setPushed(layerController_->showHighlightsClipping());
    shadowsClipButton()->setPushed(layerController_->showShadowsClipping());
}

void QVHistogramViewController::toggleShadowsPeak(QVAbstractButton* button) {
    if (layerController_) layerController_->setShowShadowsClipping(button->pushed());
}

void QVHistogramViewController::toggleHighlightsPeak(QVAbstractButton* button) {
    if (layerController_) layerController_->setShowHighlightsClipping(button->pushed());
}

// Thumbnails still reach the view while this is off, since imageChanged does not look at the flag.
void QVHistogramViewController::setHistogramEnabled(bool enabled) {
    if (enabled == histogramEnabled_) return;
    histogramEnabled_ = enabled;
    shadowsClipButton()->setButtonEnabled(enabled);
    highlightsClipButton()->setButtonEnabled(enabled);
    histogramView()->setEnabled(enabled);
}

void QVHistogramViewController::resetHistogram() { histogramView()->setImage(nullptr); }
