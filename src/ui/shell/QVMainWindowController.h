#pragma once
// The controller of the one main window: sets the window up, binds a document and loads it
// under a progress sheet, reacts to the end of the load (the picture, or the "Unable to open
// document" alert and nothing half-made left behind), undo and redo with the document's history,
// rotation, the broken-image alert, and the window's close.
//
// The window's areas are child controllers made once, with the window, and put into the containers of
// QVMainWindow: the editing canvas (image container), the EXIF bar, the mask tool bar and the
// crop bar (info-bar container, one shown at a time), the side panel with the histogram and the
// adjustment panel (right container) and the presets browser (bottom container). The controller
// hands them the document's layer controller and wires them with callbacks; they never reach for
// each other. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/QVDocument.h"
#include "foundation/Lifetime.h"
#include "foundation/NotificationCenter.h"

namespace qv {
class MainQueue;
class UserDefaults;
}  // namespace qv

class QVAdjustController;
class QVAnimatedProgressBarAdapter;
class QVBrushContextController;
class QVButton;
class QVBrushControlController;
class QVMainWindowBehaviour;
class QVDocumentBinding;
class QVCropBarController;
class QVExifInfoBarController;
class QVHistogramViewController;
class QVLayersViewController;
class QVLineProgressBarAdapter;
class QVMainMenu;
class QVPresetCollectionController;
class QVPresetsAdjustController;
class QVSPluginModeManager;
class QVPreviewController;
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVWindowChildren.h"


class QVMainWindowController : public QObject {
public:
    static constexpr const char* kShouldOpenCustomOpenDialogKey = "kShouldOpenCustomOpenDialog";
    // The sheet ends this long after it showed the whole of the load when no picture is awaited.
    static constexpr double kProgressEndSeconds = 0.2;
    static constexpr double kPictureWaitSeconds = 120;
    // The window's frame between launches: "x y width height" of its normal geometry.
    static constexpr const char* kWindowFrameKey = "TalvernMainWindow";

    // `menu` (not owned, may be null) is the application's main menu; the window takes its bar.
    // `host` (not owned): a host started the application to edit its picture; Apply and Cancel
    // take the place of export and share, the tools that change the picture's size go, and the
    // title is the name the host gave the picture.
    QVMainWindowController(QVMainMenu* menu, qv::UserDefaults& defaults, qv::MainQueue& mainQueue,
                           QObject* parent = nullptr, const QVSPluginModeManager* host = nullptr);
    ~QVMainWindowController() override;

    QVMainWindow* window() const { return window_; }
    // The key the progress registry knows the window by.
    const void* progressKey() const;
    void showWindow();
    bool isWindowVisible() const;

    // Binds a document (null unbinds). A document without its image is loaded, under a
    // "Loading..." sheet whose percents follow the merge; one with its image is shown as it is.
    void setDocument(const QVDocument::Ref& document);
    const QVDocument::Ref& document() const { return document_; }
    bool isLoading() const { return loading_; }

    // After every load: (document, ok, error). On failure the alert has been answered and the
    // window unbound; the caller closes the document and shows what comes next.
    using LoadHandler = std::function<void(const QVDocument::Ref& document, bool ok, const std::string& error)>;
    void setLoadHandler(LoadHandler handler) { loadHandler_ = std::move(handler); }
    // Called when the window is about to close.
    void setWindowCloseHandler(std::function<void()> handler) { windowCloseHandler_ = std::move(handler); }

    // File > Revert to Saved for a document with a native file: the file is read again and its
    // picture loaded as when it is opened; a file that cannot be read is named in an alert and
    // the document stays as it was.
    void revertToSaved();

    // The picture turned a quarter along 1, 6, 3, 8 (`QVMainWindowCommands::rotatedOrientation`).
    void rotateBy(int step);
    // Nothing while the active layer's mask is being drawn.
    void doUndo();
    void doRedo();
    bool canUndo() const;
    bool canRedo() const;
    void validateUndoRedo();

    // "The file “name” could not be opened." with `reason` under the fixed text; `done` runs once
    // it is answered.
    void showBrokenImageAlertWithImagePath(const std::string& path, const std::string& reason,
                                           std::function<void()> done = {});

    bool pluginMode() const { return host_ != nullptr; }
    // What the host's Apply and Cancel buttons do (plug-in mode only).
    void setPluginActions(std::function<void()> apply, std::function<void()> cancel);
    QVButton* applyButton() const;
    QVButton* cancelButton() const;

    // The special tools, as the window's behaviour reports them (off until it is wired).
    void setModeQueries(std::function<bool()> cropMode, std::function<bool()> gradientMode);
    bool isCropMode() const { return cropMode_ && cropMode_(); }
    bool isGradientMode() const { return gradientMode_ && gradientMode_(); }

    // ---- the child controllers (made with the window, wired once) ----
    QVPreviewController* previewController();
    QVExifInfoBarController* exifInfoBarController();
    QVBrushControlController* brushControlController();
    QVCropBarController* cropBarController();
    QVPresetsAdjustController* presetsAdjustController();
    QVHistogramViewController* histogramViewController();
    QVAdjustController* adjustController();
    QVPresetCollectionController* presetCollectionController();
    QVBrushContextController* brushContextController();
    QVLayersViewController* layersViewController();
    // What a photographer does with the window: states, keys, menus, side panels, export.
    QVMainWindowBehaviour* behaviour() const { return behaviour_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every area of the window, made once, before anything is wired; the document binding over them.
    void makeAreas();
    // After each step of the bound document's history: the undo and redo buttons and items.
    void historyChanged();
    void awakeFromNib();
    // The frame stored under kWindowFrameKey, when it is whole and lies on a screen.
    void restoreWindowFrame();
    void saveWindowFrame();
    void configureProgressView();
    void loadDidFinish(const QVDocument::Ref& document, const QVImage::Ref& image, const std::string& error);
    // Ends the loading sheet as the canvas shows the loaded picture, or kProgressEndSeconds after
    // the load when no picture is to come there (the canvas hidden, or showing one already), or
    // at the latest kPictureWaitSeconds after the load.
    void endProgressWhenThePictureShows();
    void endLoadingProgress();
    void activateFirstLayer();
    void embedChildViews();
    void makeToolButtons();
    void makePluginButtons();
    void setUpBehaviour();
    void linkSidePanel();

    QVMainMenu* menu_;
    qv::UserDefaults& defaults_;
    qv::MainQueue& main_;
    QPointer<QVMainWindow> window_;
    std::unique_ptr<QVPreviewController> previewController_;
    std::unique_ptr<QVExifInfoBarController> exifInfoBarController_;
    std::unique_ptr<QVBrushControlController> brushControlController_;
    std::unique_ptr<QVCropBarController> cropBarController_;
    std::unique_ptr<QVPresetsAdjustController> presetsAdjustController_;
    std::unique_ptr<QVHistogramViewController> histogramViewController_;
    std::unique_ptr<QVAdjustController> adjustController_;
    std::unique_ptr<QVPresetCollectionController> presetCollectionController_;
    std::unique_ptr<QVBrushContextController> brushContextController_;
    std::unique_ptr<QVLayersViewController> layersViewController_;
    QVWindowChildren children_;  // the areas above, as the binding and the behaviour take them
    std::unique_ptr<QVDocumentBinding> binding_;
    std::unique_ptr<QVMainWindowBehaviour> behaviour_;
    struct ToolButtons;
    std::unique_ptr<ToolButtons> tools_;
    QVDocument::Ref document_;
    bool loading_ = false;
    bool awaitingPicture_ = false;  // the load is done, its sheet waits for the canvas's picture
    std::uint64_t loadGeneration_ = 0;
    std::unique_ptr<QVLineProgressBarAdapter> lineBar_;
    std::unique_ptr<QVAnimatedProgressBarAdapter> logoBar_;
    LoadHandler loadHandler_;
    std::function<void()> windowCloseHandler_;
    std::function<bool()> cropMode_, gradientMode_;
    const QVSPluginModeManager* host_ = nullptr;
    std::function<void()> applyAction_, cancelAction_;
    bool frameChanged_ = false;
    qv::Lifetime lifetime_;
};
