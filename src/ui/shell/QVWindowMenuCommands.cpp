/*
 * Holds one table from command to handler and serves it two ways: run looks a command up directly,
 * and install copies the handlers into the main menu. The constructor fills the table, so run
 * works before there is a menu. install also builds the items that depend on this window and adds
 * a validator, which takes a fresh menuState for the shared rules and answers a few items itself.
 * The handlers keep next to no state of their own; they reach the tools, side views, document
 * commands and active layer when they run. The source-image submenu depends on the picture and has
 * to be rebuilt when the document changes.
 */
#include "ui/shell/QVWindowMenuCommands.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "foundation/UndoManager.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/browser/QVTextureMenu.h"
#include "ui/browser/QVTexturePicker.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/shell/QVExportController.h"
#include "ui/shell/QVMainWindowBehaviour.h"
#include "ui/shell/QVMainWindowCommands.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVOverlayWindows.h"
#include "ui/shell/QVShareManager.h"
#include "ui/shell/QVWorkspace.h"

namespace {

std::string actionOf(const QAction* item) { return QVMenuItemAction(item).toStdString(); }
std::int64_t tagOf(const QAction* item) { return QVMenuItemTag(item); }

}  // namespace

QVWindowMenuCommands::QVWindowMenuCommands(QVMainWindowBehaviour& window, QObject* parent)
    : QObject(parent), b_(window) {
    defineActions();
}

// The result tells whether the command has a handler, not whether it had an effect: a mask command
// without a brush bar still gives true.
bool QVWindowMenuCommands::run(QVCommand command, QAction* item) {
    const auto it = actions_.constFind(command);
    if (it == actions_.constEnd()) return false;
    it.value()(item);
    return true;
}

void QVWindowMenuCommands::defineActions() {
    using C = QVCommand;
    // install hands copies of the handlers to the menu, which may live longer than the window;
    // each handler therefore tests this guard before it touches the window.
    QPointer<QVMainWindowBehaviour> self(&b_);
    auto on = [this, self](QVCommand command, std::function<void(QVMainWindowBehaviour&, QAction*)> run) {
        actions_.insert(command, [self, run](QAction* item) {
            if (self) run(*self, item);
        });
    };
    // Zooming waits for the events already queued (a wheel turn, a drag).
    auto later = [](QVMainWindowBehaviour& b, void (QVPreviewController::*step)()) {
        // The gradient mode is tested when the command is given, not when the zoom runs.
        if (b.tools().isGradientMode() || !b.children().preview) return;
        QPointer<QVPreviewController> preview(b.children().preview);
        // The preview is also the timer's context, so Qt drops the call if the preview is
        // destroyed first. A delay of 0 runs the step on a later turn of the event loop.
        QTimer::singleShot(0, preview.data(), [preview, step] {
            if (preview) (preview.data()->*step)();
        });
    };
    on(C::ZoomIn, [later](QVMainWindowBehaviour& b, QAction*) { later(b, &QVPreviewController::zoomIn); });
    on(C::ZoomOut, [later](QVMainWindowBehaviour& b, QAction*) { later(b, &QVPreviewController::zoomOut); });
    on(C::ActualSize, [later](QVMainWindowBehaviour& b, QAction*) { later(b, &QVPreviewController::actualSize); });
    on(C::FitToScreen, [later](QVMainWindowBehaviour& b, QAction*) { later(b, &QVPreviewController::fitToScreen); });
    on(C::ShowNavigator, [](QVMainWindowBehaviour& b, QAction*) { b.tools().toggleZoomPreview(); });
    on(C::ShowClipping, [](QVMainWindowBehaviour& b, QAction*) { b.documentCommands().showClipping(); });
    // Given without a checkable item, by a key for instance, the wish is the opposite of the
    // present state. With an item just checked it is on, whatever the state was.
    on(C::DetailedCompare, [](QVMainWindowBehaviour& b, QAction* item) {
        // A checkable item has flipped already: its state is the wish.
        b.tools().toggleDetailedCompare(item && item->isCheckable() ? item->isChecked() : !b.tools().isDetailedCompareActive());
    });
    on(C::Styles, [](QVMainWindowBehaviour& b, QAction*) { b.sideViews().toggleStyles(); });
    on(C::ShowMask, [](QVMainWindowBehaviour& b, QAction*) {
        if (b.children().brushBar) b.children().brushBar->toggleShowMask();
    });
    on(C::DuplicateLayer,
       [](QVMainWindowBehaviour& b, QAction*) { QVMainWindowCommands::duplicateLayer(b.layerController()); });
    on(C::Revert, [](QVMainWindowBehaviour& b, QAction*) { b.documentCommands().revertDocument(); });
    on(C::Export, [](QVMainWindowBehaviour& b, QAction*) { b.documentCommands().exportImage(); });
    on(C::Crop, [](QVMainWindowBehaviour& b, QAction*) { b.tools().onCropButton(); });
    // The submenus' own items do nothing; they carry the submenus' enabling.
    on(C::BlendMenu, [](QVMainWindowBehaviour&, QAction*) {});
    on(C::SourceImageMenu, [](QVMainWindowBehaviour&, QAction*) {});
    // The tag carries the mode itself, so the items built from QVBlendMenuEntries must keep the
    // entry's tag.
    on(C::SelectBlendMode, [](QVMainWindowBehaviour&, QAction* item) {
        QVMainWindowCommands::selectBlendMode(QVMenuItemTag(item));
    });
    on(C::SourceChanged, [](QVMainWindowBehaviour&, QAction* item) { QVMainWindowCommands::sourceChanged(QVMenuItemTag(item)); });
    on(C::TextureScaleMode, [](QVMainWindowBehaviour&, QAction* item) {
        QVMainWindowCommands::selectLayerTextureScaleMode(QVMenuItemTag(item));
    });
    on(C::UseOriginalSource, [](QVMainWindowBehaviour&, QAction*) {
        // The layer knows the state the item shows (a checkable item has flipped already).
        const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
        QVMainWindowCommands::useOriginalSource(layer && layer->originalSourceIndex() == QVOriginalSourceOriginalImage);
    });
    on(C::SelectTexture, [](QVMainWindowBehaviour& b, QAction*) {
        QPointer<QWidget> window = b.views().window.data();
        // The window may close before the picker answers, so the handler holds it weakly. No
        // texture at all ends the command before the readability check.
        QVTexturePicker::loadTextureWithCompletionHandler(window, [window](QVTexture::Ref texture) {
            // A file that gives no picture is refused with an alert; the layer keeps its source.
            if (!texture || !QVChosenTextureIsReadable(window, texture)) return;
            QVMainWindowCommands::applyTexture(texture);
        });
    });
    on(C::SelectCatalogueTexture, [](QVMainWindowBehaviour&, QAction* item) {
        QVMainWindowCommands::applyTexture(QVTextureMenu::textureOfItem(item));
    });
    // Copy and paste act on the active layer.
    on(C::CopyMask, [](QVMainWindowBehaviour&, QAction*) {
        QVLayerCoordinator::sharedCoordinator().copyLayerMaskFromLayer(nullptr);
    });
    on(C::PasteMask, [](QVMainWindowBehaviour&, QAction*) {
        QVLayerCoordinator::sharedCoordinator().pasteLayerMaskIntoLayer(nullptr);
    });
    on(C::CopySettings, [](QVMainWindowBehaviour&, QAction*) {
        QVLayerCoordinator::sharedCoordinator().copyLayerParametersFromLayer(nullptr);
    });
    on(C::PasteSettings, [](QVMainWindowBehaviour&, QAction*) {
        QVLayerCoordinator::sharedCoordinator().pasteLayerParametersIntoLayer(nullptr);
    });
    // The mask and brush commands are the brush bar's.
    auto bar = [](void (QVBrushControlController::*command)()) {
        return [command](QVMainWindowBehaviour& b, QAction*) {
            if (b.children().brushBar) (b.children().brushBar->*command)();
        };
    };
    on(C::InvertMask, bar(&QVBrushControlController::invertMask));
    on(C::ClearMask, bar(&QVBrushControlController::clearMask));
    on(C::FillMask, bar(&QVBrushControlController::fillMask));
    on(C::LuminosityMask, bar(&QVBrushControlController::fillLuminanceAction));
    on(C::IncreaseBrushSize, bar(&QVBrushControlController::increaseRadius));
    on(C::DecreaseBrushSize, bar(&QVBrushControlController::decreaseRadius));
    on(C::IncreaseBrushSoftness, bar(&QVBrushControlController::increaseSoftness));
    on(C::DecreaseBrushSoftness, bar(&QVBrushControlController::decreaseSoftness));
    on(C::SingleViewMode, [](QVMainWindowBehaviour& b, QAction*) { b.sideViews().toggleSingleViewMode(); });
    on(C::Acknowledgements, [](QVMainWindowBehaviour& b, QAction*) {
        QVOverlayWindow::showInWindow<QVAcknowledgementWindow>(b.views().window);
    });
    on(C::FullScreenPreview, [](QVMainWindowBehaviour& b, QAction*) { b.tools().fullScreenPreviewButtonClick(); });
    on(C::SwitchCompare, [](QVMainWindowBehaviour& b, QAction*) { b.tools().switchCompare(); });
    on(C::SidePanel, [](QVMainWindowBehaviour& b, QAction*) { b.sideViews().toggleRightView(); });
    on(C::SmartErase, [](QVMainWindowBehaviour& b, QAction*) {
        // The masks know the state the item shows (its check mark follows the active one).
        const QVMask::Ref mask = b.activeMask();
        // The first argument is the state wanted, the opposite of the present one. With no active
        // mask the inner test is false, so smart erase is asked to turn on.
        QVMainWindowCommands::smartEraseSwitch(!(mask && mask->smartMode()), b.layerController());
    });
    // The first source that has something wins: the picture's file, then the document's file, then
    // the frames of an HDR set. Three frames with neither path give three selected files; with no
    // path at all nothing is opened.
    on(C::ShowCurrentFile, [](QVMainWindowBehaviour& b, QAction*) {
        if (!b.document()) return;
        QStringList paths;
        if (!b.document()->filePath().empty()) paths << QString::fromStdString(b.document()->filePath());
        else if (!b.document()->documentPath().empty()) paths << QString::fromStdString(b.document()->documentPath());
        else
            for (const std::string& p : b.document()->HDRPaths()) paths << QString::fromStdString(p);
        if (!paths.isEmpty()) QVWorkspace::shared().selectFiles(paths);
    });
    // The wrapper in `on` guards the window alone; the title is updated through this object, so it
    // needs a guard of its own.
    QPointer<QVWindowMenuCommands> commands(this);
    on(C::ColorTemperature, [commands](QVMainWindowBehaviour& b, QAction*) {
        if (QVPresetsAdjustController* panel = b.children().sidePanel)
            panel->setColorTemperatureHidden(!panel->isColorTemperatureHidden());
        // The title names what the next click does, so it has to be set after the panel has
        // changed.
        if (commands) commands->updateTitleForHideColorTemperature();
    });
    // The credentials are read at the click, and without them the command does nothing.
    on(C::ExportToUploadService, [](QVMainWindowBehaviour& b, QAction*) {
        if (const auto credentials = QVShareManager::uploadServiceCredentials(b.defaults()))
            QVExportController::uploadToService(b.views().window, b.document(), *credentials);
    });
    // The item's data is the program's id, put there when the submenu opened. The list is asked
    // for again, so a program that has gone since then matches nothing.
    on(C::OpenIn, [](QVMainWindowBehaviour& b, QAction* item) {
        const QString id = item ? item->data().toString() : QString();
        for (const QVDesktopProgram& p : QVShareManager::programsOpening("image/tiff"))
            if (p.id == id) QVExportController::exportToProgram(b.views().window, b.document(), p);
    });
    on(C::SelectBackground, [](QVMainWindowBehaviour& b, QAction* item) {
        if (item) b.sideViews().selectBackground(item->data().toString().toStdString());
    });
}

// Built anew for each validation, so it needs no updating when a tool or layer changes. Without an
// active layer the fields set inside the layer's block keep their defaults.
QVMenuState QVWindowMenuCommands::menuState() const {
    QVMenuState s;
    s.frameworkPluginMode = b_.pluginMode();
    s.controllerPluginMode = b_.pluginMode();
    s.cropping = b_.tools().isCropMode();
    s.gradient = b_.tools().isGradientMode();
    const auto controller = b_.layerController();
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    s.hasActiveLayer = layer != nullptr;
    if (layer) {
        s.firstLayer = layer->isFirstLayer();
        // Needs the controller as well as the layer; without a document it is false even if a
        // layer is active.
        s.activeLayerAtIndex0 = controller && controller->indexOfLayer(layer.get()) == 0;
        const QVTexture::Ref texture = layer->texture();
        s.hasTexture = texture != nullptr;
        s.textureScaleMode = texture ? texture->scaleMode() : 0;
        s.blendMode = layer->blendMode();
        s.originalSourceIndex = layer->originalSourceIndex();
        const QVMask::Ref mask = layer->existingMask();
        s.maskDrawing = mask && mask->isDrawing();
    }
    s.brushBarVisible = b_.children().brushBar && !b_.children().brushBar->view()->isHidden();
    s.navigatorButtonEnabled = b_.tools().state().navigatorAvailable();
    // Taken from the button, so that the menu item and the button are enabled together.
    s.detailedCompareButtonEnabled = b_.views().detailedCompareButton && b_.views().detailedCompareButton->buttonEnabled();
    s.canUndo = b_.undoManager() && b_.undoManager()->canUndo();
    s.canRedo = b_.undoManager() && b_.undoManager()->canRedo();
    s.specialState = b_.tools().specialModeActive();
    s.canPasteMask = QVLayerCoordinator::sharedCoordinator().canPasteMask();
    s.canPasteParameters = QVLayerCoordinator::sharedCoordinator().canPasteParameters();
    s.stylesVisible = b_.tools().state().styles();
    s.singleViewMode = b_.tools().state().singleView();
    s.canAddLayer = controller && controller->canAddLayer();
    s.uploadServiceConfigured = QVShareManager::uploadServiceCredentials(b_.defaults()).has_value();
    // Passed as a function, so a program is looked up only when a rule asks for its id.
    s.installed = [](const std::string& id) { return QVShareManager::isApplicationInstalled(id); };
    return s;
}

// An empty result means that the window has no say and leaves the item to others. The order of the
// tests counts: a host's rule for the File menu comes first, then the items answered here, then
// the shared table.
std::optional<QVItemValidation> QVWindowMenuCommands::validation(QAction* item) const {
    const std::string action = actionOf(item);
    const std::optional<QVCommand> command = QVCommandOfAction(action);
    using C = QVCommand;
    const auto controller = b_.layerController();
    const bool picture = controller && controller->image();
    bool inFileMenu = false;
    // Only direct items of the File menu are found; those inside Open In count as outside it.
    // Before install there is no menu and the answer is false.
    if (QMenu* file = menu_ ? menu_->fileMenu() : nullptr) inFileMenu = file->actions().contains(item);
    // A host's edit: its rule alone decides the File menu's own items; what acts on the picture
    // waits for it.
    if (b_.pluginMode() && inFileMenu) {
        const QVMenuValidation v = QVValidateMenuItem({action, tagOf(item), true}, menuState());
        // The rule's answer is narrowed further: without a picture just ShowPresetsFolder can stay
        // enabled here.
        return QVItemValidation{v.enabled && (picture || command == C::ShowPresetsFolder), v.checked};
    }
    // The items this window adds to the menu's own: what they show and act on.
    if (command == C::SidePanel) return QVItemValidation{true, b_.sideViews().rightBarVisible()};
    // The empty second value gives no check state, as this item has none to show.
    if (command == C::ShowCurrentFile) return QVItemValidation{b_.document() != nullptr, std::nullopt};
    if (command == C::SelectBackground)
        return QVItemValidation{true, item->data().toString().toStdString() == b_.tools().state().background()};
    // Needs a picture and is off while cropping; the check mark follows the active mask and is
    // clear when there is none.
    if (command == C::SmartErase) {
        const QVMask::Ref mask = b_.activeMask();
        return QVItemValidation{picture && !b_.tools().isCropMode(), mask && mask->smartMode()};
    }
    if (!QVMenuValidationKnows(action)) return std::nullopt;
    const QVMenuValidation v = QVValidateMenuItem({action, tagOf(item), inFileMenu}, menuState());
    // Without a picture there is nothing else to act on; the history is the document's.
    const bool history = command == C::Undo || command == C::Redo;
    // With no picture, an enabled rule for Undo stays enabled, while one for another command ends
    // up disabled. The check mark is kept either way.
    return QVItemValidation{v.enabled && (picture || history), v.checked};
}

// menu_ has to be set first, because the title update, the source-image build and the validation
// all find the menu through it.
void QVWindowMenuCommands::install(QVMainMenu& menu) {
    menu_ = &menu;
    using C = QVCommand;
    // The menu gets copies, so a handler changed in the table later would not reach it.
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) menu.setHandler(it.key(), it.value());
    // The upload service, with the user's own account only (the item stays disabled without it).
    QVShareManager::addSharing({"SmugMug", "SmugMug", "share_smugmug_icon", "share_smugmug",
                                QVActionOf(C::ExportToUploadService)});
    QPointer<QVWindowMenuCommands> commands(this);
    // The window decides the items it knows; the others are the application's.
    menu.addValidator([commands](QAction* item) -> std::optional<QVItemValidation> {
        // If this object is gone, the validator declines and the menu asks elsewhere.
        if (!commands) return std::nullopt;
        return commands->validation(item);
    });
    if (QMenu* view = menu.menuWithTag(QVMenuTag::kViewMenu)) {
        // In plugin mode the colour temperature item is not made, and
        // updateTitleForHideColorTemperature then finds nothing to change.
        if (!b_.pluginMode()) {
            createColorTemperatureIfNeeded(*view);
            // The group may have come or gone with a document since.
            connect(view, &QMenu::aboutToShow, this, [this] { updateTitleForHideColorTemperature(); });
        }
    }

    // Export and Open In go three places below the anchor of the File menu.
    if (QMenu* file = menu.fileMenu()) {
        const QList<QAction*> items = file->actions();
        QAction* anchor = QVItemWithTag(file, QVMenuTag::kExportAnchor);
        // The list was taken before anything is inserted. An anchor at index 4 gives 7, and both
        // new items go before the old item 7. Without an anchor, or with too few items after it,
        // `before` is null and Qt appends them.
        const int at = anchor ? int(items.indexOf(anchor)) + 3 : int(items.size());
        QAction* before = at < items.size() ? items[at] : nullptr;
        const QVCommandSpec& exportCommand = QVCommandSpecOf(C::Export);
        auto* exportItem = new QVMenuItem(exportCommand.title, exportCommand.action, QVMenuTag::kExportItem, file);
        exportItem->setShortcuts(exportCommand.shortcuts);
        file->insertAction(before, exportItem);
        // The menu is the connection's context, so the connection ends with it and the bare
        // pointer is not used afterwards.
        connect(exportItem, &QAction::triggered, &menu, [m = &menu, exportItem] { m->perform(exportItem); });
        auto* openIn = new QVMenu("Open In", file);
        // Inserted before the same item as Export was, so it lands right after Export.
        QAction* openInItem = file->insertMenu(before, openIn);
        QVSetMenuItemTag(openInItem, QVMenuTag::kShareItem);
        connect(openIn, &QMenu::aboutToShow, &menu, [m = &menu, openIn] {
            // The list is made again at each opening, so programs installed in the meantime
            // appear. QMenu::clear also deletes the actions that the menu owns, which keeps old
            // entries from piling up.
            openIn->clear();
            const auto programs = QVShareManager::programsOpening("image/tiff");
            for (const QVDesktopProgram& p : programs) {
                auto* item = new QVMenuItem({}, QVActionOf(C::OpenIn), 0, openIn);
                item->setAttributedTitle(p.name);
                item->setIcon(QIcon::fromTheme(p.icon));
                // The OpenIn handler finds the program by this id.
                item->setData(p.id);
                openIn->addAction(item);
                connect(item, &QAction::triggered, m, [m, item] { m->perform(item); });
            }
            // A disabled line stands in for the programs; the sharing entries below are still
            // added.
            if (programs.empty()) openIn->addAction(QVLocalizedText("No program found"))->setEnabled(false);
            const auto sharings = QVShareManager::sharings();
            if (!sharings.empty()) openIn->addSeparator();
            for (const QVSharing& sharing : sharings) {
                auto* item = new QVMenuItem({}, sharing.action, 0, openIn);
                item->setAttributedTitle(sharing.title);
                item->setIcon(QIcon::fromTheme(sharing.menuImageName));
                openIn->addAction(item);
                connect(item, &QAction::triggered, m, [m, item] { m->perform(item); });
            }
            // These items did not exist when the menu was last validated, so their state must be
            // set after they are all in place.
            m->validateMenu(openIn);
        });
    }
    // The background submenu of the View menu.
    if (QMenu* view = menu.menuWithTag(QVMenuTag::kViewMenu))
        if (QMenu* backgrounds = QVSubmenuWithTag(view, QVMenuTag::kBackgroundItem)) {
            backgrounds->clear();
            QVBackgrounds::fillBackgroundSelectionMenu(
                backgrounds, b_.views().backgroundView ? b_.views().backgroundView->backgroundColor() : QColor(), {});
            // The menu sends its items' action; each item carries its background's name.
            for (QAction* item : backgrounds->actions()) {
                // The items come from a shared helper and are given their command here; validation
                // and the click both go by it.
                QVSetMenuItemAction(item, QVActionOf(C::SelectBackground));
                connect(item, &QAction::triggered, &menu, [m = &menu, item] { m->perform(item); });
            }
        }
    // The blend submenu at the top of the Layers menu; the source-image and texture-mapping
    // submenus follow it (rebuilt for every document).
    if (QMenu* layers = menu.menuWithTag(QVMenuTag::kLayersMenu)) {
        // The entries carry action and tag from the table, which the click and the validation read
        // back.
        auto* blend = new QVMenu("Blend", layers);
        for (const QVMenuEntry& e : QVBlendMenuEntries()) {
            auto* item = new QVMenuItem({}, QString::fromStdString(e.action), e.tag, blend);
            item->setAttributedTitle(QString::fromStdString(e.title));
            blend->addAction(item);
            connect(item, &QAction::triggered, &menu, [m = &menu, item] { m->perform(item); });
        }
        connect(blend, &QMenu::aboutToShow, &menu, [m = &menu, blend] { m->validateMenu(blend); });
        // value(0) is null for an empty menu, and Qt then appends the submenu.
        QAction* first = layers->actions().value(0);
        QAction* blendItem = layers->insertMenu(first, blend);
        // rebuildSourceImageMenu finds the Blend item by this tag to place its submenus, so the
        // tag must be set before the call below.
        QVSetMenuItemTag(blendItem, QVMenuTag::kBlendItem);
        // The submenu's item carries its command, so the command's rule opens it or not.
        QVSetMenuItemAction(blendItem, QVActionOf(C::BlendMenu));
        rebuildSourceImageMenu();
    }
    // Last, so that the items added above get their state too.
    menu.validate();
}

// Does nothing if the item is already there, so a second call adds no duplicate. The separator and
// then the item go before the anchor; without an anchor both are appended.
void QVWindowMenuCommands::createColorTemperatureIfNeeded(QMenu& view) {
    const QList<QAction*> items = view.actions();
    if (QVItemWithTag(&view, QVMenuTag::kColorTemperatureItem)) return;
    QAction* anchor = QVItemWithTag(&view, QVMenuTag::kColorTemperatureAnchor);
    auto* separator = new QAction(&view);
    separator->setSeparator(true);
    view.insertAction(anchor, separator);
    auto* item = new QVMenuItem({}, QVActionOf(QVCommand::ColorTemperature), QVMenuTag::kColorTemperatureItem, &view);
    view.insertAction(anchor, item);
    QPointer<QVMainMenu> m = menu_;
    // The menu is held weakly: a click after it has gone does nothing.
    connect(item, &QAction::triggered, this, [m, item] {
        if (m) m->perform(item);
    });
    // The item was made without a title and gets its text here.
    updateTitleForHideColorTemperature();
}

void QVWindowMenuCommands::updateTitleForHideColorTemperature() {
    QMenu* view = menu_ ? menu_->menuWithTag(QVMenuTag::kViewMenu) : nullptr;
    QAction* item = view ? QVItemWithTag(view, QVMenuTag::kColorTemperatureItem) : nullptr;
    if (!item) return;
    // Without a side panel the group counts as shown, so the title offers to hide it.
    const bool hidden = b_.children().sidePanel && b_.children().sidePanel->isColorTemperatureHidden();
    item->setText(QVLocalizedText(hidden ? "Show Color Temperature" : "Hide Color Temperature"));
}

// Can run again at any time after install: it first takes out what it built before, then builds
// for the present picture. Before install it returns at once.
void QVWindowMenuCommands::rebuildSourceImageMenu() {
    QMenu* layers = menu_ ? menu_->menuWithTag(QVMenuTag::kLayersMenu) : nullptr;
    if (!layers) return;
    // The items of the last build go: Source Image, Texture Mapping and the separator after them.
    for (QAction* a : layers->actions())
        if (a->property("qvSourceBuild").toBool()) {
            // Taken out at once so that the positions counted below see only what stays. The
            // deletion waits for the event loop, so a signal of the item still being handled can
            // finish.
            layers->removeAction(a);
            a->deleteLater();
        }
    const QList<QAction*> items = layers->actions();
    QAction* blend = QVItemWithTag(layers, QVMenuTag::kBlendItem);
    // With Blend at index 0, the three new items go before the old item 1, giving Blend, Source
    // Image, Texture Mapping, separator, old item 1. If Blend is the last item, value gives null
    // and they are appended.
    QAction* before = blend ? items.value(int(items.indexOf(blend)) + 1) : items.value(0);
    QVMainMenu* m = menu_;
    auto add = [m](QMenu* into, const QVMenuEntry& e) {
        if (e.separator()) return into->addSeparator();
        auto* item = new QVMenuItem({}, QString::fromStdString(e.action), e.tag, into);
        item->setAttributedTitle(QString::fromStdString(e.title));
        into->addAction(item);
        connect(item, &QAction::triggered, m, [m, item] { m->perform(item); });
        // Both returns of the lambda must have the same type, and addSeparator gives a QAction*.
        return static_cast<QAction*>(item);
    };
    const auto controller = b_.layerController();
    // Without a picture the entries are asked for with 0 frames and no exposure values, so the
    // submenu is still built.
    const QVImage::Ref image = controller ? controller->image() : nullptr;
    auto* source = new QVMenu("Source Image", layers);
    for (const QVMenuEntry& e : QVSourceImageMenuEntries(image ? image->hdrFrames().size() : 0,
                                                         image ? image->hdrEVValues() : qv::PropArray()))
        add(source, e);
    // The textures that come with the application, by category, after the frames.
    for (QAction* category : QVTextureMenu::appendCatalogueTextures(source, {}))
        for (QAction* texture : category->menu()->actions()) {
            // The handler of this command reads the texture from the item clicked, so the item
            // must be the one the catalogue made.
            QVSetMenuItemAction(texture, QVActionOf(QVCommand::SelectCatalogueTexture));
            connect(texture, &QAction::triggered, m, [m, texture] { m->perform(texture); });
        }
    auto* mapping = new QVMenu("Texture Mapping", layers);
    for (const QVMenuEntry& e : QVTextureMappingMenuEntries()) add(mapping, e);
    for (QMenu* sub : {static_cast<QMenu*>(source), static_cast<QMenu*>(mapping)})
        connect(sub, &QMenu::aboutToShow, m, [m, sub] { m->validateMenu(sub); });
    // Each is inserted before the same item, so the order of the calls is the order in the menu.
    QAction* sourceItem = layers->insertMenu(before, source);
    QAction* mappingItem = layers->insertMenu(before, mapping);
    // The submenus' items carry their commands, so the commands' rules open them or not.
    QVSetMenuItemAction(sourceItem, QVActionOf(QVCommand::SourceImageMenu));
    QVSetMenuItemAction(mappingItem, QVActionOf(QVCommand::TextureScaleMode));
    // Validation passes the tag to the rules along with the action, so this title can be told from
    // an entry with the same command.
    QVSetMenuItemTag(mappingItem, QVMenuTag::kTextureMappingTitle);
    QAction* separator = layers->insertSeparator(before);
    // The mark by which the next rebuild finds these three; an item added here without it would
    // stay and appear twice.
    for (QAction* a : {sourceItem, mappingItem, separator}) a->setProperty("qvSourceBuild", true);
}
