/*
 * Builds the main window with its bars, panels and canvas, and carries one document at a time
 * through binding, loading, reverting and closing. Construction runs in a fixed order: child
 * controllers and document binding, then their views and the top bar's buttons, then the behaviour
 * object, which takes both as plain pointers. setDocument binds a document and loads it if it has
 * no image; the result reaches loadDidFinish, which fills the bars or shows an alert and then
 * tells the load handler. loadGeneration_, loading_ and awaitingPicture_ decide whether a late
 * callback or timer may still act. History changes come in through historyChanged, which refreshes
 * undo and redo.
 */
#include "ui/shell/QVMainWindowController.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QMenuBar>
#include <algorithm>
#include <array>

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/ResourceFailure.h"
#include "foundation/UserDefaults.h"
#include "layers/QVLayerCoordinator.h"
#include "presets/QVPresetManager.h"
#include "services/QVCommon.h"
#include "services/QVProgress.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVBrushContextController.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVHistogramViewController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/browser/QVSidePanelLinks.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/canvas/QVZoomViewController.h"
#include "ui/controls/QVAnimatedProgressView.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVPanelsEnvironment.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVLineProgressView.h"
#include "ui/services/QVDialogs.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMainWindowCommands.h"
#include "ui/shell/QVDocumentBinding.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVProgressSheet.h"

namespace {
QString localized(const char* key) { return QVLocalizedText(key); }

// A button of the top bar: a title, a toggle or a push button.
QVButton* barButton(QWidget* parent, const char* title, bool toggles, const char* name) {
    auto* b = new QVButton(parent);
    b->setObjectName(name);
    b->setTitle(localized(title));
    b->setBehavior(toggles ? 1 : 0);
    // The tool or compare mode that is on shows in the accent colour of the bars.
    if (toggles) b->setSelectedFontColor(QColor::fromRgbF(0.8863f, 0.7176f, 0.3725f));
    b->setFixedHeight(26);
    // The width follows the translated title, so a longer language widens the button instead of
    // cutting the text: a title 38 pixels wide gives a minimum of 58.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(localized(title)) + 20);
    return b;
}
}  // namespace

// The tool and compare buttons in the middle of the top bar, export and share at its right.
struct QVMainWindowController::ToolButtons {
    // Plain pointers, because the widgets belong to their Qt parents. The fields are null until
    // makeToolButtons fills them; apply and cancel stay null until makePluginButtons has run.
    QVButton *move = nullptr, *draw = nullptr, *gradient = nullptr, *crop = nullptr;
    QVButton *quickCompare = nullptr, *detailedCompare = nullptr, *navigator = nullptr;
    QVButton *exportButton = nullptr, *share = nullptr;
    QVButton *apply = nullptr, *cancel = nullptr;
};

// Leaves a window that is complete but not shown and has no document. The defaults and the queue
// are kept by reference and the menu and host by pointer, so they must outlive the controller.
QVMainWindowController::QVMainWindowController(QVMainMenu* menu, qv::UserDefaults& defaults, qv::MainQueue& mainQueue,
                                               QObject* parent, const QVSPluginModeManager* host)
    : QObject(parent),
      menu_(menu),
      defaults_(defaults),
      main_(mainQueue),
      host_(host) {
    QVProgressSheet::install();
    window_ = new QVMainWindow;
    // Closing merely hides the window. window_ stays valid afterwards, showWindow can bring it
    // back, and the destructor is what deletes it.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    if (menu_) window_->setMenuBar(menu_->menuBar());
    // The areas come before awakeFromNib, which embeds their views and hands children_ to the
    // behaviour; it would meet null controllers the other way round.
    makeAreas();
    awakeFromNib();
}

// Takes things down from the outside in: first callbacks and events that could still enter this
// object, then the objects that point at the children and the window, then the progress entries,
// and at last the window. The child controllers are members, so they are destroyed after this body
// has finished.
QVMainWindowController::~QVMainWindowController() {
    lifetime_.end();
    if (window_) window_->removeEventFilter(this);
    // Covers a frame that changed after the last close, or a window that was never closed; the
    // close handler clears the flag once it has written.
    if (frameChanged_) defaults_.synchronize();
    // The behaviour and the binding reach the children and the window: they go first.
    behaviour_.reset();
    binding_.reset();
    // These controllers live on until the members are destroyed, so they are told to let go of the
    // document's layers here.
    if (previewController_) previewController_->setLayerController(nullptr);
    if (presetCollectionController_) presetCollectionController_->setLayerController(nullptr);
    if (histogramViewController_) histogramViewController_->setLayerController(nullptr);
    if (layersViewController_) layersViewController_->setLayerController(nullptr);
    // The registry was given raw pointers to the adapters. They must be taken out before the
    // unique_ptrs free them.
    if (lineBar_) QVProgress::unregisterBackgroundProgressBar(lineBar_.get());
    if (logoBar_) QVProgress::unregisterBackgroundProgressBar(logoBar_.get());
    if (window_) {
        // The key is worked out from the window, so the sheet has to be ended while the window
        // still exists.
        QVProgress::endProgressForWindow(progressKey());
        delete window_.data();
    }
}

const void* QVMainWindowController::progressKey() const { return QVProgressSheet::keyForWindow(window_); }

// The order matters: the tool buttons must exist before makePluginButtons adds its two to the same
// struct, and both must exist before setUpBehaviour passes them on. The undo state is checked at
// the end, when the buttons and the mode queries are in place.
void QVMainWindowController::awakeFromNib() {
    configureProgressView();
    window_->setWindowTitle(QString::fromStdString(QVCommon::applicationName()));
    // The frame is written out at the close and the flag cleared, so the destructor does not write
    // the same value again. The caller's handler runs afterwards and is looked up at that moment,
    // so it may be set later than this.
    window_->setWillCloseHandler([this] {
        if (frameChanged_) defaults_.synchronize();
        frameChanged_ = false;
        if (windowCloseHandler_) windowCloseHandler_();
    });
    // Restored before the event filter is installed, so that putting the window in its old place
    // is not taken for a move by the user.
    restoreWindowFrame();
    window_->installEventFilter(this);
    embedChildViews();
    window_->undoButton()->setTarget(this, [this](QVAbstractButton*) { doUndo(); });
    window_->redoButton()->setTarget(this, [this](QVAbstractButton*) { doRedo(); });
    makeToolButtons();
    // A host's edit ends with Apply or Cancel, in the export buttons' place; the picture goes
    // back in the size it came, so there is no crop.
    makePluginButtons();
    window_->exportLoadContainer()->setVisible(!pluginMode());
    window_->applyCancelContainer()->setVisible(pluginMode());
    tools_->crop->setVisible(!pluginMode());
    setUpBehaviour();
    validateUndoRedo();
}

// Applies the saved frame if it has exactly four whole numbers, is no smaller than the window's
// minimum and can be reached on a screen; otherwise the window keeps its default place. "100 80
// 1200 800" becomes a frame at (100, 80), 1200 wide and 800 high.
void QVMainWindowController::restoreWindowFrame() {
    const QStringList parts = QString::fromStdString(defaults_.stringForKey(kWindowFrameKey, "")).split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) return;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok) return;
    }
    const QRect frame(v[0], v[1], v[2], v[3]);
    const QSize least = window_->minimumSize();
    if (frame.width() < least.width() || frame.height() < least.height()) return;
    // A screen taken away since (or a damaged value) would leave the window out of reach: its
    // top edge, where it is taken to be moved, must lie on a screen the user has now.
    const QRect topEdge(frame.left(), frame.top(), frame.width(), std::min(frame.height(), 40));
    // At least 100 pixels of the top strip, or its whole width if narrower, must lie on one
    // screen. On a single screen 1920 wide, a frame starting at x = 1850 shows 70 pixels and is
    // refused; at x = 1800 it shows 120 and is accepted.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersected(topEdge).width() >= std::min(100, frame.width())) {
            window_->setGeometry(frame);
            return;
        }
}

// Runs on each move and resize, so it changes the stored default but leaves the slower synchronize
// to the close or the destructor. A hidden, minimized or full-screen window is skipped, since its
// geometry is not one to come back to.
void QVMainWindowController::saveWindowFrame() {
    if (!window_ || !window_->isVisible() || (window_->windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen))) return;
    // A maximized window stores the size it would return to. geometry() leaves out the title bar
    // just as setGeometry() does, so the window does not creep at each launch.
    const QRect frame = window_->windowState() & Qt::WindowMaximized ? window_->normalGeometry() : window_->geometry();
    if (!frame.isValid()) return;
    const std::string value = QString("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).toStdString();
    // An unchanged value must not set frameChanged_, which would cause a needless write at the
    // close.
    if (value == defaults_.stringForKey(kWindowFrameKey, "")) return;
    defaults_.setString(value, kWindowFrameKey);
    frameChanged_ = true;
}

// Watches and never consumes: the base class returns false, so the window still handles its own
// move and resize.
bool QVMainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) saveWindowFrame();
    return QObject::eventFilter(watched, event);
}

// Makes the buttons without any action; setUpBehaviour connects them once the behaviour exists.
// The stretch on both sides of the middle row keeps the tools centred, while the single one before
// Export pushes that pair to the right.
void QVMainWindowController::makeToolButtons() {
    tools_ = std::make_unique<ToolButtons>();
    auto* middle = new QWidget;
    auto* row = new QHBoxLayout(middle);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(4);
    ToolButtons& t = *tools_;
    t.move = barButton(middle, "Move", true, "moveButton");
    t.draw = barButton(middle, "Brush", true, "drawButton");
    t.gradient = barButton(middle, "Gradient", true, "gradientButton");
    t.crop = barButton(middle, "Crop", true, "cropButton");
    t.quickCompare = barButton(middle, "Compare", true, "quickCompareButton");
    t.detailedCompare = barButton(middle, "Split", true, "detailedCompareButton");
    t.navigator = barButton(middle, "Navigator", true, "zoomPreviewButton");
    row->addStretch(1);
    for (QVButton* b : {t.move, t.draw, t.gradient, t.crop}) row->addWidget(b);
    row->addSpacing(12);
    for (QVButton* b : {t.quickCompare, t.detailedCompare, t.navigator}) row->addWidget(b);
    row->addStretch(1);
    QVMainWindow::embed(window_->previewControlButtonContainer(), middle);
    auto* right = new QWidget;
    auto* exportRow = new QHBoxLayout(right);
    exportRow->setContentsMargins(0, 4, 0, 4);
    exportRow->setSpacing(6);
    t.exportButton = barButton(right, "Export", false, "exportButton");
    t.share = barButton(right, "Share", false, "shareButton");
    exportRow->addStretch(1);
    exportRow->addWidget(t.exportButton);
    exportRow->addWidget(t.share);
    QVMainWindow::embed(window_->exportLoadContainer(), right);
}

// The two buttons are made in both modes, and awakeFromNib hides their container when there is no
// host. applyButton and cancelButton therefore return a button in either mode.
void QVMainWindowController::makePluginButtons() {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(6);
    tools_->cancel = barButton(holder, "Cancel", false, "cancelPluginButton");
    tools_->apply = barButton(holder, "Apply", false, "applyPluginButton");
    row->addStretch(1);
    row->addWidget(tools_->cancel);
    row->addWidget(tools_->apply);
    // The action is read at the click rather than captured, so setPluginActions may be called
    // after the window is built, or again later. Until then a click does nothing.
    tools_->apply->setTarget(this, [this](QVAbstractButton*) {
        if (applyAction_) applyAction_();
    });
    tools_->cancel->setTarget(this, [this](QVAbstractButton*) {
        if (cancelAction_) cancelAction_();
    });
    QVMainWindow::embed(window_->applyCancelContainer(), holder);
}

void QVMainWindowController::setPluginActions(std::function<void()> apply, std::function<void()> cancel) {
    applyAction_ = std::move(apply);
    cancelAction_ = std::move(cancel);
}

QVButton* QVMainWindowController::applyButton() const { return tools_->apply; }

QVButton* QVMainWindowController::cancelButton() const { return tools_->cancel; }

// Gathers the window's widgets for the behaviour, creates it, and routes the top bar's clicks to
// its parts. It needs children_ from makeAreas and the buttons from both make methods.
void QVMainWindowController::setUpBehaviour() {
    const ToolButtons& t = *tools_;
    QVMainWindowBehaviour::Views v;
    v.window = window_;
    v.content = window_->centralWidget();
    v.topBar = window_->topBarView();
    v.imageContainer = window_->imageAreaView();
    v.leftContainer = window_->leftViewContainer();
    v.rightContainer = window_->rightViewContainer();
    v.bottomContainer = window_->bottomViewContainer();
    v.brushViewContainer = window_->brushViewContainer();
    v.moveButton = t.move;
    v.drawButton = t.draw;
    v.gradientButton = t.gradient;
    v.cropButton = t.crop;
    v.quickCompareButton = t.quickCompare;
    v.detailedCompareButton = t.detailedCompare;
    v.zoomPreviewButton = t.navigator;
    v.shareButton = t.share;
    v.undoButton = window_->undoButton();
    v.redoButton = window_->redoButton();
    v.rightPanelToggleButton = window_->rightPanelToggleButton();
    v.applyCancelContainer = window_->applyCancelContainer();
    v.backgroundView = window_->backgroundView();
    behaviour_ = std::make_unique<QVMainWindowBehaviour>(v, children_, defaults_);
    QVMainWindowBehaviour* b = behaviour_.get();
    // A QPointer turns null when the window is deleted, so a slide that ends late finds that out
    // instead of calling into freed memory.
    QPointer<QVMainWindow> window = window_;
    // The window's own layout follows each container once its slide has ended.
    b->sideViews().setContainerVisibilityHandler([window](QVWindowSideViews::Container side, bool visible) {
        if (!window) return;
        if (side == QVWindowSideViews::Container::Left) window->setLeftViewVisible(visible);
        if (side == QVWindowSideViews::Container::Right) window->setRightViewVisible(visible);
        if (side == QVWindowSideViews::Container::Bottom) window->setBottomViewVisible(visible);
    });
    // Both handlers are set before setUp, so whatever it reports or triggers already finds them.
    b->documentCommands().setRevertToSavedHandler([this] { revertToSaved(); });
    b->setUp(pluginMode());
    // The click handlers and mode queries below keep raw pointers into behaviour_. They hold only
    // while that object lives, so replacing behaviour_ would mean setting every one of them again.
    QVWindowTools* tools = &b->tools();
    t.move->setTarget(this, [tools](QVAbstractButton*) { tools->onMoveButton(); });
    t.draw->setTarget(this, [tools](QVAbstractButton*) { tools->onDrawButton(); });
    t.gradient->setTarget(this, [tools](QVAbstractButton*) { tools->onGradientButton(); });
    t.crop->setTarget(this, [tools](QVAbstractButton*) { tools->onCropButton(); });
    t.quickCompare->setTarget(this, [tools](QVAbstractButton*) { tools->toggleQuickCompare(); });
    // Unlike its neighbours, this one passes on the button's pushed state, so the layout follows
    // what the button shows.
    t.detailedCompare->setTarget(this, [tools](QVAbstractButton* button) { tools->toggleDetailedCompare(button->pushed()); });
    t.navigator->setTarget(this, [tools](QVAbstractButton*) { tools->toggleZoomPreview(); });
    QVWindowDocumentCommands* commands = &b->documentCommands();
    t.exportButton->setTarget(this, [commands](QVAbstractButton*) { commands->exportImage(); });
    t.share->setTarget(this, [commands](QVAbstractButton*) { commands->share(); });
    QVWindowSideViews* side = &b->sideViews();
    window_->rightPanelToggleButton()->setTarget(this, [side](QVAbstractButton*) { side->toggleRightView(); });
    // From here on isCropMode and isGradientMode give real answers; before this they return false.
    // The call also refreshes the undo buttons.
    setModeQueries([tools] { return tools->isCropMode(); }, [tools] { return tools->isGradientMode(); });
    if (menu_) b->installMenu(*menu_);
}

void QVMainWindowController::configureProgressView() {
    QVLineProgressView* line = window_->progressView();
    line->setContinual(true);
    line->setAnimateOpacity(true);
    // Both colours have an alpha of 0, so the line is fully transparent.
    line->setColor(QColor(0, 0, 0, 0));
    line->setBackgroundColor(QColor(0, 0, 0, 0));
    lineBar_ = std::make_unique<QVLineProgressBarAdapter>(line);
    logoBar_ = std::make_unique<QVAnimatedProgressBarAdapter>(window_->logoProgressView());
    // The registry keeps raw pointers, so these adapters must stay in place until the destructor
    // unregisters them.
    QVProgress::registerBackgroundProgressBar(lineBar_.get());
    QVProgress::registerBackgroundProgressBar(logoBar_.get());
}

void QVMainWindowController::showWindow() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool QVMainWindowController::isWindowVisible() const { return window_ && window_->isVisible(); }

// Replaces whatever was bound, null included, and starts a load if the new document has no image.
// The same document may be passed again, which is how a revert reloads it. The load handler hears
// of loads alone: binding null or a document with an image does not call it.
void QVMainWindowController::setDocument(const QVDocument::Ref& document) {
    // Raised on every call, even with null, so that results and timers of an earlier load can tell
    // they are out of date.
    ++loadGeneration_;
    if (loading_ || awaitingPicture_) {
        // A document replaced while it loads, or while its first picture is awaited: its sheet
        // goes with it.
        loading_ = false;
        endLoadingProgress();
    }
    document_ = document;
    binding_->bind(document_);
    // With no document the undo manager is null too, so the behaviour never keeps the history of
    // one that was let go.
    if (behaviour_) behaviour_->setDocument(document_, document_ ? &document_->undoManager() : nullptr);
    window_->setWindowTitle(QString::fromStdString(document_ ? document_->displayName(host_) : QVCommon::applicationName()));
    validateUndoRedo();
    if (!document_) return;
    QVLayerController::Ref controller = document_->layerController();
    if (controller->image()) return;  // a document whose image is present is not loaded again
    // Until the new picture comes, the bar says nothing rather than the picture before's size and
    // exposures.
    exifInfoBarController()->presentImageData(nullptr);
    loading_ = true;
    // This pair is matched by the pair of end calls in endLoadingProgress, or by the same two in
    // the failure branch of loadDidFinish. A new way out of loading must make both.
    QVProgress::beginProgressWithPercentsForWindow(progressKey(), QVLocalizedText("Loading...").toStdString());
    QVProgress::beginBackgroundProgress();
    const std::uint64_t generation = loadGeneration_;
    QVDocument::Ref bound = document_;
    document_->load(
        lifetime_.guard([this, generation, bound](QVImage::Ref image, const std::string& error) {
            // Comparing documents is not enough, because a revert binds the same one again. If a
            // load started at generation 4 ends after the revert raised the counter to 5, the
            // document matches but the number does not, and the old result is dropped.
            if (generation != loadGeneration_ || bound != document_) return;
            loadDidFinish(bound, image, error);
        }),
        false, progressKey());
}

// The active layer is shared through QVLayerCoordinator and may still belong to the document
// before. It is kept if it is in this stack; otherwise the first layer takes over. An empty stack
// changes nothing.
void QVMainWindowController::activateFirstLayer() {
    if (!document_) return;
    const auto& layers = document_->layerController()->layers();
    if (layers.empty()) return;
    const QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    if (!active || std::find(layers.begin(), layers.end(), active) == layers.end())
        QVLayerCoordinator::activateLayer(layers.front());
}

// Reached just for the current load, since setDocument's callback has filtered out stale ones. A
// null image is what counts as failure; the error text merely chooses the wording.
void QVMainWindowController::loadDidFinish(const QVDocument::Ref& document, const QVImage::Ref& image,
                                           const std::string& error) {
    // Cleared first, because the progress timer and the handler that ends the sheet both refuse to
    // act while a load is under way.
    loading_ = false;
    if (!image) {
        // Nothing half-made stays: the sheet goes at once, the alert says why, and the window lets
        // the document go before anything else is shown.
        QVProgress::endProgressForWindow(progressKey());
        QVProgress::endBackgroundProgress();
        defaults_.setBool(true, kShouldOpenCustomOpenDialogKey);
        defaults_.synchronize();
        QVAlert alert;
        alert.messageText = localized("Unable to open document");
        // A picture refused for want of memory is not damaged: saying so would send the photographer
        // after the wrong cause, so the sentence that says what it needs stands alone.
        if (error.find(qv::kNotEnoughMemory) != std::string::npos) {
            // The reason is recognized by finding the marker text anywhere in the error, so code
            // that wraps the message must keep that text intact.
            alert.informativeText = QString::fromStdString(error);
        } else {
            alert.informativeText = localized("It may be damaged or use a file format that program doesn\u2019t recognize.");
            if (!error.empty()) alert.informativeText += "\n\n" + QString::fromStdString(error);
        }
        alert.buttons = {localized("OK")};
        QVDialogs::shared().showAlert(window_, alert, lifetime_.guard([this, document, error](int, bool) {
            // Another document may have been bound while the alert was open, and that one must
            // stay. The load handler is told of the failure either way.
            if (document_ == document) setDocument(nullptr);
            if (loadHandler_) loadHandler_(document, false, error);
        }));
        return;
    }
    QVProgress::setProgressForWindow(1.0, progressKey());
    endProgressWhenThePictureShows();
    defaults_.setBool(false, kShouldOpenCustomOpenDialogKey);
    defaults_.synchronize();
    QVStatistics::record("imageDidLoad");
    activateFirstLayer();
    // The zoom shows in the EXIF bar unless a compare layout is up; both bars zoom within the
    // navigator's range.
    // The bar tells the size of the picture the document shows: a document saved cropped comes
    // back with its crop, and the loaded image is the whole uncropped merge; one saved turned
    // comes back turned.
    const QVImage::Ref shown = document->layerController()->sourceImage();
    exifInfoBarController()->presentImageData(shown ? shown : image, document->layerController()->orientation());
    exifInfoBarController()->setShowZoom(previewController()->mode() == QVCompareLayout::Single);
    // The zoom controller can be null; the bars then keep the range they had.
    if (QVZoomViewController* zoom = previewController()->zoomViewController()) {
        exifInfoBarController()->setMinZoom(zoom->min(), zoom->max());
        brushControlController()->setMinZoom(zoom->min(), zoom->max());
    }
    window_->setWindowTitle(QString::fromStdString(document->displayName(host_)));
    validateUndoRedo();
    // Called last, when title, bars and active layer are settled, so the handler may bind another
    // document without this method overwriting its state.
    if (loadHandler_) loadHandler_(document, true, {});
}

// Refused while a load is running. On failure nothing is bound again, so the window goes on with
// the document as it was.
void QVMainWindowController::revertToSaved() {
    if (!document_ || loading_) return;
    std::string error;
    if (!document_->revertToSaved(&error)) {
        QVAlert alert;
        alert.messageText = localized("The document could not be reverted.");
        alert.informativeText = QString::fromStdString(error);
        alert.buttons = {localized("OK")};
        QVDialogs::shared().showAlert(window_, alert, [](int, bool) {});
        return;
    }
    // The document now holds the stack of its file without its picture: bound again, it is
    // loaded as when it was opened.
    setDocument(document_);
}

void QVMainWindowController::endLoadingProgress() {
    // Cleared before anything else, which turns the second of the two waiting calls, the canvas
    // handler or the long timer, into a no-op.
    awaitingPicture_ = false;
    QVProgress::endProgressForWindow(progressKey());
    QVProgress::endBackgroundProgress();
}

// Chooses between a short fixed delay and waiting for the canvas. Waiting makes sense only when
// the canvas is visible and still empty; in the other cases no first picture would come to end the
// sheet.
void QVMainWindowController::endProgressWhenThePictureShows() {
    const std::uint64_t generation = loadGeneration_;
    QVImageView* canvas = previewController()->mainImageView();
    if (!canvas || !canvas->isVisible() || canvas->previewImage()) {
        main_.asyncAfter(kProgressEndSeconds, lifetime_.guard([this] {
            // If another load is under way when the timer fires, the sheet is left to that load.
            if (!loading_) endLoadingProgress();
        }));
        return;
    }
    // The first picture of a large merge waits for its tone map well after the load: the sheet
    // says the work goes on until the picture is there, rather than leave a blank canvas.
    awaitingPicture_ = true;
    // Handed to both the canvas and the timer, and whichever comes first ends the sheet. The
    // generation keeps a timer set for load 7 from ending the sheet of load 8, which may itself be
    // waiting for its picture up to 120 seconds later.
    auto endOnce = lifetime_.guard([this, generation] {
        if (awaitingPicture_ && !loading_ && generation == loadGeneration_) endLoadingProgress();
    });
    canvas->setPreviewShownHandler(endOnce);
    main_.asyncAfter(kPictureWaitSeconds, endOnce);
}

void QVMainWindowController::rotateBy(int step) {
    if (!document_) return;
    QVMainWindowCommands::rotateBy(*document_->layerController(), step);
}

namespace {
// True while a stroke is going into the active layer's mask. A missing layer or a layer without a
// mask counts as not drawing.
bool maskDrawing() {
    const QVLayer::Ref active = QVLayerCoordinator::activeLayer();
    const QVMask::Ref mask = active ? active->mask() : nullptr;
    return mask && mask->isDrawing();
}
}  // namespace

// The mask is checked at the moment of the call, since validateUndoRedo does not take drawing into
// account when it enables the button.
void QVMainWindowController::doUndo() {
    if (!document_ || maskDrawing()) return;
    document_->undoManager().undo();
}

void QVMainWindowController::doRedo() {
    if (!document_ || maskDrawing()) return;
    document_->undoManager().redo();
}

bool QVMainWindowController::canUndo() const { return document_ && document_->undoManager().canUndo(); }

bool QVMainWindowController::canRedo() const { return document_ && document_->undoManager().canRedo(); }

// Must run after anything that changes the history, the document or the crop and gradient modes,
// because the buttons do not ask by themselves. The window and the menu are each optional here.
void QVMainWindowController::validateUndoRedo() {
    const bool special = isCropMode() || isGradientMode();
    if (window_) {
        window_->undoButton()->setButtonEnabled(QVUndoAllowed({canUndo(), special}, QVUndoPlace::TopBar));
        window_->redoButton()->setButtonEnabled(QVUndoAllowed({canRedo(), special}, QVUndoPlace::TopBar));
    }
    if (menu_) menu_->validate();
}

// Names the file without its folder, and fills the "%@" places by hand because QString::arg does
// not know that form. A reason, if given, follows the fixed text after a blank line.
void QVMainWindowController::showBrokenImageAlertWithImagePath(const std::string& path, const std::string& reason,
                                                               std::function<void()> done) {
    QVAlert alert;
    alert.messageText = localized("The file \u201C%@\u201D could not be opened.")
                            .replace("%@", QFileInfo(QString::fromStdString(path)).fileName());
    alert.informativeText = localized("It may be damaged or use a file format that %@ doesn\u2019t recognize.")
                                .replace("%@", QString::fromStdString(QVCommon::applicationName()));
    if (!reason.empty()) alert.informativeText += "\n\n" + QString::fromStdString(reason);
    alert.buttons = {localized("OK")};
    // A hidden window cannot carry the alert, so it is then shown without a parent.
    QWidget* parent = window_ && window_->isVisible() ? window_.data() : nullptr;
    // Captures done alone and not this controller, so the answer is passed on even if the
    // controller has gone by then.
    QVDialogs::shared().showAlert(parent, alert, [done](int, bool) {
        if (done) done();
    });
}

// The undo buttons depend on both answers, so they are checked again as soon as the queries
// change.
void QVMainWindowController::setModeQueries(std::function<bool()> cropMode, std::function<bool()> gradientMode) {
    cropMode_ = std::move(cropMode);
    gradientMode_ = std::move(gradientMode);
    validateUndoRedo();
}

// ---- the areas ----

void QVMainWindowController::makeAreas() {
    exifInfoBarController_ = std::make_unique<QVExifInfoBarController>();
    brushControlController_ = std::make_unique<QVBrushControlController>(nullptr, &main_);
    cropBarController_ = std::make_unique<QVCropBarController>();
    presetsAdjustController_ = std::make_unique<QVPresetsAdjustController>(&main_, &defaults_);
    adjustController_ = std::make_unique<QVAdjustController>(&main_, &defaults_);
    layersViewController_ = std::make_unique<QVLayersViewController>(&main_);
    histogramViewController_ = std::make_unique<QVHistogramViewController>(nullptr, &main_);
    presetCollectionController_ = std::make_unique<QVPresetCollectionController>(&main_);
    previewController_ = std::make_unique<QVPreviewController>(&main_, &defaults_);
    // Takes the brush bar's controller, which must therefore be made before it.
    brushContextController_ = std::make_unique<QVBrushContextController>(brushControlController_.get());
    // Raw pointers to the controllers above, used by the binding and later the behaviour; the
    // controllers must not be replaced while either lives. The layers panel is not among them and
    // gets the document's layers through the environment in linkSidePanel.
    children_ = {.preview = previewController_.get(),
                 .cropBar = cropBarController_.get(),
                 .brushBar = brushControlController_.get(),
                 .brushContext = brushContextController_.get(),
                 .exifBar = exifInfoBarController_.get(),
                 .sidePanel = presetsAdjustController_.get(),
                 .browser = presetCollectionController_.get(),
                 .histogram = histogramViewController_.get(),
                 .adjustments = adjustController_.get()};
    binding_ = std::make_unique<QVDocumentBinding>(children_, QVPresetManager::sharedManager(), [this] { historyChanged(); });
}

void QVMainWindowController::historyChanged() {
    validateUndoRedo();
    // The binding exists before the behaviour is made and can still report after it has been
    // reset, hence the check.
    if (behaviour_) behaviour_->tools().validateUndoRedo();
}

QVPreviewController* QVMainWindowController::previewController() { return previewController_.get(); }
QVExifInfoBarController* QVMainWindowController::exifInfoBarController() { return exifInfoBarController_.get(); }
QVBrushControlController* QVMainWindowController::brushControlController() { return brushControlController_.get(); }
QVCropBarController* QVMainWindowController::cropBarController() { return cropBarController_.get(); }
QVPresetsAdjustController* QVMainWindowController::presetsAdjustController() { return presetsAdjustController_.get(); }
QVHistogramViewController* QVMainWindowController::histogramViewController() { return histogramViewController_.get(); }
QVAdjustController* QVMainWindowController::adjustController() { return adjustController_.get(); }
QVLayersViewController* QVMainWindowController::layersViewController() { return layersViewController_.get(); }
QVBrushContextController* QVMainWindowController::brushContextController() { return brushContextController_.get(); }
QVPresetCollectionController* QVMainWindowController::presetCollectionController() {
    return presetCollectionController_.get();
}

// Gives both panels the same set of callbacks, then joins the histogram and the panels to the side
// panel. The callbacks look up document_ and behaviour_ at each call, so the panels need no notice
// when either changes; without a behaviour, every mode question answers false.
void QVMainWindowController::linkSidePanel() {
    // What the panels ask of the window; the behaviour answers once it is made (it is made after
    // the panels, and goes before them).
    QVPanelsEnvironment environment;
    environment.layerController = [this]() -> std::shared_ptr<QVLayerController> {
        return document_ ? document_->layerController() : nullptr;
    };
    environment.isCropMode = [this] { return behaviour_ && behaviour_->tools().isCropMode(); };
    environment.isGradientMode = [this] { return behaviour_ && behaviour_->tools().isGradientMode(); };
    environment.isOverlayActive = [this] { return behaviour_ && behaviour_->tools().isOverlayActive(); };
    environment.pickCenter = [this](QVPanelsEnvironment::CenterPick callback) {
        // Without a behaviour the request is dropped and the callback is never run.
        if (behaviour_) behaviour_->tools().pickCenterWithCallback(std::move(callback));
    };
    environment.isCenterPickUnderWay = [this] { return behaviour_ && behaviour_->tools().isCenterPickUnderWay(); };
    environment.toggleShowMask = [this] { brushControlController()->toggleShowMask(); };
    adjustController()->setEnvironment(environment);
    layersViewController()->setEnvironment(environment);
    QVPresetsAdjustController& side = *presetsAdjustController();
    QVLinkHistogram(side, *histogramViewController());
    QVLinkLayersPanel(side, *layersViewController());
    QVLinkAdjustmentPanel(side, *adjustController());
}

// Puts each area's view into its container and sets what shows at the start. The side panel is
// linked before it is embedded and before its presets are first updated.
void QVMainWindowController::embedChildViews() {
    // The info bars, in this order, each the size of the container; the EXIF bar shows (the
    // window starts in navigation, where the tools' bars are folded away).
    QWidget* bars = window_->brushViewContainer();
    QWidget* exif = exifInfoBarController()->view();
    QWidget* brush = brushControlController()->view();
    QWidget* crop = cropBarController()->view();
    for (QWidget* bar : {exif, brush, crop}) QVMainWindow::addToContainer(bars, bar);
    // The three bars share one container, so the two that are not in use must be hidden
    // explicitly.
    brush->hide();
    crop->hide();
    exif->show();
    // The side panel with the histogram, the layers panel and the adjustment panel in it.
    QVPresetsAdjustController* side = presetsAdjustController();
    linkSidePanel();
    QVMainWindow::embed(window_->rightViewContainer(), side->view());
    // The presets browser under the canvas; the side panel chooses its group and shows or hides it.
    QVPresetCollectionController* browser = presetCollectionController();
    QVMainWindow::embed(window_->bottomViewContainer(), browser->view());
    // The browser hears each change of the side panel's presets once; the strip's showing and
    // the zoom between the canvas and the bars are the behaviour's to wire.
    side->addPresetsObserver([browser](const std::vector<QVPreset::Ref>& presets, std::int64_t group) {
        browser->setPresetGroupIndex(group);
        browser->setVisiblePresets(presets);
    });
    // Comes after the observer is added, so that the presets it announces reach the browser.
    side->updatePresets();
    // Sets the strip's first state directly; later changes go through the behaviour's container
    // handler.
    window_->setBottomViewVisible(side->stylesVisible());
    // The editing canvas.
    QVMainWindow::embed(window_->imageViewContainer(), previewController()->view());
}
