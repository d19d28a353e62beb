// The whole road as a photographer takes it, on the real application: the Flowers bracket from
// the merge dialog to its picture in the main window, saved, closed, and opened again with the
// same layers and the same pixels; changes that are asked about before they are lost; rotation
// and undo; and loads that fail without leaving anything half-made behind.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QScreen>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ShellTestSupport.h"
#include "../common/KilledWrites.h"
#include "../common/MachineMemory.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layercore/QVMask.h"
#include "services/QVProgress.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/bars/QVCropBarController.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVHistogramView.h"
#include "ui/bars/QVHistogramViewController.h"
#include "ui/bars/QVInfoBarTextField.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMainWindowCommands.h"
#include "ui/shell/QVOpenWindow.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/shell/QVProgressSheet.h"
#include "ui/shell/QVRecentDocuments.h"
#include "ui/shell/QVSPluginsInstallWindow.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

// A 64-bit FNV-1a digest of a mask's committed bytes (0 without a mask).
std::uint64_t maskDigest(const QVMask::Ref& mask) {
    if (!mask) return 0;
    std::uint64_t h = 1469598103934665603ull;
    runSynchronouslyOnImageProcessingQueue([&] {
        const std::uint8_t* p = mask->committedData();
        for (std::size_t i = 0; i < mask->planeSize(); ++i) h = (h ^ p[i]) * 1099511628211ull;
    });
    return h;
}

// Every layer with its groups, every parameter value and its mask, as text that two stacks can be
// compared by.
std::string describeStack(const QVLayerController::Ref& controller) {
    std::ostringstream out;
    for (const auto& layer : controller->layers()) {
        out << "layer enabled=" << layer->enabled() << " blend=" << layer->blendMode() << " mask=" << maskDigest(layer->mask())
            << "\n";
        for (const auto& group : layer->groups()) {
            out << "  " << group->identifier() << " enabled=" << group->enabled() << "\n";
            for (const auto& effect : group->effects())
                for (const auto& p : effect->parameters()) out << "    " << p->identifier() << "=" << p->value() << "\n";
        }
    }
    return out.str();
}

// The canvas's rendered picture while it is on screen, else null.
QVImage::Ref canvasPicture(QVMainWindowController& controller) {
    QVImageView* view = controller.previewController()->mainImageView();
    return view && view->isVisible() ? view->previewImage() : nullptr;
}

// Merges three 240 x 160 pictures at -2, 0 and +2 EV, written in `folder`, through the merge
// dialog's OK.
void mergeThreeSmallPictures(App& app, const Folder& folder) {
    const QString a = QString::fromStdString(writePicture(folder.file("a.jpg"), 240, 160, "public.jpeg", 8, -2));
    const QString b = QString::fromStdString(writePicture(folder.file("b.jpg"), 240, 160, "public.jpeg", 8, 0));
    const QString c = QString::fromStdString(writePicture(folder.file("c.jpg"), 240, 160, "public.jpeg", 8, 2));
    app->launch({a, b, c});
    settle(0.55);
    ASSERT_TRUE(app->mergeDialog());
    app->mergeDialog()->okButtonPressed();
    settle(0.55);
}

// Saves the document as `path` with the keys (the one-time notice answered), closes it, reopens it
// from Open Recent and waits for its picture.
void saveCloseAndReopen(App& app, QWidget* window, const std::string& path) {
    app.dialogs.alertAnswers.push_back(0);  // the one-time notice
    app.dialogs.saveAnswers.push_back(QString::fromStdString(path));
    QTest::keySequence(window, QKeySequence("Ctrl+Shift+S"));
    ASSERT_TRUE(fs::exists(path));
    QTest::keySequence(window, QKeySequence::Close);
    ASSERT_NO_FATAL_FAILURE(openFromRecent(*app, path));
    ASSERT_TRUE(waitForMergedPicture(app));
    settle(0.25);
}

// The pictures of mergeThreeSmallPictures brighten from their left edge to their right edge.
using uitest::Side;
using uitest::sideName;
Side brightSide(const QImage& image) { return uitest::growingSide(image); }

// A turn by a menu's key equivalent, or "undo" for a click on the window's undo button.
void turnOrUndo(QVMainWindow* window, const char* keys) {
    if (std::string(keys) == "undo") {
        QTest::mouseClick(window->undoButton(), Qt::LeftButton, {}, window->undoButton()->rect().center());
    } else {
        QTest::keySequence(window, QKeySequence(keys));
    }
    settle(0.1);
}

}  // namespace

TEST(Window, OrientationCycle) {
    struct Case {
        int from, step, to;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 6}, {6, 1, 3}, {3, 1, 8}, {8, 1, 1}, {1, -1, 8}, {8, -1, 3}, {6, -1, 1},
                                           {2, 1, 6}, {5, -1, 8}, {0, 1, 6}})
        EXPECT_EQ(QVMainWindowCommands::rotatedOrientation(c.from, c.step), c.to) << c.from << " " << c.step;
}

TEST(Window, FlowersFromTheMergeDialogToASavedDocumentAndBackAgain) {
    Folder folder;
    App app;
    app->launch(flowers());
    settle(0.55);
    QVHDRPreviewController* dialog = app->mergeDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(dialog->paths(), flowers());
    ASSERT_TRUE(waitFor([&] { return dialog->imagesPreviewView()->pendingCount() == 0; }));
    EXPECT_TRUE(dialog->imagesPreviewView()->failedPaths().isEmpty());
    uitest::saveGrab(*dialog, "app_1_merge_dialog");

    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    settle(0.55);
    ASSERT_TRUE(app->currentDocument()) << "the merged bracket is shown half a second after OK";
    QVMainWindowController& controller = app->mainWindowController();
    QVMainWindow* window = controller.window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(app->currentDocument()->HDRPaths().size(), 3u);
    EXPECT_EQ(app->currentDocument()->mergeOptions().weight, 1);
    EXPECT_EQ(app->currentDocument()->mergeOptions().response, 1);
    // The load runs under a sheet with the merge's percents.
    ASSERT_TRUE(QVProgress::isProgressActive(controller.progressKey()));
    auto sheet = std::dynamic_pointer_cast<QVProgressSheet>(QVProgress::progressWindowForWindow(controller.progressKey()));
    ASSERT_TRUE(sheet && sheet->dialog());
    EXPECT_FALSE(canvasPicture(controller)) << "a load starts from an empty canvas";
    ASSERT_TRUE(waitFor([&] { return sheet->shownPercent().endsWith('%') && sheet->shownPercent() != "0%"; }));
    uitest::saveGrab(*sheet->dialog(), "app_2_loading_sheet");

    ASSERT_TRUE(waitFor([&] { return canvasPicture(controller) != nullptr; }, 120));
    settle(0.25);
    EXPECT_FALSE(QVProgress::isProgressActive(controller.progressKey())) << "the sheet ends 0.2 s after the load";
    EXPECT_FALSE(QVProgress::isBackgroundProgressActive());
    EXPECT_FALSE(app.defaults->boolForKey("kShouldOpenCustomOpenDialog", true));
    const QVImage::Ref before = canvasPicture(controller);
    const std::string stack = describeStack(app->currentDocument()->layerController());
    const QString title = QString::fromStdString(app->currentDocument()->displayName());
    EXPECT_TRUE(title.startsWith("Flowers") && title.endsWith("_HDR")) << title.toStdString();
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited()) << "a document just loaded has no changes";
    EXPECT_FALSE(app->currentDocument()->undoManager().canUndo());
    uitest::saveGrab(*window, "app_3_picture");

    // Save: the one-time notice, then the save panel.
    const std::string path = folder.file("flowers.qvor");
    app.dialogs.alertAnswers.push_back(0);
    app.dialogs.saveAnswers.push_back(QString::fromStdString(folder.file("flowers")));
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::Save));
    ASSERT_EQ(app.dialogs.alerts.size(), 1u);
    EXPECT_EQ(app.dialogs.alerts[0].alert.messageText, "Important notice!");
    ASSERT_EQ(app.dialogs.savePanels.size(), 1u);
    EXPECT_EQ(app.dialogs.savePanels[0].fileName, title + ".qvor");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited());
    EXPECT_EQ(app->recentDocuments().paths().front(), path);
    EXPECT_EQ(app->lastSavedFileDirectory(), folder.dir->path().string());
    EXPECT_EQ(window->windowTitle(), "flowers.qvor");
    // A second save writes in place, without the notice or the panel.
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::Save));
    EXPECT_EQ(app.dialogs.alerts.size(), 1u);
    EXPECT_EQ(app.dialogs.savePanels.size(), 1u);

    // Close: nothing changed since the save, so nothing is asked; the start window comes back.
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::Close));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(app->currentDocument());
    settle(0.05);
    ASSERT_TRUE(QVOpenWindow::isShown());

    // Reopen from Open Recent.
    QAction* item = recentItem(*app, path);
    ASSERT_TRUE(item);
    item->trigger();
    EXPECT_FALSE(QVOpenWindow::isShown());
    settle(0.55);
    ASSERT_TRUE(app->currentDocument());
    EXPECT_EQ(app->currentDocument()->documentPath(), path);
    ASSERT_TRUE(waitForMergedPicture(app));
    settle(0.25);
    EXPECT_EQ(describeStack(app->currentDocument()->layerController()), stack);
    const QVImage::Ref after = canvasPicture(controller);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->imageWidth(), before->imageWidth());
    EXPECT_EQ(after->imageHeight(), before->imageHeight());
    EXPECT_LE(uitest::largestDifference(before, after), 1.0) << "the reopened document shows the same picture";
    uitest::saveGrab(*window, "app_4_reopened");
}

// The window is handed a second document while the first shows: every area takes the second's
// layer controller, and its clipping views are turned off once each. Turning them off twice posts
// the change twice and asks the canvas for a second picture.
TEST(Window, ASecondDocumentReachesEveryAreaAndTurnsItsClippingViewsOffOnce) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeThreeSmallPictures(app, folder));
    QVMainWindowController& window = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    const QVDocument::Ref first = window.document();
    ASSERT_TRUE(first);
    const QVDocument::Ref second = QVDocument::make();
    const QVLayerController::Ref controller = second->layerController();
    controller->setImage(first->layerController()->image());
    controller->setShowHighlightsClipping(true);
    controller->setShowShadowsClipping(true);
    settle(0.1);
    int clippingChanges = 0;
    qv::ScopedObserver counter(qv::NotificationCenter::defaultCenter(), QVLayerControllerClippingModeChangedNotification,
                               controller.get(), [&](const qv::Notification&) { ++clippingChanges; });

    window.setDocument(second);

    EXPECT_EQ(clippingChanges, 2) << "highlights off, shadows off";
    EXPECT_FALSE(controller->showHighlightsClipping());
    EXPECT_FALSE(controller->showShadowsClipping());
    EXPECT_EQ(window.previewController()->layerController(), controller);
    EXPECT_EQ(window.brushControlController()->layerController(), controller);
    EXPECT_EQ(window.layersViewController()->layerController(), controller);
    EXPECT_EQ(window.histogramViewController()->layerController(), controller);
    ASSERT_FALSE(controller->layers().empty());
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), controller->layers().front()) << "the layers panel chose its first layer";
    EXPECT_FALSE(window.histogramViewController()->highlightsClipButton()->pushed());
    EXPECT_FALSE(window.histogramViewController()->shadowsClipButton()->pushed());
    EXPECT_FALSE(QVProgress::isProgressActive(window.progressKey())) << "a document with its picture is not loaded";
    settle(0.2);
    window.setDocument(first);
    settle(0.2);
}

// A merge of two small frames, not loaded yet.
static QVDocument::Ref twoFrameMerge(Folder& folder) {
    const QVDocument::Ref document = QVDocument::make();
    document->setHDRPaths({writePicture(folder.file("a.jpg"), 240, 160, "public.jpeg", 8, -2),
                           writePicture(folder.file("b.jpg"), 240, 160, "public.jpeg", 8, 2)});
    return document;
}

// A document still loading already shows its first layer in the adjustment panel, whole: that
// layer is the merged picture's, so its tone mapping heads the groups from the start.
TEST(Window, ALoadingDocumentShowsItsFirstLayerWholeInTheAdjustmentPanel) {
    Folder folder;
    App app;
    const QVDocument::Ref document = twoFrameMerge(folder);
    QVMainWindowController& window = app->mainWindowController();
    window.setDocument(document);
    ASSERT_TRUE(window.isLoading());

    const QVLayerController::Ref controller = document->layerController();
    ASSERT_FALSE(controller->layers().empty());
    EXPECT_EQ(QVLayerCoordinator::activeLayer(), controller->layers().front());
    const auto& shown = window.adjustController()->groups();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front()->name(), "Tone Mapping");
    ASSERT_TRUE(waitFor([&] { return !window.isLoading(); }, 60));
    settle(0.5);
}

// The window's controller can go while its document loads (the application quitting): the
// load's end then finds nobody to tell, and its sheet and handler are left alone.
TEST(Window, ALoadThatEndsAfterItsWindowIsGoneDoesNothing) {
    Folder folder;
    App app;
    const QVDocument::Ref document = twoFrameMerge(folder);
    int loadsHeard = 0;
    auto window = std::make_unique<QVMainWindowController>(nullptr, *app.defaults, qv::MainQueue::shared());
    window->setLoadHandler([&](const QVDocument::Ref&, bool, const std::string&) { ++loadsHeard; });
    window->setDocument(document);
    ASSERT_TRUE(window->isLoading());
    window.reset();

    ASSERT_TRUE(waitFor([&] { return document->layerController()->image() != nullptr; }, 60)) << "the load goes on";
    settle(0.5);
    EXPECT_EQ(loadsHeard, 0);
}

// File > Revert to Saved gives back the document as it was saved, every layer, value, mask and
// the crop, with the same picture on the canvas, and leaves it unchanged.
TEST(Window, RevertToSavedGivesBackTheSavedDocument) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeThreeSmallPictures(app, folder));
    QVMainWindowController& controller = app->mainWindowController();
    QVMainWindow* window = controller.window();
    ASSERT_TRUE(waitForMergedPicture(app));
    settleRenders(controller);
    // What is saved: the new document's look (its HDR Look at +20), a second layer whose mask is
    // inverted, and a crop.
    QVLayersViewController* layersPanel = controller.layersViewController();
    QTest::mouseClick(layersPanel->addLayerButton(), Qt::LeftButton, {}, layersPanel->addLayerButton()->rect().center());
    settle(0.1);
    ASSERT_EQ(app->currentDocument()->layerController()->layers().size(), 2u);
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::InvertMask));
    ASSERT_NO_FATAL_FAILURE(cropByDraggingTheCorner(controller, QPoint(-40, 30)));
    settleRenders(controller);
    const auto hdrLook = [&] {
        for (const auto& group : app->currentDocument()->layerController()->layers().front()->groups())
            for (const auto& effect : group->effects())
                for (const auto& p : effect->parameters())
                    if (p->identifier() == "QVNewHDRCompressionStructureEffect_Structure") return p;
        return QVParameter::Ref();
    };
    ASSERT_TRUE(hdrLook());
    EXPECT_EQ(hdrLook()->value(), 20);
    const std::string path = folder.file("revert.qvor");
    app.dialogs.alertAnswers.push_back(0);  // the one-time notice
    app.dialogs.saveAnswers.push_back(QString::fromStdString(path));
    QTest::keySequence(window, QKeySequence("Ctrl+Shift+S"));
    ASSERT_TRUE(fs::exists(path));
    const std::string stack = describeStack(app->currentDocument()->layerController());
    const qv::Rect crop = app->currentDocument()->layerController()->cropDescription()->cropRect();
    const QVImage::Ref saved = canvasPicture(controller);
    ASSERT_TRUE(saved);
    uitest::saveGrab(*window, "revert_1_saved");

    // Changes: the look, the second layer's mask, a quarter turn and a third layer.
    hdrLook()->setUndoableValue(-50);
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::InvertMask));
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::RotateRight));
    QTest::mouseClick(layersPanel->addLayerButton(), Qt::LeftButton, {}, layersPanel->addLayerButton()->rect().center());
    settleRenders(controller);
    ASSERT_TRUE(app->currentDocument()->isDocumentEdited());
    ASSERT_NE(describeStack(app->currentDocument()->layerController()), stack);
    uitest::saveGrab(*window, "revert_2_changed");

    // Reverting asks first, since the changes cannot come back; Cancel leaves everything as it was.
    const std::string changed = describeStack(app->currentDocument()->layerController());
    const QString asked = QString::fromUtf8("Do you want to revert to the most recently saved version of the document "
                                            "\u201crevert.qvor\u201d? | Your current changes will be lost.");
    QAction* revert = app->mainMenu().item(QVCommand::Revert);
    ASSERT_TRUE(revert && revert->isEnabled());
    app.dialogs.alerts.clear();
    app.dialogs.alertAnswers.push_back(1);  // Cancel
    revert->trigger();
    settle(0.3);
    ASSERT_EQ(app.dialogs.alertTexts(), QStringList{asked});
    EXPECT_EQ(app.dialogs.alerts[0].alert.buttons, (QStringList{"Revert", "Cancel"}));
    EXPECT_EQ(app.dialogs.alerts[0].parent, window);
    EXPECT_EQ(describeStack(app->currentDocument()->layerController()), changed);
    EXPECT_TRUE(app->currentDocument()->isDocumentEdited());
    EXPECT_TRUE(window->undoButton()->buttonEnabled());
    EXPECT_EQ(app->currentDocument()->layerController()->orientation(), 6);

    app.dialogs.alertAnswers.push_back(0);  // Revert
    revert->trigger();
    EXPECT_EQ(app.dialogs.alertTexts(), (QStringList{asked, asked}));
    ASSERT_TRUE(waitForMergedPicture(app));
    settleRenders(controller);
    const QVLayerController::Ref layers = app->currentDocument()->layerController();
    EXPECT_EQ(describeStack(layers), stack);
    EXPECT_EQ(hdrLook()->value(), 20);
    ASSERT_TRUE(layers->cropDescription());
    const qv::Rect back = layers->cropDescription()->cropRect();
    EXPECT_EQ(std::vector<double>({back.x, back.y, back.width, back.height}),
              std::vector<double>({crop.x, crop.y, crop.width, crop.height}));
    EXPECT_EQ(layers->orientation(), 1);
    const QVImage::Ref reverted = canvasPicture(controller);
    ASSERT_TRUE(reverted);
    EXPECT_EQ(uitest::largestDifference(saved, reverted), 0) << "the same canvas bytes";
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited());
    EXPECT_FALSE(window->undoButton()->buttonEnabled());
    EXPECT_EQ(window->windowTitle(), "revert.qvor");
    uitest::saveGrab(*window, "revert_3_reverted");
}

TEST(Window, ChangesAreAskedAboutBeforeTheyAreLostAndRotationUndoes) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeThreeSmallPictures(app, folder));
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    EXPECT_EQ(app->currentDocument()->undoManager().levelsOfUndo(), 50u);

    // A quarter turn is a change, and undo takes it back.
    ASSERT_TRUE(app->mainMenu().perform(QVCommand::RotateRight));
    EXPECT_EQ(app->currentDocument()->layerController()->orientation(), 6);
    EXPECT_TRUE(app->currentDocument()->isDocumentEdited());
    EXPECT_TRUE(controller.window()->undoButton()->buttonEnabled());
    QTest::mouseClick(controller.window()->undoButton(), Qt::LeftButton);
    EXPECT_EQ(app->currentDocument()->layerController()->orientation(), 1);
    EXPECT_FALSE(app->currentDocument()->isDocumentEdited());
    EXPECT_TRUE(controller.window()->redoButton()->buttonEnabled());
    app->mainMenu().perform(QVCommand::Redo);
    EXPECT_EQ(app->currentDocument()->layerController()->orientation(), 6);

    // Closing with the change: Cancel keeps everything; No closes without saving.
    QVDocument::Ref document = app->currentDocument();
    app.dialogs.alertAnswers = {2};
    controller.window()->close();
    ASSERT_EQ(app.dialogs.alertTexts(), QStringList{"Would you like to save changes? | "});
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_EQ(app->currentDocument(), document);
    // Files handed over meanwhile ask first too; Cancel opens nothing.
    app.dialogs.alertAnswers = {2};
    app->openFiles({QString::fromStdString(folder.file("a.jpg"))});
    settle(0.6);
    EXPECT_EQ(app.dialogs.alerts.size(), 2u);
    EXPECT_FALSE(app->mergeDialog());
    EXPECT_EQ(app->currentDocument(), document);

    app.dialogs.alertAnswers = {1};
    controller.window()->close();
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_FALSE(app->currentDocument());
}

TEST(Window, AFailedSaveKeepsTheWindowAndSaysWhy) {
    Folder folder;
    App app;
    app.defaults->setBool(true, "QVSaveWarningWasShowKey");
    const QString a = QString::fromStdString(writePicture(folder.file("a.jpg"), 200, 120));
    app->launch({a});
    settle(0.55);
    ASSERT_TRUE(app->mergeDialog());
    app->mergeDialog()->okButtonPressed();
    settle(0.55);
    ASSERT_TRUE(waitForMergedPicture(app));
    // A folder that is a file: nothing can be written there.
    const std::string blocker = folder.file("blocker");
    std::ofstream(blocker) << "x";
    app.dialogs.saveAnswers.push_back(QString::fromStdString(blocker + "/doc.qvor"));
    app.dialogs.alertAnswers.push_back(0);
    bool saved = true;
    app->saveDocumentAs([&](bool ok) { saved = ok; });
    EXPECT_FALSE(saved);
    ASSERT_EQ(app.dialogs.alerts.size(), 1u);
    EXPECT_EQ(app.dialogs.alerts[0].alert.messageText, "The document \u201Cdoc.qvor\u201D could not be saved.");
    EXPECT_FALSE(app.dialogs.alerts[0].alert.informativeText.isEmpty()) << "the alert says why";
    EXPECT_TRUE(app->mainWindowController().window()->isVisible());
    EXPECT_TRUE(app->currentDocument());
    EXPECT_TRUE(app->recentDocuments().paths().empty());
}

// A save from the window takes what killed writes left in the folder it saves to (of that
// document, of another, of an export) and nothing of a person's files named alike.
TEST(Window, ASaveTakesTheFoldersLeftoversAndNoPersonsFile) {
    using namespace killedwrites;
    Folder folder;
    const fs::path saved = fs::path(folder.file("saved"));
    fs::create_directories(saved);
    std::vector<std::string> leftovers;
    for (const char* of : {"doc.qvor", "older.qvor", "export.jpg"}) leftovers.push_back(leftoverOf(saved / of));
    const std::vector<std::string> persons = lookAlikeNames(leftovers[0]);
    putLookAlikes(saved, persons);
    App app;
    app.defaults->setBool(true, "QVSaveWarningWasShowKey");
    app->launch({QString::fromStdString(writePicture(folder.file("a.jpg"), 200, 120))});
    settle(0.55);
    ASSERT_TRUE(app->mergeDialog());
    app->mergeDialog()->okButtonPressed();
    settle(0.55);
    ASSERT_TRUE(waitFor([&] { return canvasPicture(app->mainWindowController()) != nullptr; }, 60));
    app.dialogs.saveAnswers.push_back(QString::fromStdString((saved / "doc.qvor").string()));
    QTest::keySequence(app->mainWindowController().window(), QKeySequence("Ctrl+Shift+S"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(saved / "doc.qvor"); }, 60));
    uitest::saveGrab(*app->mainWindowController().window(), "saved_beside_leftovers");
    std::set<std::string> expected(persons.begin(), persons.end());
    expected.insert("doc.qvor");
    EXPECT_EQ(testfiles::names(saved), expected);
    expectLookAlikesKept(saved, persons);
}

// Two frames two stops apart in `folder`, launched into the merge dialog with their previews made
// (OK waits for previews still being made); the second frame's path.
namespace {
std::string launchTwoFrameBracket(App& app, Folder& folder) {
    const std::string a = writePicture(folder.file("a.jpg"), 200, 120, "public.jpeg", 8, -2);
    const std::string b = writePicture(folder.file("b.jpg"), 200, 120, "public.jpeg", 8, 2);
    app->launch({QString::fromStdString(a), QString::fromStdString(b)});
    settle(0.55);
    EXPECT_TRUE(app->mergeDialog());
    if (app->mergeDialog()) {
        EXPECT_TRUE(waitFor([&] { return app->mergeDialog()->imagesPreviewView()->pendingCount() == 0; }));
    }
    return b;
}
}  // namespace

TEST(Window, ABracketThatFailsToLoadLeavesNothingBehindAndTheRecentListAlone) {
    Folder folder;
    App app;
    app->recentDocuments().noteNewRecentDocument("/elsewhere/kept.qvor");
    // A preview made after the file is gone would refuse it in the dialog.
    const std::string b = launchTwoFrameBracket(app, folder);
    ASSERT_TRUE(app->mergeDialog());
    // Gone after its preview was made, before OK: the load, which may begin on OK itself, fails.
    fs::remove(b);
    app->mergeDialog()->okButtonPressed();
    app.dialogs.alertAnswers.push_back(0);
    settle(0.55);
    ASSERT_TRUE(waitFor([&] { return !app.dialogs.alerts.empty(); }, 60));
    EXPECT_EQ(app.dialogs.alerts[0].alert.messageText, "Unable to open document");
    EXPECT_TRUE(app.dialogs.alerts[0].alert.informativeText.startsWith(
        "It may be damaged or use a file format that program doesn\u2019t recognize."));
    EXPECT_FALSE(app->currentDocument());
    EXPECT_FALSE(app->mainWindowController().window()->isVisible()) << "no half-made window";
    EXPECT_FALSE(canvasPicture(app->mainWindowController()));
    EXPECT_FALSE(QVProgress::isProgressActive(app->mainWindowController().progressKey()));
    EXPECT_TRUE(app.defaults->boolForKey("kShouldOpenCustomOpenDialog", false));
    EXPECT_EQ(app->recentDocuments().paths(), std::vector<std::string>{"/elsewhere/kept.qvor"})
        << "a bracket has no entry of its own; no other entry is taken away";
    settle(0.05);
    EXPECT_TRUE(QVOpenWindow::isShown());
}

TEST(Window, ABracketRefusedForWantOfMemorySaysSoAndNotThatItIsDamaged) {
    Folder folder;
    App app;
    launchTwoFrameBracket(app, folder);
    ASSERT_TRUE(app->mergeDialog());
    // A machine with a megabyte left: the merge is refused before it allocates.
    const testmemory::MachineWithMemory machine(1'000'000);
    app.dialogs.alertAnswers.push_back(0);
    QTest::mouseClick(app->mergeDialog()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !app.dialogs.alerts.empty(); }, 60));
    const QVAlert& alert = app.dialogs.alerts[0].alert;
    EXPECT_EQ(alert.messageText, "Unable to open document");
    EXPECT_TRUE(alert.informativeText.startsWith("There is not enough memory to merge these pictures: they need about"))
        << alert.informativeText.toStdString();
    EXPECT_FALSE(alert.informativeText.contains("damaged")) << alert.informativeText.toStdString();
    EXPECT_FALSE(app->currentDocument());
    EXPECT_FALSE(app->mainWindowController().window()->isVisible()) << "no half-made window";
}

TEST(Window, AnImageThatFailsToLoadIsNamedAndLeavesTheRecentList) {
    Folder folder;
    App app;
    const std::string good = writePicture(folder.file("good.jpg"), 240, 160);
    const std::string cut = writeTruncatedJPEG(folder.file("cut.jpg"), 600, 400);
    // The failing file is not the most recent entry when it is chosen.
    app->recentDocuments().noteNewRecentDocument(cut);
    app->recentDocuments().noteNewRecentDocument("/elsewhere/kept.qvor");
    app->recentDocuments().noteNewRecentDocument(good);
    app->launch();  // the most recent file is an image and the start window was not asked for
    settle(0.55);
    ASSERT_TRUE(app->currentDocument());
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));

    ASSERT_TRUE(recentItem(*app, cut));
    recentItem(*app, cut)->trigger();
    settle(0.55);
    EXPECT_FALSE(canvasPicture(controller)) << "the previous picture never stands for the new document";
    app.dialogs.alertAnswers.push_back(0);
    ASSERT_TRUE(waitFor([&] { return !app.dialogs.alerts.empty(); }, 60));
    const QString text = app.dialogs.alerts[0].alert.informativeText;
    EXPECT_TRUE(text.contains("cut.jpg")) << text.toStdString();
    EXPECT_FALSE(text.contains("_tmp")) << "never the private copy: " << text.toStdString();
    EXPECT_EQ(app->recentDocuments().paths(), (std::vector<std::string>{good, "/elsewhere/kept.qvor"}));
    EXPECT_FALSE(controller.window()->isVisible());
}

// A damaged document chosen from Open Recent is named in the alert and leaves the list, other
// entries staying in their order; the picture on screen stays with its window.
TEST(Window, ADamagedDocumentFromOpenRecentIsNamedAndLeavesTheRecentListAndTheWindowAlone) {
    Folder folder;
    App app;
    const std::string good = writePicture(folder.file("good.jpg"), 240, 160);
    const std::string damaged = folder.file("damaged.qvor");
    std::ofstream(damaged, std::ios::binary) << "bplist00" << std::string(300, '\x5a');
    app->recentDocuments().noteNewRecentDocument(damaged);
    app->recentDocuments().noteNewRecentDocument("/elsewhere/kept.qvor");
    app->recentDocuments().noteNewRecentDocument(good);
    app->launch();  // the most recent file is an image and the start window was not asked for
    settle(0.55);
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    const auto shown = app->currentDocument();
    ASSERT_TRUE(shown);

    ASSERT_TRUE(recentItem(*app, damaged));
    app.dialogs.alertAnswers.push_back(0);
    recentItem(*app, damaged)->trigger();
    ASSERT_TRUE(waitFor([&] { return !app.dialogs.alerts.empty(); }, 60));
    settle(0.55);
    const QString text = app.dialogs.alerts[0].alert.messageText;
    EXPECT_EQ(text, "The file \u201Cdamaged.qvor\u201D could not be opened.") << text.toStdString();
    EXPECT_EQ(app->recentDocuments().paths(), (std::vector<std::string>{good, "/elsewhere/kept.qvor"}));
    EXPECT_EQ(app->currentDocument(), shown);
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(canvasPicture(controller));
}

TEST(Window, APictureLoadedLeadsToThePluginsCheckAndTheFirstRunShowsTheInstallWindow) {
    Folder folder;
    App app;
    app.defaults->setBool(false, "ApplicationIsNotFirstTimeRunning");  // the first run
    // A machine with a host program to install into.
    makeHostApplication(app.pluginHosts.file("Applications/Adobe Photoshop 2024/Adobe Photoshop 2024.app"),
                        "com.adobe.Photoshop", "25");
    const std::string good = writePicture(folder.file("good.jpg"), 240, 160);
    app->recentDocuments().noteNewRecentDocument(good);
    app.dialogs.alertAnswers.push_back(0);
    app->launch();  // the most recent file is an image and the start window was not asked for
    settle(0.55);
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    // Once the loading sheet has gone: the explanation, then the install window on the main window.
    // (The sheets asked for include the loading sheets, gone by now: the window is found on screen.)
    auto installWindows = [&] {
        std::vector<QVSPluginsInstallWindow*> found;
        for (auto* w : controller.window()->findChildren<QVSPluginsInstallWindow*>())
            if (w->isVisible()) found.push_back(w);
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return !installWindows().empty(); }, 10));
    EXPECT_FALSE(QVProgress::isProgressActive(controller.window()));
    ASSERT_EQ(app.dialogs.alerts.size(), 1u);
    EXPECT_TRUE(app.dialogs.alerts[0].alert.messageText.contains("plug-in")) << app.dialogs.alertTexts().join('\n').toStdString();
    EXPECT_EQ(app.dialogs.alerts[0].parent, controller.window());
    QVSPluginsInstallWindow* install = installWindows()[0];
    EXPECT_EQ(install->parentWidget(), controller.window());
    EXPECT_TRUE(app.defaults->boolForKey("ApplicationIsNotFirstTimeRunning", false));
    QTest::mouseClick(install->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return installWindows().empty(); }, 5));

    // A later load only checks in the background: no question and no window.
    app->openRecentDocument(writePicture(folder.file("other.jpg"), 200, 150));
    settle(0.55);
    ASSERT_TRUE(waitForMergedPicture(app));
    settle(1.0);
    EXPECT_EQ(app.dialogs.alerts.size(), 1u) << app.dialogs.alertTexts().join('\n').toStdString();
    EXPECT_TRUE(installWindows().empty());
}

// What the display shows where `widget` is: the screen's own pixels, so whatever window is in
// front there.
QImage onScreen(QWidget& widget) {
    const QRect r = widget.frameGeometry();
    return widget.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The mean difference, in 8-bit levels, between two pictures over `area`.
double meanDifferenceInside(const QImage& a, const QImage& b, QRect area) {
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            n += 3;
        }
    return n ? sum / n : 1e9;
}

// A merge, then another picture opened: while it loads, the progress sheet shows in front of the
// main window (this display has no window manager to keep it there) and hangs from the window's
// top bar wherever the window goes meanwhile (as when it is first maximised); nothing of the
// picture before (its histogram, size, exposures) stands for the new one; the sheet ends when
// the new picture is on the canvas, never leaving a bare canvas without it.
TEST(Window, TheLoadingSheetStaysInFrontOfItsWindowUntilThePictureComes) {
    Folder folder;
    App app;
    QStringList bracket;
    for (int i = 0; i < 3; ++i)
        bracket << QString::fromStdString(
            writePicture(folder.file("frame" + std::to_string(i) + ".jpg"), 240, 160, "public.jpeg", 8, 2.0 * i - 2));
    mergeWithOK(app, bracket);
    QVMainWindowController& controller = app->mainWindowController();
    QVMainWindow* window = controller.window();
    ASSERT_TRUE(waitForMergedPicture(app));
    settleRenders(controller);
    QVExifInfoBarController& bar = *controller.exifInfoBarController();
    QVHistogramView* histogram = controller.histogramViewController()->histogramView();
    ASSERT_FALSE(bar.evLabel()->stringValue().trimmed().isEmpty());
    ASSERT_TRUE(bar.resolutionLabel()->stringValue().contains("240"));
    ASSERT_TRUE(histogram->image());

    app->openRecentDocument(writePicture(folder.file("next.jpg"), 600, 400));
    settle(0.55);  // shown half a second later; its load begins
    ASSERT_TRUE(QVProgress::isProgressActive(window));
    EXPECT_TRUE(bar.evLabel()->stringValue().trimmed().isEmpty()) << bar.evLabel()->stringValue().toStdString();
    EXPECT_TRUE(bar.resolutionLabel()->stringValue().trimmed().isEmpty())
        << bar.resolutionLabel()->stringValue().toStdString();
    EXPECT_FALSE(histogram->image()) << "the picture before's histogram";

    auto* sheet = dynamic_cast<QVProgressSheet*>(QVProgress::progressWindowForWindow(window).get());
    ASSERT_TRUE(sheet && sheet->dialog());
    QDialog& dialog = *sheet->dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect inside = dialog.rect().adjusted(8, 8, -8, -8);
    auto expectInFrontAndAttached = [&](const char* when) {
        QWidget* topBar = window->findChild<QWidget*>("topBarView");
        ASSERT_TRUE(topBar);
        const auto hangs = [&] { return topBar->mapToGlobal(QPoint(0, topBar->height())); };
        const auto centre = [&] { return window->mapToGlobal(window->rect().center()).x(); };
        const auto drawn = [&] {
            return meanDifferenceInside(onScreen(dialog), dialog.grab().toImage().convertToFormat(QImage::Format_RGB32), inside);
        };
        // The sheet follows and is drawn once the display server has done its part, which takes
        // longer on a busy machine.
        uitest::waitUntil(
            [&] {
                return dialog.frameGeometry().top() == hangs().y() && dialog.frameGeometry().center().x() == centre() &&
                       drawn() < 10.0;
            },
            10);
        EXPECT_EQ(dialog.frameGeometry().top(), hangs().y()) << when;
        EXPECT_EQ(dialog.frameGeometry().center().x(), centre()) << when;
        const QImage screen = onScreen(dialog);
        const QImage own = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The display around the window, the sheet in it: what a person sees.
        onScreen(*window).save(uitest::outputDir() + QString("/loading_window_on_screen_%1.png").arg(when));
        EXPECT_LT(meanDifferenceInside(screen, own, inside), 10.0) << when << ": the display does not show the sheet there";
    };
    expectInFrontAndAttached("shown");
    // The window goes elsewhere, as a window manager places it once it has begun. (Its size stays
    // while a sheet is up.)
    const QPoint before = window->pos();
    window->move(before + QPoint(40, 30));
    ASSERT_TRUE(uitest::waitUntil([&] { return window->pos() == before + QPoint(40, 30); }, 5));
    expectInFrontAndAttached("moved");
    window->raise();  // the main window ordered front again, as each document's showing does
    expectInFrontAndAttached("raised");

    bool bareCanvas = false;
    ASSERT_TRUE(waitFor(
        [&] {
            const bool picture = canvasPicture(controller) != nullptr;
            if (!picture && !QVProgress::isProgressActive(window)) bareCanvas = true;
            return picture;
        },
        120));
    EXPECT_FALSE(bareCanvas) << "the sheet ended while the canvas waited for the picture";
    settle(0.3);
    EXPECT_FALSE(QVProgress::isProgressActive(window));
    EXPECT_TRUE(bar.resolutionLabel()->stringValue().contains("600")) << bar.resolutionLabel()->stringValue().toStdString();
}

// On a machine with no host program: the first load offers no plug-ins (no explanation, no install
// window); the Install Plug-ins command shows the window, which says that no host was found; and
// nothing is written for the plug-ins, neither by closing it nor by the checks of later loads.
TEST(Window, WithoutAHostProgramTheFirstLoadOffersNoPluginsAndNothingIsWritten) {
    Folder folder;
    App app;
    app.defaults->setBool(false, "ApplicationIsNotFirstTimeRunning");  // the first run
    const std::string hosts = app.pluginHosts.dir->path().string();
    const std::vector<std::string> before = treeOf(hosts);
    const std::string good = writePicture(folder.file("good.jpg"), 240, 160);
    app->recentDocuments().noteNewRecentDocument(good);
    app->launch();
    settle(0.55);
    QVMainWindowController& controller = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    settle(1.0);  // the check comes 0.4 s after the load
    app.installer->waitUntilIdle();
    settle(0.1);
    EXPECT_TRUE(app.dialogs.alerts.empty()) << app.dialogs.alertTexts().join('\n').toStdString();
    EXPECT_TRUE(controller.window()->findChildren<QVSPluginsInstallWindow*>().isEmpty());
    EXPECT_FALSE(app.defaults->boolForKey("ApplicationIsNotFirstTimeRunning", false));

    QAction* item = app->mainMenu().item(QVCommand::InstallPlugins);
    ASSERT_TRUE(item);
    item->trigger();
    ASSERT_FALSE(app.dialogs.sheets.empty());
    QPointer<QVSPluginsInstallWindow> install = dynamic_cast<QVSPluginsInstallWindow*>(app.dialogs.sheets.back());
    ASSERT_TRUE(install);
    ASSERT_TRUE(waitFor([&] { return install->noHostNotice()->isVisible(); }, 20));
    uitest::saveGrab(*install, "plugins_window_no_host");
    QTest::mouseClick(install->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return install.isNull(); }, 5));
    app.installer->waitUntilIdle();
    EXPECT_EQ(treeOf(hosts), before);

    // A later run's load only checks, and with nothing installed has nothing to put right.
    app.defaults->setBool(true, "ApplicationIsNotFirstTimeRunning");
    app->openRecentDocument(writePicture(folder.file("other.jpg"), 200, 150));
    settle(0.55);
    ASSERT_TRUE(waitForMergedPicture(app));
    settle(1.0);
    app.installer->waitUntilIdle();
    EXPECT_TRUE(app.dialogs.alerts.empty()) << app.dialogs.alertTexts().join('\n').toStdString();
    EXPECT_EQ(treeOf(hosts), before);
}

// The EXIF bar tells the size of the picture in the window: after a crop, the cropped picture's;
// and the same again when the cropped document is saved, closed and reopened (it came back with
// the whole merge's 1080 x 720).
TEST(Window, TheExifBarShowsTheCroppedSizeAgainWhenACroppedDocumentIsReopened) {
    Folder folder;
    App app;
    app->launch(flowers());
    settle(0.55);
    QVHDRPreviewController* dialog = app->mergeDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    ASSERT_TRUE(waitFor([&] { return dialog->imagesPreviewView()->pendingCount() == 0; }));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    settle(0.55);
    QVMainWindowController& controller = app->mainWindowController();
    QVMainWindow* window = controller.window();
    ASSERT_TRUE(waitForMergedPicture(app));
    settle(0.25);
    QVInfoBarTextField* size = controller.exifInfoBarController()->resolutionLabel();
    EXPECT_EQ(size->stringValue().toStdString(), "1080 x 720  ") << "the whole merge before the crop";

    // Cropped with the tool: a corner dragged in, applied.
    ASSERT_NO_FATAL_FAILURE(cropByDraggingTheCorner(controller, QPoint(-120, 70)));
    const QVCropDescription::Ref crop = app->currentDocument()->layerController()->cropDescription();
    ASSERT_TRUE(crop);
    const qv::Rect kept = crop->cropRect();
    ASSERT_LT(kept.width, 1000);
    ASSERT_LT(kept.height, 680);
    // The cropped picture has the crop rectangle's whole pixels.
    const std::string cropped = QString("%1 x %2  ").arg(qint64(kept.width)).arg(qint64(kept.height)).toStdString();
    EXPECT_EQ(size->stringValue().toStdString(), cropped) << "the crop's size once applied";
    uitest::saveGrab(*window, "cropped_exif_bar_before_saving");

    ASSERT_NO_FATAL_FAILURE(saveCloseAndReopen(app, window, folder.file("cropped.qvor")));
    ASSERT_TRUE(app->currentDocument()->layerController()->cropDescription());
    EXPECT_EQ(size->stringValue().toStdString(), cropped) << "the reopened document's picture is the cropped one";
    EXPECT_TRUE(size->isVisible());
    uitest::saveGrab(*window, "cropped_exif_bar_reopened");
}

// The EXIF bar tells the size of the picture as the window shows it: after a quarter turn either
// way, the height first; after a half turn, the width first again; undo turns the size back with
// the picture. The same once the turned document is cropped, saved and opened again.
TEST(Window, TheExifBarShowsTheTurnedSizeAfterARotation) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeThreeSmallPictures(app, folder));
    QVMainWindowController& controller = app->mainWindowController();
    QVMainWindow* window = controller.window();
    ASSERT_TRUE(waitForMergedPicture(app));
    settle(0.25);
    QVInfoBarTextField* size = controller.exifInfoBarController()->resolutionLabel();
    EXPECT_EQ(size->stringValue().toStdString(), "240 x 160  ");

    struct Step {
        const char* keys;  // the menu's key equivalent, or "undo" for the window's undo button
        int orientation;
        const char* shown;
    };
    const Step steps[] = {
        {"Ctrl+]", 6, "160 x 240  "}, {"Ctrl+]", 3, "240 x 160  "}, {"Ctrl+]", 8, "160 x 240  "},
        {"Ctrl+]", 1, "240 x 160  "}, {"Ctrl+[", 8, "160 x 240  "}, {"Ctrl+[", 3, "240 x 160  "},
        {"Ctrl+[", 6, "160 x 240  "}, {"undo", 3, "240 x 160  "},    {"undo", 8, "160 x 240  "},
    };
    const QVLayerController::Ref layers = app->currentDocument()->layerController();
    for (const Step& s : steps) {
        turnOrUndo(window, s.keys);
        ASSERT_EQ(layers->orientation(), s.orientation) << s.keys;
        EXPECT_EQ(size->stringValue().toStdString(), s.shown) << s.keys << " to orientation " << s.orientation;
    }
    uitest::saveGrab(*window, "turned_exif_bar");

    // Cropped while turned: the crop's own size, turned.
    QTest::keyClick(window, Qt::Key_C);
    settle(0.3);
    ASSERT_TRUE(controller.isCropMode());
    QVImageView* canvas = controller.previewController()->mainImageView();
    const qvcanvas::Rect frame = canvas->cropRectInViewCoordinates();
    // A corner dragged a fifth of the way towards the middle, whichever way the view is turned.
    const QPoint corner = canvas->widgetPointForViewPoint({frame.maxX() - 3, frame.maxY() - 3}).toPoint();
    const QPoint inwards = (canvas->widgetPointForViewPoint({frame.midX(), frame.midY()}).toPoint() - corner) / 5;
    QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(canvas, corner + inwards * i / 10);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, corner + inwards);
    settle(0.1);
    QVButton* apply = controller.cropBarController()->applyButton();
    QTest::mouseClick(apply, Qt::LeftButton, {}, apply->rect().center());
    settle(0.3);
    ASSERT_FALSE(controller.isCropMode());
    const QVCropDescription::Ref crop = layers->cropDescription();
    ASSERT_TRUE(crop);
    const qv::Rect kept = crop->cropRect();
    ASSERT_LT(kept.width, 240);
    ASSERT_LT(kept.height, 160);
    const std::string turned = QString("%1 x %2  ").arg(qint64(kept.height)).arg(qint64(kept.width)).toStdString();
    EXPECT_EQ(size->stringValue().toStdString(), turned) << "the crop, turned";
    uitest::saveGrab(*window, "turned_cropped_exif_bar");

    ASSERT_NO_FATAL_FAILURE(saveCloseAndReopen(app, window, folder.file("turned.qvor")));
    EXPECT_EQ(app->currentDocument()->layerController()->orientation(), 8);
    EXPECT_EQ(size->stringValue().toStdString(), turned) << "the reopened document's picture is turned too";
    uitest::saveGrab(*window, "turned_cropped_exif_bar_reopened");
}

// The presets browser's thumbnails show the picture as the canvas does: turned a quarter, the
// bright right edge of the merged pictures lies at the bottom of every thumbnail; turned half, at
// the left; three quarters, at the top; undo turns the thumbnails back with the picture, and a
// turned document opened again shows turned thumbnails.
TEST(Window, PresetThumbnailsTurnWithThePicture) {
    Folder folder;
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeThreeSmallPictures(app, folder));
    QVMainWindowController& controller = app->mainWindowController();
    QVMainWindow* window = controller.window();
    ASSERT_TRUE(waitForMergedPicture(app));
    QVPresetCollectionController* browser = controller.presetCollectionController();
    ASSERT_TRUE(browser->view()->isVisible()) << "the browser is shown at first start";
    const std::size_t checked = 3;
    ASSERT_GE(browser->cells().size(), checked);
    // The first cells' thumbnails of the picture as it stands now.
    auto thumbnailsArrived = [&] {
        for (std::size_t i = 0; i < checked; ++i)
            if (!browser->cellAt(i) || browser->cellAt(i)->thumbnail().isNull()) return false;
        return true;
    };
    auto expectShown = [&](Side side, const std::string& when) {
        ASSERT_TRUE(waitFor(thumbnailsArrived, 60)) << when;
        settleRenders(controller);
        for (std::size_t i = 0; i < checked; ++i) {
            const QImage thumbnail = browser->cellAt(i)->thumbnail();
            EXPECT_EQ(sideName(brightSide(thumbnail)), std::string(sideName(side))) << when << ", cell " << i;
            // Rendered over the part of the picture that the cell shows, whichever way the picture
            // stands: the cell's shape, not the cell's turned on its side and cut again.
            const QSize cell = QVPresetCellController::previewSize();
            EXPECT_NEAR(double(thumbnail.width()) / thumbnail.height(), double(cell.width()) / cell.height(), 0.02)
                << when << ", cell " << i << ": " << thumbnail.width() << " x " << thumbnail.height();
        }
        // The canvas shows the picture the same way round.
        EXPECT_EQ(sideName(brightSide(canvasView(controller)->grab().toImage())), std::string(sideName(side)))
            << when << ", the canvas";
    };
    ASSERT_NO_FATAL_FAILURE(expectShown(Side::Right, "as merged"));

    struct Step {
        const char* keys;  // the menu's key equivalent, or "undo" for the window's undo button
        int orientation;
        Side bright;
    };
    const Step steps[] = {{"Ctrl+]", 6, Side::Bottom}, {"Ctrl+]", 3, Side::Left}, {"Ctrl+]", 8, Side::Top},
                          {"undo", 3, Side::Left},     {"undo", 6, Side::Bottom}};
    const QVLayerController::Ref layers = app->currentDocument()->layerController();
    for (const Step& s : steps) {
        turnOrUndo(window, s.keys);
        ASSERT_EQ(layers->orientation(), s.orientation) << s.keys;
        ASSERT_NO_FATAL_FAILURE(expectShown(s.bright, std::string(s.keys) + " to orientation " + std::to_string(s.orientation)));
        uitest::saveGrab(*browser->view(), QString("turned_thumbnails_%1").arg(s.orientation), "browser");
    }
    uitest::saveGrab(*window, "turned_thumbnails_window", "browser");

    ASSERT_NO_FATAL_FAILURE(saveCloseAndReopen(app, window, folder.file("turned.qvor")));
    ASSERT_EQ(app->currentDocument()->layerController()->orientation(), 6);
    ASSERT_NO_FATAL_FAILURE(expectShown(Side::Bottom, "reopened"));
    uitest::saveGrab(*browser->view(), "turned_thumbnails_reopened", "browser");
}
