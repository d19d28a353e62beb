// The layer and mask commands are offered in three places: the main menu's Layers menu, the layers
// panel's menu and the brush bar (its buttons and its mask menu). Each place has its own rule of
// when a command may be given, and the window follows each place's rule in each of its states:
// looking at the base layer or an upper one, painting, building a gradient, cropping. The places
// are reached as a person reaches them: the menus opened by clicks, the bar's buttons as shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <array>
#include <string>

#include "ShellTestSupport.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVLayerTableRowView.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenu.h"

using namespace shelltest;

namespace {

// The commands, in the order of the columns below.
enum Command { Invert, Clear, Fill, Luminosity, CopyMask, PasteMask, CopySettings, PasteSettings, Duplicate, kCommands };
const char* const kNames[kCommands] = {"invert", "clear", "fill", "luminosity mask", "copy mask",
                                       "paste mask", "copy settings", "paste settings", "duplicate layer"};

// What each place calls the commands it carries (empty: the place does not carry it).
const std::array<QString, kCommands> kMainMenuActions{
    "invertMaskAction:", "clearMaskAction:", "fillMaskAction:", "fillLuminanceAction:", "copyLayerMask:",
    "pasteLayerMask:", "toggleCopyLayerSettings:", "togglePasteLayerSettings:", "duplicateLayer:"};
const std::array<QString, kCommands> kPanelActions{
    "invertLayerMask", "clearLayerMask", "fillLayerMask", "fillLayerLuminance", "copyLayerMask",
    "pasteLayerMask", "copyLayerSettings", "pasteLayerSettings", "duplicateLayer"};
const std::array<QString, kCommands> kBarMenuTitles{"Invert", "", "Fill", "Create Luminosity Mask", "Copy Mask",
                                                    "Paste Mask", "", "", ""};

// One letter a command: y allowed, . refused, - not carried by the place.
struct Row {
    const char* state;
    const char* mainMenu;
    const char* panel;
    const char* barButtons;
    const char* barMenu;
};

// From each place's own rule, with a mask and settings copied (so either can be pasted) and room
// for another layer:
// - main menu: the mask commands, copy mask and copy settings neither while cropping nor with the
//   gradient; paste mask so, and only with a copied mask; paste settings with copied settings
//   only; duplicate not on the base layer, with room, neither cropping nor with the gradient.
// - layers panel: no menu at all while cropping or with the gradient (its controls are off); in
//   it invert, clear and fill not while cropping, the luminosity mask and copy settings always,
//   copy and paste mask as the main menu, paste settings with copied settings, duplicate not on
//   the base layer and with room.
// - brush bar: shown only while painting or with the gradient; its mask buttons and its mask
//   menu's button are off with the gradient; in the menu invert and fill not while cropping, the
//   luminosity mask always, copy and paste mask as the main menu.
const Row kRows[] = {
    //               main menu     panel         bar buttons   bar menu
    {"base layer", "yyyyyyyy.", "yyyyyyyy.", "....-----", ".-....---"},
    {"upper layer", "yyyyyyyyy", "yyyyyyyyy", "....-----", ".-....---"},
    {"painting", "yyyyyyyyy", "yyyyyyyyy", "yyyy-----", "y-yyyy---"},
    {"gradient", ".......y.", ".........", "....-----", ".-....---"},
    {"cropping", ".......y.", ".........", "....-----", ".-....---"},
};

std::string letters(const std::array<std::optional<bool>, kCommands>& allowed) {
    std::string s;
    for (const auto& a : allowed) s += !a ? '-' : *a ? 'y' : '.';
    return s;
}

void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    settle(0.05);
}

class LayerCommandRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
        controller = &app->mainWindowController();
        window = controller->window();
        ASSERT_TRUE(waitFor([&] { return canvasView(*controller)->previewImage() != nullptr; }, 120));
        settleRenders(*controller);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // The panel's menu as it would show: validated as it is about to, then read.
        QVLayerTableRowView::menuPresenter() = [this](QMenu* menu, QPoint) {
            emit menu->aboutToShow();
            presented = menu;
        };
    }
    void TearDown() override {
        QVLayerTableRowView::menuPresenter() = [](QMenu* menu, QPoint at) { menu->popup(at); };
    }

    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    void key(char c) {
        QTest::keyClick(window, c);
        settle(0.3);
    }

    std::array<std::optional<bool>, kCommands> mainMenu() {
        std::array<std::optional<bool>, kCommands> allowed;
        QMenuBar* bar = window->menuBar();
        QAction* layers = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == "Layers") layers = a;
        EXPECT_TRUE(layers && layers->menu());
        if (!layers || !layers->menu()) return allowed;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(layers).center());
        EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == layers->menu(); }, 5));
        for (int c = 0; c < kCommands; ++c)
            for (QAction* item : layers->menu()->actions())
                if (QVMenuItemAction(item) == kMainMenuActions[c]) allowed[c] = item->isEnabled();
        closePopups();
        return allowed;
    }

    std::array<std::optional<bool>, kCommands> panel() {
        std::array<std::optional<bool>, kCommands> allowed;
        presented = nullptr;
        QVButton* button = controller->layersViewController()->layerContextMenuButton();
        if (button->isVisible()) click(button);
        for (int c = 0; c < kCommands; ++c) {
            allowed[c] = false;
            if (presented)
                for (QAction* item : presented->actions())
                    if (item->property("action").toString() == kPanelActions[c]) allowed[c] = item->isEnabled();
        }
        if (presented) presented->deleteLater();
        return allowed;
    }

    std::array<std::optional<bool>, kCommands> barButtons() {
        std::array<std::optional<bool>, kCommands> allowed;
        QVBrushControlController* bar = controller->brushControlController();
        const std::pair<Command, QVButton*> buttons[] = {{Invert, bar->invertButton()},
                                                         {Clear, bar->clearButton()},
                                                         {Fill, bar->fillButton()},
                                                         {Luminosity, bar->fillLuminanceButton()}};
        for (auto [c, b] : buttons) allowed[c] = b->isVisible() && b->buttonEnabled();
        return allowed;
    }

    std::array<std::optional<bool>, kCommands> barMenu() {
        std::array<std::optional<bool>, kCommands> allowed;
        for (int c = 0; c < kCommands; ++c)
            if (!kBarMenuTitles[c].isEmpty()) allowed[c] = false;
        QVButton* dropdown = controller->brushControlController()->maskActionsDropdown();
        if (!dropdown->isVisible() || !dropdown->buttonEnabled()) return allowed;
        click(dropdown);
        QMenu* menu = controller->brushControlController()->maskActionsMenu();
        EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == menu; }, 5));
        for (int c = 0; c < kCommands; ++c)
            for (QAction* item : menu->actions())
                if (!kBarMenuTitles[c].isEmpty() && item->text() == kBarMenuTitles[c]) allowed[c] = item->isEnabled();
        closePopups();
        return allowed;
    }

    App app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
    QMenu* presented = nullptr;
};

}  // namespace

TEST_F(LayerCommandRulesTest, EachPlaceAllowsACommandByItsOwnRuleInEveryState) {
    // A second layer, made with the panel's button; its mask and settings copied.
    QVLayersViewController* layers = controller->layersViewController();
    click(layers->addLayerButton());
    settleRenders(*controller);
    const auto stack = app->currentDocument()->layerController()->layers();
    ASSERT_EQ(stack.size(), 2u);
    ASSERT_TRUE(app->currentDocument()->layerController()->canAddLayer());
    const QVLayer::Ref base = stack.front(), upper = stack.back();
    ASSERT_TRUE(upper->mask());
    auto& coordinator = QVLayerCoordinator::sharedCoordinator();
    coordinator.copyLayerMaskFromLayer(upper);
    coordinator.copyLayerParametersFromLayer(upper);
    ASSERT_TRUE(coordinator.canPasteMask());
    ASSERT_TRUE(coordinator.canPasteParameters());

    for (const Row& row : kRows) {
        const std::string state = row.state;
        SCOPED_TRACE(state);
        QVLayerCoordinator::activateLayer(state == "base layer" ? base : upper);
        settle(0.2);
        if (state == "painting") key('b');
        if (state == "gradient") key('g');
        if (state == "cropping") key('c');
        uitest::saveGrab(*window, QString("layer_commands_") + row.state, "shell");
        const std::string got[] = {letters(mainMenu()), letters(panel()), letters(barButtons()), letters(barMenu())};
        const char* const want[] = {row.mainMenu, row.panel, row.barButtons, row.barMenu};
        const char* const places[] = {"main menu", "layers panel", "brush bar buttons", "brush bar menu"};
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(got[p], want[p]) << places[p] << " (columns: " << [] {
                std::string names;
                for (const char* n : kNames) names += std::string(n) + ", ";
                return names;
            }() << ")";
        }
        // Back to looking, as the user would leave the tool.
        if (state == "painting" || state == "gradient") key('h');
        if (state == "cropping") key('c');
        settle(0.2);
    }
}
