// Every command of the main menu, as a person finds it: the menu opened by a click on the menu
// bar, the item's title, the key it names, and whether it is enabled and checked while looking,
// painting, cropping and with the styles browser toggled by its key. The rules come from what each
// command is for: the File menu rests while cropping (Open aside), the view and mask commands need
// neither the crop nor the gradient, the brush commands the brush bar, the layer commands an upper
// layer, a step through the history a step to take and no crop or gradient.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <functional>
#include <string>

#include "ShellTestSupport.h"
#include "foundation/UndoManager.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/shell/QVCommands.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"

using namespace shelltest;

namespace {

using C = QVCommand;

// The states, in the order of the letters below.
const char* const kStates[] = {"looking", "painting", "cropping", "styles toggled"};
constexpr int kStateCount = 4;

struct Row {
    C command;
    const char* menu;     // the menu bar's title
    const char* title;
    const char* key;      // a shortcut the item takes, or the key it names beside its title ("" none)
    const char* enabled;  // a letter a state: y enabled, . disabled
    const char* checked;  // y checked, . not, - no check mark
};

// With one brush stroke on the base layer (so there is a step to undo and none to redo), no copied
// mask or settings, the side panel and the styles browser shown at first; the crop puts the
// browser away, the Tab key hides it. The base layer shows the merged image itself.
const Row kRows[] = {
    {C::About, "Orvane HDR Pro", "About Orvane HDR Pro", "", "yyyy", "----"},
    {C::InstallPlugins, "Orvane HDR Pro", "Install Orvane HDR Pro Plug-ins...", "", "yyyy", "----"},
    {C::Quit, "Orvane HDR Pro", "Quit Orvane HDR Pro", "Ctrl+Q", "yyyy", "----"},
    {C::NewDocument, "File", "New", "Ctrl+N", "yy.y", "----"},
    {C::OpenDocument, "File", "Open...", "Ctrl+O", "yyyy", "----"},
    {C::Close, "File", "Close", "Ctrl+W", "yy.y", "----"},
    {C::Save, "File", "Save", "Ctrl+S", "yy.y", "----"},
    {C::SaveAs, "File", "Save As...", "Ctrl+Shift+S", "yy.y", "----"},
    {C::Revert, "File", "Revert to Saved", "", "yy.y", "----"},
    {C::Export, "File", "Export...", "Ctrl+Shift+E", "yy.y", "----"},
    {C::ShowCurrentFile, "File", "Show Current File", "", "yy.y", "----"},
    {C::ShowPresetsFolder, "File", "Show Presets Folder", "", "yy.y", "----"},
    {C::PageSetup, "File", "Page Setup...", "Ctrl+Shift+P", "yy.y", "----"},
    {C::Print, "File", "Print...", "Ctrl+P", "yy.y", "----"},
    {C::Undo, "Edit", "Undo", "Ctrl+Z", "yy.y", "----"},
    {C::Redo, "Edit", "Redo", "Ctrl+Shift+Z", "....", "----"},
    {C::ZoomIn, "View", "Zoom In", "Ctrl+=", "yy.y", "----"},
    {C::ZoomOut, "View", "Zoom Out", "Ctrl+-", "yy.y", "----"},
    {C::ActualSize, "View", "Actual Size", "Ctrl+0", "yy.y", "----"},
    {C::FitToScreen, "View", "Fit to Screen", "Ctrl+9", "yy.y", "----"},
    {C::FullScreenPreview, "View", "Full Screen Preview", "F", "yyyy", "----"},
    {C::ShowClipping, "View", "Show Clipping", "", "yy.y", "----"},
    {C::SwitchCompare, "View", "Switch Compare", "", "yyyy", "----"},
    {C::SidePanel, "View", "Side Panel", "", "yyyy", "yyyy"},
    {C::Styles, "View", "Styles", "Tab", "yy.y", "yy.."},
    {C::SingleViewMode, "View", "Single View Mode", "", "yyyy", "...."},
    {C::ShowMask, "Layers", "Show Mask", "", "yy.y", "----"},
    {C::DuplicateLayer, "Layers", "Duplicate Layer", "", "....", "----"},
    {C::UseOriginalSource, "Layers", "Use Original Image", "", "....", "yyyy"},
    {C::CopySettings, "Layers", "Copy Layer Settings", "", "yy.y", "----"},
    // Settings copied once stay for every later document, so the test copies some first: whatever
    // ran before it in this program, the item then has something to paste in every state.
    {C::PasteSettings, "Layers", "Paste Layer Settings", "", "yyyy", "----"},
    {C::InvertMask, "Layers", "Invert Mask", "", "yy.y", "----"},
    {C::ClearMask, "Layers", "Clear Mask", "", "yy.y", "----"},
    {C::FillMask, "Layers", "Fill Mask", "", "yy.y", "----"},
    {C::LuminosityMask, "Layers", "Luminosity Mask", "", "yy.y", "----"},
    {C::CopyMask, "Layers", "Copy Mask", "", "yy.y", "----"},
    {C::PasteMask, "Layers", "Paste Mask", "", "....", "----"},
    {C::IncreaseBrushSize, "Layers", "Increase Brush Size", "", ".y..", "----"},
    {C::DecreaseBrushSize, "Layers", "Decrease Brush Size", "", ".y..", "----"},
    {C::IncreaseBrushSoftness, "Layers", "Increase Brush Softness", "", ".y..", "----"},
    {C::DecreaseBrushSoftness, "Layers", "Decrease Brush Softness", "", ".y..", "----"},
    {C::SmartErase, "Layers", "Smart Erase", "", "yy.y", "...."},
    {C::RotateLeft, "Image", "Rotate Left", "Ctrl+[", "yy.y", "----"},
    {C::RotateRight, "Image", "Rotate Right", "Ctrl+]", "yy.y", "----"},
    {C::Crop, "Image", "Crop", "C", "yyyy", "----"},
    {C::Support, "Help", "Contact Support...", "", "yyyy", "----"},
    {C::Acknowledgements, "Help", "Acknowledgements", "", "yyyy", "----"},
};

void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    settle(0.05);
}

class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
        controller = &app->mainWindowController();
        window = controller->window();
        ASSERT_TRUE(waitForMergedPicture(app));
        settleRenders(*controller);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void key(int k, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window, Qt::Key(k), modifiers);
        settle(0.3);
    }

    QVImageView* view() { return controller->previewController()->mainImageView(); }
    QPoint canvasCentre() { return view()->widgetPointForViewPoint(view()->croppedLayerFrame().center()).toPoint(); }
    // A stroke begun with the brush: pressed and dragged, not yet released.
    void beginStroke() {
        const QPoint start = canvasCentre();
        QTest::mousePress(view(), Qt::LeftButton, {}, start);
        for (int i = 1; i <= 6; ++i) QTest::mouseMove(view(), start + QPoint(12 * i, 5 * i));
    }
    void endStroke() {
        QTest::mouseRelease(view(), Qt::LeftButton, {}, canvasCentre() + QPoint(72, 30));
        settle(0.3);
    }

    // The menu bar's menu titled `title`, opened by a click as a person opens it; null when absent.
    QMenu* openMenu(const QString& title) {
        QMenuBar* bar = window->menuBar();
        for (QAction* a : bar->actions())
            if (a->menu() && a->menu()->title() == title) {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
                EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == a->menu(); }, 5)) << title.toStdString();
                return a->menu();
            }
        return nullptr;
    }

    App app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
};

QAction* itemIn(QMenu* menu, C command) {
    for (QAction* a : menu->actions())
        if (QVCommandOfAction(QVMenuItemAction(a)) == command) return a;
    return nullptr;
}

}  // namespace

TEST_F(CommandTableTest, EveryMenuItemShowsItsTitleAndKeyAndFollowsItsRuleInEachState) {
    QTest::keyClick(window, Qt::Key_B);
    settle(0.3);
    beginStroke();
    endStroke();
    QTest::keyClick(window, Qt::Key_H);
    settle(0.3);
    ASSERT_TRUE((*app).currentDocument()->undoManager().canUndo());
    {
        QMenu* layers = openMenu("Layers");
        ASSERT_TRUE(layers);
        QAction* copy = itemIn(layers, C::CopySettings);
        ASSERT_TRUE(copy);
        QTest::mouseClick(layers, Qt::LeftButton, {}, layers->actionGeometry(copy).center());
        settle(0.3);
        closePopups();
        ASSERT_TRUE(QVLayerCoordinator::sharedCoordinator().canPasteParameters());
    }

    std::string enabled[std::size(kRows)], checked[std::size(kRows)];
    for (int s = 0; s < kStateCount; ++s) {
        const std::string state = kStates[s];
        SCOPED_TRACE(state);
        if (state == "painting") key(Qt::Key_B);
        if (state == "cropping") key(Qt::Key_C);
        if (state == "styles toggled") key(Qt::Key_Tab);
        uitest::saveGrab(*window, QString("commands_") + QString::fromStdString(state).replace(' ', '_'), "shell");
        for (std::size_t r = 0; r < std::size(kRows); ++r) {
            const Row& row = kRows[r];
            QMenu* menu = openMenu(row.menu);
            ASSERT_TRUE(menu) << row.menu;
            QAction* item = itemIn(menu, row.command);
            if (!item) {
                ADD_FAILURE() << row.title << " is not in the " << row.menu << " menu";
                enabled[r] += '?';
                checked[r] += '?';
                closePopups();
                continue;
            }
            if (s == 0) {
                EXPECT_EQ(QVMenuItemTitle(item).toStdString(), row.title);
                const QString shown = item->text().section('\t', 1);
                const QKeySequence wanted(QString::fromLatin1(row.key));
                if (!*row.key) EXPECT_TRUE(item->shortcuts().isEmpty() && shown.isEmpty()) << row.title;
                else if (wanted.count() == 1 && wanted[0].keyboardModifiers() != Qt::NoModifier)
                    EXPECT_TRUE(item->shortcuts().contains(wanted)) << row.title << " takes " << row.key;
                else EXPECT_EQ(shown, row.key) << row.title;
            }
            enabled[r] += item->isEnabled() ? 'y' : '.';
            checked[r] += !item->isCheckable() ? '-' : item->isChecked() ? 'y' : '.';
            closePopups();
        }
        if (state == "painting") key(Qt::Key_H);
        if (state == "cropping") key(Qt::Key_C);
        if (state == "styles toggled") key(Qt::Key_Tab);
    }
    for (std::size_t r = 0; r < std::size(kRows); ++r) {
        EXPECT_EQ(enabled[r], kRows[r].enabled) << kRows[r].title << " enabled (" << kStates[0] << ", " << kStates[1]
                                                << ", " << kStates[2] << ", " << kStates[3] << ")";
        EXPECT_EQ(checked[r], kRows[r].checked) << kRows[r].title << " checked";
    }
}

// The menu's Undo waits for a stroke under way to end: it would otherwise cut the stroke in two.
// The top bar's undo button stays as it was (it follows the history, the crop and the gradient).
TEST_F(CommandTableTest, UndoInTheMenuWaitsForTheStrokeUnderWay) {
    qv::UndoManager& undo = (*app).currentDocument()->undoManager();
    key(Qt::Key_B);
    beginStroke();
    endStroke();
    ASSERT_TRUE(undo.canUndo());
    QAction* undoItem = app->mainMenu().item(C::Undo);
    ASSERT_TRUE(undoItem);

    beginStroke();
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    ASSERT_TRUE(layer && layer->mask() && layer->mask()->isDrawing());
    // The key checks the item before it is taken, as opening the menu does.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(undoItem->isEnabled()) << "Undo offered in the middle of a stroke";
    EXPECT_TRUE(window->undoButton()->buttonEnabled());
    EXPECT_FALSE(app->mainMenu().perform(C::Undo));
    endStroke();

    // Once the stroke is over, the key takes it back.
    ASSERT_FALSE(undo.canRedo());
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(undoItem->isEnabled());
    EXPECT_TRUE(undo.canRedo());
}

// The rule of each surface that offers a step through the history, read once.
TEST(UndoRule, EachPlaceOffersAStepByItsOwnRule) {
    struct Case {
        bool step, special, drawing;
        bool topBar, mainMenu;
    };
    const Case cases[] = {
        {true, false, false, true, true},   {false, false, false, false, false}, {true, true, false, false, false},
        {true, false, true, true, false},   {true, true, true, false, false},
    };
    for (const Case& c : cases) {
        const QVUndoState s{c.step, c.special, c.drawing};
        EXPECT_EQ(QVUndoAllowed(s, QVUndoPlace::TopBar), c.topBar) << c.step << c.special << c.drawing;
        EXPECT_EQ(QVUndoAllowed(s, QVUndoPlace::MainMenu), c.mainMenu) << c.step << c.special << c.drawing;
    }
}

// The table is read by position and by name: each command sits at its own number and each name
// leads back to its command.
TEST(CommandTable, EachCommandIsFoundByItsNumberAndByItsName) {
    const auto& table = QVCommandTable();
    ASSERT_EQ(table.size(), int(C::Acknowledgements) + 1);
    for (const QVCommandSpec& spec : table) {
        EXPECT_EQ(&QVCommandSpecOf(spec.id), &spec);
        EXPECT_EQ(QVCommandOfAction(QString::fromLatin1(spec.action)), spec.id) << spec.action;
    }
    EXPECT_EQ(QVCommandOfAction(QString("doUndo")), std::nullopt);
}

// A single key that names a menu command gives the same command as the item: the key turns the
// document's or the window's state one way, the item turns it back.
TEST_F(CommandTableTest, AKeyAndTheMenuItemItNamesGiveTheSameCommand) {
    const QVLayerController::Ref layers = (*app).currentDocument()->layerController();
    QVPresetsAdjustController* panel = controller->presetsAdjustController();
    ASSERT_TRUE(layers && panel);
    const auto stylesSettled = [&] { return waitFor([&] { return !panel->isAnimationInProgress(); }, 5); };
    struct Case {
        const char* what;
        int key;
        C command;
        const char* menu;
        std::function<bool()> state;
    };
    const Case cases[] = {
        {"show mask", Qt::Key_Slash, C::ShowMask, "Layers", [&] { return layers->showMask(); }},
        {"styles", Qt::Key_Tab, C::Styles, "View", [&] { return panel->stylesVisible(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool before = c.state();
        key(c.key);
        ASSERT_TRUE(stylesSettled());
        EXPECT_NE(c.state(), before) << "by its key";
        QMenu* menu = openMenu(c.menu);
        ASSERT_TRUE(menu);
        QAction* item = itemIn(menu, c.command);
        ASSERT_TRUE(item && item->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        settle(0.3);
        ASSERT_TRUE(stylesSettled());
        EXPECT_EQ(c.state(), before) << "by its menu item";
        uitest::saveGrab(*window, QString("key_and_item_") + QString(c.what).replace(' ', '_'), "shell");
    }
}
