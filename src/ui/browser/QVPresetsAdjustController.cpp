/*
 * Stacks the areas of the side panel and keeps the chosen preset group, its presets and the
 * browser's shown state in step with the stored settings. Layout goes through
 * layoutContainersAnimated() to setFrame(), and eventFilter() carries resizes on to the widgets
 * inside. The toggle button's pushed state decides the height of the styles area, so it has to be
 * set before a layout. A new group index goes to the settings, then to updatePresets() and its
 * observers, and last to the label through the main queue. Calls for the child panels pass through
 * optional callbacks.
 */
#include "ui/browser/QVPresetsAdjustController.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>

#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "presets/QVPresetManager.h"
#include "services/QVStatistics.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/browser/QVPresetGroupImages.h"
#include "ui/browser/QVPresetGroupSelectionController.h"
#include "ui/browser/QVSidePanelDecorations.h"
#include "ui/controls/QVButton.h"
#include "ui/services/QVSView.h"

namespace {

QWidget* container(QWidget* parent, const char* name, QColor background) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, background);
    w->setPalette(pal);
    return w;
}

// A group name longer than the button ends in an ellipsis instead of being cut mid-letter; the
// label's text stays the whole name.
// The group's name, whole: a name wider than its room in the groups button (the side panel keeps
// its width at any window size) is drawn in a smaller font, down to 9 pixels, rather than cut short.
class FittingLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Starts from the parent's font on each call, not the label's own, so a name shrunk earlier
    // can grow back when there is more room. A label 132 wide leaves 132 - 4 = 128 pixels for the
    // text; a 16 pixel font drops to 15, 14 and so on until the text fits or 9 is reached. A font
    // set in points has a pixel size of -1 and goes down by half points instead, to about 7.
    void fit() {
        QFont f = parentWidget() ? parentWidget()->font() : QApplication::font();
        const int room = contentsRect().width() - kRightPadding;
        const auto wider = [&](const QFont& font) { return QFontMetrics(font).horizontalAdvance(text()) > room; };
        if (f.pixelSize() > 0) {
            while (wider(f) && f.pixelSize() > 9) f.setPixelSize(f.pixelSize() - 1);
        } else {
            while (wider(f) && f.pointSizeF() > 7) f.setPointSizeF(f.pointSizeF() - 0.5);
        }
        if (f != font()) setFont(f);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }
    // Draws the text itself so that the right padding fit() reckons with is kept on screen too.
    // QLabel's own painting is not called, so a pixmap or rich text would not show.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(contentsRect().adjusted(0, 0, -kRightPadding, 0), int(alignment()), text());
    }

private:
    static constexpr int kRightPadding = 4;
};

QVButton* textButton(QWidget* parent, const QString& title) {
    auto* b = new QVButton(parent);
    b->setTitle(title);
    b->setFontColor(QColor(220, 220, 220));
    b->setSelectedFontColor(QColor(255, 255, 255));
    QPixmap normal(8, 8), pushed(8, 8);
    normal.fill(QColor(62, 62, 62));
    pushed.fill(QColor(90, 90, 90));
    b->setNormalStateImage(normal);
    b->setPushedStateImage(pushed);
    return b;
}

// Cocoa's shadow offsets point up; here y runs down, so (dx, dy) there is (dx, -dy) here. No blur.
void giveShadow(QWidget* w, QColor color, QPointF cocoaOffset) {
    auto* shadow = new QGraphicsDropShadowEffect(w);
    shadow->setBlurRadius(0);
    shadow->setColor(color);
    shadow->setOffset(cocoaOffset.x(), -cocoaOffset.y());
    w->setGraphicsEffect(shadow);
}

}  // namespace

// Null arguments stand for the shared objects. None of the three is owned, so they must outlive
// the controller.
QVPresetsAdjustController::QVPresetsAdjustController(qv::MainQueue* queue, qv::UserDefaults* defaults,
                                                     QVPresetManager* library)
    : queue_(queue ? queue : &qv::MainQueue::shared()),
      defaults_(defaults ? defaults : &qv::UserDefaults::standard()),
      library_(library ? library : &QVPresetManager::sharedManager()) {
    auto& center = qv::NotificationCenter::defaultCenter();
    for (const char* name : {QVPresetManagerDidAddPresetNotification, QVPresetManagerDidRemPresetNotification,
                             QVPresetManagerDidReloadPresetsNotification})
        libraryObservers_.emplace_back(center, name, library_, [this](const qv::Notification&) { updatePresets(); });

    // ---- the view (what the interface file held) ----
    view_ = new QVSView;
    viewGuard_ = view_;
    view_->setObjectName("QVPresetsAdjustView");
    view_->resize(260, 760);
    view_->setAutoFillBackground(true);
    QPalette pal = view_->palette();
    pal.setColor(QPalette::Window, QColor(38, 38, 38));
    view_->setPalette(pal);
    histogramView_ = container(view_, "histogramView", QColor(28, 28, 28));
    layersView_ = container(view_, "layersView", QColor(44, 44, 44));
    toolsBarView_ = container(view_, "toolsBarView", QColor(52, 52, 52));
    adjustsView_ = container(view_, "adjustsView", QColor(38, 38, 38));
    stylesView_ = container(view_, "stylesView", QColor(33, 33, 33));
    // layoutContainersAnimated() reads this height back from the widget, so it has to be set
    // before the first layout.
    toolsBarView_->resize(view_->width(), kToolsBarHeight);
    layersSeparator_ = new QVLayersSeparatorView(view_);

    // The group's small picture sits on a black rounded backing one point wider on every side.
    presetPreviewBacking_ = new QVRoundRectView(stylesView_);
    presetPreviewBacking_->setGeometry(7, 5, 27, 27);
    presetPreview_ = new QLabel(stylesView_);
    presetPreview_->setGeometry(8, 6, 25, 25);
    presetPreview_->setScaledContents(true);
    groupsButton_ = textButton(stylesView_, QString());
    groupsButton_->setGeometry(38, 4, 140, 29);
    presetLabel_ = new FittingLabel(groupsButton_);
    presetLabel_->setGeometry(8, 0, 132, 29);
    presetLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette lp = presetLabel_->palette();
    lp.setColor(QPalette::WindowText, QColor(235, 235, 235));
    presetLabel_->setPalette(lp);
    createButton_ = textButton(stylesView_, "+");
    resetButton_ = textButton(stylesView_, QVTr("Reset"));
    toggleButton_ = textButton(stylesView_, QVTr("Presets"));
    toggleButton_->setBehavior(1);  // a click flips the pushed state
    groupsButton_->setTarget(this, [this](QVAbstractButton* b) { showGroups(static_cast<QVButton*>(b)); });
    createButton_->setTarget(this, [this](QVAbstractButton*) { addStyle(); });
    resetButton_->setTarget(this, [this](QVAbstractButton*) { reset(); });
    toggleButton_->setTarget(this, [this](QVAbstractButton*) { toggleStyles(); });
    for (QWidget* w : {static_cast<QWidget*>(view_), stylesView_, adjustsView_, layersView_, histogramView_, toolsBarView_})
        w->installEventFilter(this);

    // ---- loading the view, in order ----
    if (!defaults_->hasKey(kQVStylesVisibleKey)) defaults_->setBool(true, kQVStylesVisibleKey);
    stylesEnabled_ = true;
    setHistogramVisibleIfNeededAnimated(false);
    setStyleVisibleIfNeededAnimated(false);
    layoutContainersAnimated(false);
    groupsButton_->setFontSize(16);
    groupsButton_->setPictogramPosition(QVAbstractButton::PictogramLeft);
    groupsButton_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    giveShadow(groupsButton_, QColor(0, 0, 0, 102), {0, -1});
    const std::int64_t index = UDPresetGroupIndex();
    // Called directly because setPresetGroupIndex() returns at once for 0, the value
    // presetGroupIndex_ starts with, and the label would then stay empty. The presets of group 0
    // are left for presets() to fetch.
    updateStylesButtonWithIndex(index);
    setPresetGroupIndex(index);
    giveShadow(createButton_, Qt::black, {1, -1});
    giveShadow(resetButton_, Qt::black, {1, -1});
    view_->setDisabledViewInsets({});
    // stylesVisible() reads this button, so the styles area can follow the stored setting only
    // from here on; hence one more layout.
    toggleButton_->setPushed(defaults_->boolForKey(kQVStylesVisibleKey, true));
    layoutContainersAnimated(false);
}

// Callbacks are cut off before the widgets they use go: first the guarded closures, then the
// library observers, then the chooser, whose callback touches groupsButton_. viewGuard_ is null if
// a parent has already deleted the view, and deleting null does nothing.
QVPresetsAdjustController::~QVPresetsAdjustController() {
    lifetime_.end();
    libraryObservers_.clear();
    chooser_.reset();
    delete viewGuard_.data();
}

QWidget* QVPresetsAdjustController::view() const { return view_; }

// setParent() hides a widget, so show() is needed after it. A null child leaves the area as it
// was.
void QVPresetsAdjustController::adopt(QWidget* area, QWidget* child) {
    if (!child) return;
    child->setParent(area);
    child->setGeometry(area->rect());
    child->show();
}

void QVPresetsAdjustController::setAdjustmentPanelView(QWidget* view, int minimumContentHeight) {
    adjustmentPanel_ = view;
    adjustmentMinimumHeight_ = minimumContentHeight;
    adopt(adjustsView_, view);
    layoutContainersAnimated(false);
}

void QVPresetsAdjustController::setToolsBarView(QWidget* view) {
    adopt(toolsBarView_, view);
    if (view) view->setGeometry(toolsBarView_->rect());
}

void QVPresetsAdjustController::setLayersPanelView(QWidget* view, std::function<int(int)> requiredHeight) {
    layersPanel_ = view;
    layersRequiredHeight_ = std::move(requiredHeight);
    adopt(layersView_, view);
    layoutContainersAnimated(false);
}

void QVPresetsAdjustController::setHistogramView(QWidget* view, int requiredHeight) {
    histogram_ = view;
    histogramRequiredHeight_ = requiredHeight;
    adopt(histogramView_, view);
    layoutContainersAnimated(false);
}

int QVPresetsAdjustController::stylesHeight() const { return stylesVisible() ? kStylesVisibleHeight : kStylesHiddenHeight; }

// Can be negative in a low panel, so callers raise it to 0. A height of 760 with styles at 95, a
// histogram of 100 and an adjustment minimum of 200 gives 365.
int QVPresetsAdjustController::availableHeightForLayersView() const {
    return view_->height() - stylesHeight() - (histogramVisible_ ? histogramRequiredHeight_ : 0) - adjustmentMinimumHeight_;
}

// Without animation the widgets inside are resized here too, except in the styles area, which
// holds several controls with places of their own. With animation the start is the current
// geometry, as no start value is set, and eventFilter() resizes the inner widgets as their area
// changes.
void QVPresetsAdjustController::setFrame(QWidget* w, const QRect& r, bool animated) {
    if (!animated) {
        w->setGeometry(r);
        // The area's widget follows at once (a hidden widget hears of its resize only when shown).
        for (QObject* c : w->children())
            if (auto* child = qobject_cast<QWidget*>(c); child && w != stylesView_) child->setGeometry(QRect(QPoint(), r.size()));
        return;
    }
    auto* a = new QPropertyAnimation(w, "geometry", w);
    a->setDuration(int(kAnimationSeconds * 1000));
    a->setEndValue(r);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// Take a panel of 260 by 760 with styles at 95, a histogram of 100, an adjustment minimum of 200
// and a layers size hint of 150. Available is 365, so the layers get 150, the tools bar keeps 30
// and the adjustments take the rest, 760 - 150 - 95 - 100 - 30 = 385. The tops are then 0, 100,
// 250, 280 and 665. The styles area is placed from the bottom edge, the others from the top.
void QVPresetsAdjustController::layoutContainersAnimated(bool animated) {
    const int H = view_->height(), W = view_->width();
    const int sH = stylesHeight();
    const int hH = histogramVisible_ ? histogramRequiredHeight_ : 0;
    const int available = std::max(0, availableHeightForLayersView());
    int lH = 0;
    // The function's answer is limited only from below, at 0; the size hint is also held to what
    // is available.
    if (layersRequiredHeight_)
        lH = layersRequiredHeight_(available);
    else if (layersPanel_)
        lH = std::min(layersPanel_->sizeHint().height(), available);
    lH = std::max(0, lH);
    const int tH = toolsBarView_->height();
    const int aH = std::max(0, H - lH - sH - hH - tH);
    // Top to bottom (the other way round from bottom-up coordinates): histogram, layers, tools
    // bar, adjustments, styles.
    setFrame(histogramView_, QRect(0, 0, W, hH), animated);
    setFrame(layersView_, QRect(0, hH, W, lH), animated);
    setFrame(toolsBarView_, QRect(0, hH + lH, W, tH), animated);
    setFrame(adjustsView_, QRect(0, hH + lH + tH, W, aH), animated);
    setFrame(stylesView_, QRect(0, H - sH, W, sH), animated);
    // The separator's grooved bottom lies on the layers area's lower edge, above the tools bar.
    setFrame(layersSeparator_, QRect(0, hH + lH - kLayersSeparatorHeight, W, kLayersSeparatorHeight), animated);
    // A layers area lower than the line itself has no room for it. raise() keeps the line above
    // the areas, which fill their own backgrounds.
    layersSeparator_->setVisible(lH >= kLayersSeparatorHeight);
    layersSeparator_->raise();
}

bool QVPresetsAdjustController::stylesVisible() const { return toggleButton_->pushed(); }

// The argument only reaches the callback; the layout asks stylesVisible(), so the toggle button
// has to be set first for the two to agree. Each call raises the generation, and only the latest
// call's timer may clear the flag: with calls at 0 and 0.1 s, the timer at 0.26 s finds its
// generation out of date and does nothing, and the one at 0.36 s clears the flag. Calls without
// animation raise the flag too.
void QVPresetsAdjustController::setStylesVisible(bool visible, bool animated) {
    animationInProgress_ = true;
    const unsigned generation = ++animationGeneration_;
    queue_->asyncAfter(kAnimationFlagSeconds, lifetime_.guard([this, generation] {
        if (generation == animationGeneration_) animationInProgress_ = false;
    }));
    if (stylesToggleCallback) stylesToggleCallback(visible, animated);
    layoutContainersAnimated(animated);
}

// The button has already flipped itself on the click, so its state is passed on and stored, not
// inverted.
void QVPresetsAdjustController::toggleStyles() {
    QV_LOG_DEBUG("toggle styles %d", int(toggleButton_->pushed()));
    setStylesVisible(stylesVisible(), false);
    defaults_->setBool(stylesVisible(), kQVStylesVisibleKey);
    defaults_->synchronize();
}

void QVPresetsAdjustController::setStyleVisibleIfNeededAnimated(bool animated) {
    setStylesVisible(defaults_->boolForKey(kQVStylesVisibleKey, true), animated);
}

void QVPresetsAdjustController::setHistogramVisible(bool visible, bool animated) {
    if (visible == histogramVisible_) return;
    histogramVisible_ = visible;
    layoutContainersAnimated(animated);
}

void QVPresetsAdjustController::setHistogramVisibleIfNeededAnimated(bool animated) {
    setHistogramVisible(defaults_->boolForKey(kQVHistogramVisibleKey, true), animated);
}

void QVPresetsAdjustController::windowDidResize() {
    const int layersNeeded = layersRequiredHeight_ ? layersRequiredHeight_(std::max(0, availableHeightForLayersView()))
                                                   : layersView_->height();
    if (adjustsView_->height() > adjustmentMinimumHeight_ && layersView_->height() == layersNeeded) return;
    layoutContainersAnimated(false);
}

// ---- forwarding ----

namespace {
// One name for hiding, showing and asking, so the three mean the same group.
constexpr const char* kColorTemperatureGroup = "Color Temperature";
}

void QVPresetsAdjustController::setLayerController(std::shared_ptr<QVLayerController> controller) {
    // Calling an empty std::function throws, so each link is tested before use, here and in the
    // methods below.
    if (layersLink_.setLayerController) layersLink_.setLayerController(controller);
    if (histogramLink_.setLayerController) histogramLink_.setLayerController(controller);
}

// The panel keeps no copy: without a layers link, a controller set before reads back as null even
// if the histogram received it.
std::shared_ptr<QVLayerController> QVPresetsAdjustController::layerController() const {
    return layersLink_.layerController ? layersLink_.layerController() : nullptr;
}

void QVPresetsAdjustController::setSingleViewMode(bool on) {
    if (adjustmentLink_.setSingleViewMode) adjustmentLink_.setSingleViewMode(on);
}

bool QVPresetsAdjustController::singleViewMode() const {
    return adjustmentLink_.singleViewMode && adjustmentLink_.singleViewMode();
}

void QVPresetsAdjustController::setColorTemperatureHidden(bool hidden) {
    const auto& change = hidden ? adjustmentLink_.hideGroupWithName : adjustmentLink_.showGroupWithName;
    if (change) change(kColorTemperatureGroup);
}

bool QVPresetsAdjustController::isColorTemperatureHidden() const {
    return adjustmentLink_.isGroupHidden && adjustmentLink_.isGroupHidden(kColorTemperatureGroup);
}

void QVPresetsAdjustController::addStyle() {
    if (addStyleCallback) addStyleCallback();
}

void QVPresetsAdjustController::reset() {
    if (resetCallback) resetCallback();
}

void QVPresetsAdjustController::setLayerControlsEnabled(bool enabled) {
    if (layersLink_.setControlsEnabled) layersLink_.setControlsEnabled(enabled);
}

bool QVPresetsAdjustController::layerControlsEnabled() const {
    return layersLink_.controlsEnabled && layersLink_.controlsEnabled();
}

void QVPresetsAdjustController::setLayerControlsExpanded(bool expanded, bool animated) {
    if (layersLink_.setControlsExpanded) layersLink_.setControlsExpanded(expanded, animated);
}

bool QVPresetsAdjustController::layerControlsExpanded() const {
    return layersLink_.controlsExpanded && layersLink_.controlsExpanded();
}

void QVPresetsAdjustController::setHistogramControlsEnabled(bool enabled) {
    if (histogramLink_.setHistogramEnabled) histogramLink_.setHistogramEnabled(enabled);
}

bool QVPresetsAdjustController::histogramControlsEnabled() const {
    return histogramLink_.histogramEnabled && histogramLink_.histogramEnabled();
}

void QVPresetsAdjustController::resetHistogram() {
    if (histogramLink_.resetHistogram) histogramLink_.resetHistogram();
}

// ---- enabling ----

void QVPresetsAdjustController::setAdjustersEnabled(bool enabled) {
    view_->setUserInteractionEnabled(enabled);
    layoutContainersAnimated(false);
}

bool QVPresetsAdjustController::adjustersEnabled() const { return view_->userInteractionEnabled(); }

// Turning the styles off hides the browser but does not write the setting, so turning them on
// again brings back the stored choice: a stored true gives visible false on disabling and true on
// enabling. The button is set before setStylesVisible(), whose layout reads it.
void QVPresetsAdjustController::setStylesEnabled(bool enabled) {
    if (enabled == stylesEnabled_) return;
    const bool stored = defaults_->boolForKey(kQVStylesVisibleKey, true);
    stylesEnabled_ = enabled;
    createButton_->setButtonEnabled(enabled);
    resetButton_->setButtonEnabled(enabled);
    const bool visible = enabled ? stored : false;
    toggleButton_->setPushed(visible);
    setStylesVisible(visible, false);
}

// An absent key is first stored as 1. With 5 groups, a stored 4 is returned, while 5 or -1 gives 0
// and stays in the settings. An empty library gives 0 too, so the result need not be a valid
// index.
std::int64_t QVPresetsAdjustController::UDPresetGroupIndex() {
    if (!defaults_->hasKey(kQVPresetGroupIndexKey)) defaults_->setInteger(1, kQVPresetGroupIndexKey);
    const std::int64_t stored = defaults_->integerForKey(kQVPresetGroupIndexKey, 1);
    // A stored "not found", or any index outside the library, shows the first group.
    if (stored < 0 || stored >= std::int64_t(library_->presetGroupsCount())) return 0;
    return stored;
}

// The field is set before updatePresets(), which reads it. kNotFound is remembered as the
// selection but not stored, and the presets and label stay as they are.
void QVPresetsAdjustController::setPresetGroupIndex(std::int64_t index) {
    if (index == presetGroupIndex_) return;
    presetGroupIndex_ = index;
    if (index == kNotFound) return;
    defaults_->setInteger(index, kQVPresetGroupIndexKey);
    updatePresets();
    updateStylesButtonWithIndex(index);
}

// A negative index gives an empty list; cast to size_t, -1 would become a huge index. The flag and
// the list are set before the observers run, so one that calls presets() gets the new list without
// starting another load.
void QVPresetsAdjustController::updatePresets() {
    presetsLoaded_ = true;
    presets_ = presetGroupIndex_ < 0 ? std::vector<QVPreset::Ref>{}
                                     : library_->presetsForGroupIndex(std::size_t(presetGroupIndex_));
    tellObservers();
}

const std::vector<QVPreset::Ref>& QVPresetsAdjustController::presets() {
    if (!presetsLoaded_) updatePresets();
    return presets_;
}

void QVPresetsAdjustController::addPresetsObserver(PresetsObserver observer) {
    if (observer) observers_.push_back(std::move(observer));
}

void QVPresetsAdjustController::tellObservers() {
    // Loops over a copy, since an observer that adds another could make the vector reallocate
    // under the loop. The added one is first told at the next update.
    const auto observers = observers_;
    for (const auto& o : observers) o(presets_, presetGroupIndex_);
}

// The label changes only when the queue runs the closure. The index is captured, so a change of
// group in between does not alter what this closure shows.
void QVPresetsAdjustController::updateStylesButtonWithIndex(std::int64_t index) {
    queue_->async(lifetime_.guard([this, index] {
        if (index < 0) return;
        presetLabel_->setText(QVQString(QVLocalizedString(library_->nameForPresetGroupIndex(std::size_t(index)))));
        // Setting the text does not resize the label, so no resize event calls fit(). The cast
        // holds because the constructor makes presetLabel_ a FittingLabel.
        static_cast<FittingLabel*>(presetLabel_)->fit();
        presetPreview_->setPixmap(QVPresetGroupImages::thimbForPresetGroupIndex(*library_, std::size_t(index)));
    }));
}

// Built at first use and then kept. The images go in by library order, so a button's position is
// its group's index.
QVPresetGroupSelectionController* QVPresetsAdjustController::presetGroupSelectionController() {
    if (!chooser_) {
        chooser_ = std::make_unique<QVPresetGroupSelectionController>(QVPresetGroupSelectionController::Callback{}, queue_);
        chooser_->setCallback(lifetime_.guard([this](std::int64_t index, bool dismissed) {
            if (dismissed) groupsButton_->setPushed(false);
            if (index == std::int64_t(library_->allPresetsGroupIndex())) QVStatistics::openAllPreset();
            // The close button reports the pushed group; when that is the current one, this
            // returns at once and nothing is reloaded.
            setPresetGroupIndex(index);
        }));
        std::vector<QPixmap> images;
        for (std::size_t i = 0; i < library_->presetGroupsCount(); ++i)
            images.push_back(QVPresetGroupImages::imageForPresetGroupIndex(*library_, i));
        chooser_->setImages(images);
    }
    return chooser_.get();
}

void QVPresetsAdjustController::showGroups(QVButton* sender) {
    QVPresetGroupSelectionController* chooser = presetGroupSelectionController();
    QPointer<QVButton> button = sender;
    chooser->popover().setCloseHandler([button] {
        if (button) button->setPushed(false);
    });
    chooser->popover().setPopoverPosition(QVPopoverViewController::Above);
    chooser->popover().setOffset(-5);
    chooser->popover().setNeedsAnimations(false);
    chooser->popover().showFromView(sender);
    chooser->setSelectedIndex(presetGroupIndex_);
}

bool QVPresetsAdjustController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == view_) {
            toolsBarView_->resize(view_->width(), toolsBarView_->height());
            windowDidResize();
        } else if (watched == stylesView_) {
            // The three right-hand buttons keep their distance from the right edge, and the groups
            // button takes what is left. At a width of 260 they start at 110, 140 and 194, and the
            // groups button is 260 - 194 = 66 wide, ending 6 before the first of them. Below 254
            // it stays at 60. A new label size also runs fit().
            const int W = stylesView_->width();
            createButton_->setGeometry(W - 150, 6, 26, 25);
            resetButton_->setGeometry(W - 120, 6, 50, 25);
            toggleButton_->setGeometry(W - 66, 6, 60, 25);
            groupsButton_->setGeometry(38, 4, std::max(60, W - 194), 29);
            presetLabel_->setGeometry(8, 0, groupsButton_->width() - 8, 29);
        }
    }
    if (event->type() == QEvent::Resize) {
        // Each area's widget fills its area.
        for (QWidget* area : {adjustsView_, layersView_, histogramView_, toolsBarView_})
            if (watched == area)
                for (QObject* c : area->children())
                    if (auto* w = qobject_cast<QWidget*>(c)) w->setGeometry(area->rect());
    }
    // The base filter returns false, so the widgets still get their own events.
    return QObject::eventFilter(watched, event);
}
