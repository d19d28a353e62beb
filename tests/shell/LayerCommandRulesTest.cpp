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
#include <functional>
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
#include "ui/shell/QVCommands.h"
#include "ui/shell/QVMenu.h"

using namespace shelltest;

// A named namespace: this file shares a unit with other tests in the unity build.
namespace layer_rules {

namespace {

// The commands, in the order of the columns below.
enum Command {
    Invert, Clear, Fill, Luminosity, CopyMask, PasteMask, CopySettings, PasteSettings, Duplicate, ShowMask, kCommands
};
const char* const kNames[kCommands] = {"invert",        "clear",          "fill",            "luminosity mask",
                                       "copy mask",     "paste mask",     "copy settings",   "paste settings",
                                       "duplicate layer", "show mask"};

// What the menus show for them (empty: the menu does not carry it).
const std::array<QString, kCommands> kMainMenuTitles{"Invert Mask",   "Clear Mask",     "Fill Mask",
                                                     "Luminosity Mask", "Copy Mask",    "Paste Mask",
                                                     "Copy Layer Settings", "Paste Layer Settings", "Duplicate Layer",
                                                     "Show Mask"};
const std::array<QString, kCommands> kPanelTitles{"Invert Mask",   "Clear Mask",    "Fill Mask",
                                                  "Create Luminosity Mask", "Copy Mask", "Paste Mask",
                                                  "Copy Settings", "Paste Settings", "Duplicate Layer", "Show Mask"};
const std::array<QString, kCommands> kBarMenuTitles{"Invert", "", "Fill", "Create Luminosity Mask", "Copy Mask",
                                                    "Paste Mask", "", "", "", ""};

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
//   only; duplicate not on the base layer, with room, neither cropping nor with the gradient;
//   show mask not while cropping.
// - layers panel: no menu at all while cropping or with the gradient (its controls are off); in
//   it invert, clear and fill not while cropping, the luminosity mask, copy settings and show
//   mask always, copy and paste mask as the main menu, paste settings with copied settings,
//   duplicate not on the base layer and with room.
// - brush bar: shown only while painting or with the gradient; its mask buttons and its mask
//   menu's button are off with the gradient; in the menu invert and fill not while cropping, the
//   luminosity mask always, copy and paste mask as the main menu.
const Row kRows[] = {
    //               main menu     panel         bar buttons   bar menu
    {"base layer", "yyyyyyyy.y", "yyyyyyyy.y", "....------", ".-....----"},
    {"upper layer", "yyyyyyyyyy", "yyyyyyyyyy", "....------", ".-....----"},
    {"painting", "yyyyyyyyyy", "yyyyyyyyyy", "yyyy------", "y-yyyy----"},
    {"gradient", ".......y.y", "..........", "....------", ".-....----"},
    {"cropping", ".......y..", "..........", "....------", ".-....----"},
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
        ASSERT_TRUE(waitForMergedPicture(app));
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
        if (!grabName.isEmpty()) uitest::saveGrab(*layers->menu(), "layers_menu_" + grabName, "shell");
        for (int c = 0; c < kCommands; ++c)
            for (QAction* item : layers->menu()->actions())
                if (item->text() == kMainMenuTitles[c]) allowed[c] = item->isEnabled();
        closePopups();
        return allowed;
    }

    std::array<std::optional<bool>, kCommands> panel() {
        std::array<std::optional<bool>, kCommands> allowed;
        presented = nullptr;
        QVButton* button = controller->layersViewController()->layerContextMenuButton();
        if (button->isVisible()) click(button);
        if (presented && !grabName.isEmpty()) {
            presented->adjustSize();
            uitest::saveGrab(*presented, "layer_menu_" + grabName, "shell");
        }
        for (int c = 0; c < kCommands; ++c) {
            allowed[c] = false;
            if (presented)
                for (QAction* item : presented->actions())
                    if (item->text() == kPanelTitles[c]) allowed[c] = item->isEnabled();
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
        if (!grabName.isEmpty()) uitest::saveGrab(*menu, "mask_menu_" + grabName, "shell");
        for (int c = 0; c < kCommands; ++c)
            for (QAction* item : menu->actions())
                if (!kBarMenuTitles[c].isEmpty() && item->text() == kBarMenuTitles[c]) allowed[c] = item->isEnabled();
        closePopups();
        return allowed;
    }

    // Opens the menu bar's Layers menu with a click and clicks its item titled `title` (in its
    // submenu titled `submenu`, when there is one).
    void chooseInMainMenu(const QString& title, const QString& submenu = {}) {
        QMenuBar* bar = window->menuBar();
        for (QAction* a : bar->actions())
            if (a->text() == "Layers") {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
                ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == a->menu(); }, 5));
                chooseIn(a->menu(), title, submenu);
                return;
            }
        FAIL() << "no Layers menu";
    }
    // Clicks the item titled `title` of the menu shown, or of its submenu titled `submenu`.
    static void chooseIn(QMenu* menu, const QString& title, const QString& submenu = {}) {
        if (!submenu.isEmpty()) {
            for (QAction* item : menu->actions())
                if (item->text() == submenu && item->menu()) {
                    ASSERT_TRUE(item->isEnabled()) << submenu.toStdString();
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
                    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == item->menu(); }, 5))
                        << submenu.toStdString();
                    chooseIn(item->menu(), title);
                    return;
                }
            FAIL() << "no submenu " << submenu.toStdString();
        }
        for (QAction* item : menu->actions())
            if (item->text() == title) {
                ASSERT_TRUE(item->isEnabled()) << title.toStdString();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
                settle(0.3);
                return;
            }
        FAIL() << "no item " << title.toStdString();
    }
    // Opens the layers panel's menu from its button, as it shows on the screen.
    void chooseInPanel(const QString& title, const QString& submenu = {}) {
        presented = nullptr;
        QVLayerTableRowView::menuPresenter() = [this](QMenu* menu, QPoint at) {
            menu->popup(at);
            presented = menu;
        };
        click(controller->layersViewController()->layerContextMenuButton());
        ASSERT_TRUE(presented);
        ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == presented; }, 5));
        uitest::saveGrab(*presented, "layer_menu_" + QString(title).replace(' ', '_'), "shell");
        chooseIn(presented, title, submenu);
    }
    void chooseInBarMenu(const QString& title) {
        click(controller->brushControlController()->maskActionsDropdown());
        QMenu* menu = controller->brushControlController()->maskActionsMenu();
        ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == menu; }, 5));
        chooseIn(menu, title);
    }

    App app;
    QVMainWindowController* controller = nullptr;
    QVMainWindow* window = nullptr;
    QMenu* presented = nullptr;
    QString grabName;  // the state whose menus are saved as pictures (none: not saved)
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
        grabName = QString(row.state).replace(' ', '_');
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

// The same rules read from the command table alone, beside the window above: for each command and
// each place that offers it, whether it is allowed in each state. The letters come from each
// place's rule as stated in the window test's notes, one column a state:
//   base      the base layer, with room for another layer, a mask and settings copied
//   upper     an upper layer, the same otherwise
//   texture   an upper layer taking its picture from a texture
//   gradient  an upper layer with the gradient tool (the panel's controls off)
//   cropping  an upper layer while cropping (the panel's controls off)
//   nothing   an upper layer with no mask and no settings copied
//   full      an upper layer in a stack with no room for another
// y allowed, . refused. Every offer of the table has its row here.
TEST(LayerCommandRules, EachPlacesRuleAsAPlainTable) {
    using C = QVCommand;
    using P = QVCommandPlace;
    QVLayerCommandState base;
    base.firstLayer = true;
    base.hasLayer = true;
    base.canAddLayer = true;
    base.canPasteMask = true;
    base.canPasteSettings = true;
    QVLayerCommandState upper = base;
    upper.firstLayer = false;
    QVLayerCommandState texture = upper, gradient = upper, cropping = upper, nothing = upper, full = upper;
    texture.hasTexture = true;
    gradient.gradient = true;
    gradient.panelControlsEnabled = false;
    cropping.cropping = true;
    cropping.panelControlsEnabled = false;
    nothing.canPasteMask = false;
    nothing.canPasteSettings = false;
    full.canAddLayer = false;
    const QVLayerCommandState states[] = {base, upper, texture, gradient, cropping, nothing, full};

    const struct {
        C command;
        P place;
        const char* allowed;
    } rows[] = {
        {C::ShowMask, P::MainMenu, "yyyy.yy"},
        {C::ShowMask, P::LayersPanel, "yyyyyyy"},
        {C::InvertMask, P::MainMenu, "yyy..yy"},
        {C::InvertMask, P::LayersPanel, "yyyy.yy"},
        {C::InvertMask, P::BrushBarMenu, "yyyy.yy"},
        {C::InvertMask, P::BrushBarButtons, "yyy.yyy"},
        {C::ClearMask, P::MainMenu, "yyy..yy"},
        {C::ClearMask, P::LayersPanel, "yyyy.yy"},
        {C::ClearMask, P::BrushBarButtons, "yyy.yyy"},
        {C::FillMask, P::MainMenu, "yyy..yy"},
        {C::FillMask, P::LayersPanel, "yyyy.yy"},
        {C::FillMask, P::BrushBarMenu, "yyyy.yy"},
        {C::FillMask, P::BrushBarButtons, "yyy.yyy"},
        {C::LuminosityMask, P::MainMenu, "yyy..yy"},
        {C::LuminosityMask, P::LayersPanel, "yyyyyyy"},
        {C::LuminosityMask, P::BrushBarMenu, "yyyyyyy"},
        {C::LuminosityMask, P::BrushBarButtons, "yyy.yyy"},
        {C::CopyMask, P::MainMenu, "yyy..yy"},
        {C::CopyMask, P::LayersPanel, "yyy..yy"},
        {C::CopyMask, P::BrushBarMenu, "yyy..yy"},
        {C::PasteMask, P::MainMenu, "yyy...y"},
        {C::PasteMask, P::LayersPanel, "yyy...y"},
        {C::PasteMask, P::BrushBarMenu, "yyy...y"},
        {C::CopySettings, P::MainMenu, "yyy..yy"},
        {C::CopySettings, P::LayersPanel, "yyyyyyy"},
        {C::PasteSettings, P::MainMenu, "yyyyy.y"},
        {C::PasteSettings, P::LayersPanel, "yyyyy.y"},
        {C::DuplicateLayer, P::MainMenu, ".yy..y."},
        {C::DuplicateLayer, P::LayersPanel, ".yy..y."},
        {C::BlendMenu, P::MainMenu, ".yyyyyy"},
        {C::BlendMenu, P::LayersPanel, ".yyyyyy"},
        {C::SelectBlendMode, P::MainMenu, ".yyyyyy"},
        {C::SelectBlendMode, P::LayersPanel, ".yyyyyy"},
        {C::SourceImageMenu, P::MainMenu, ".yyyyyy"},
        {C::SourceImageMenu, P::LayersPanel, ".yyyyyy"},
        {C::SourceChanged, P::MainMenu, ".yyyyyy"},
        {C::SourceChanged, P::LayersPanel, ".yyyyyy"},
        {C::SelectTexture, P::MainMenu, ".yyyyyy"},
        {C::SelectTexture, P::LayersPanel, ".yyyyyy"},
        {C::TextureScaleMode, P::MainMenu, "..y...."},
        {C::TextureScaleMode, P::LayersPanel, "..y...."},
    };
    const char* const placeNames[] = {"main menu", "layers panel", "brush bar menu", "brush bar buttons"};
    std::size_t offers = 0;
    for (const QVCommandSpec& spec : QVCommandTable())
        for (std::size_t p = 0; p < QVCommandPlaceCount; ++p) offers += spec.offers[p].allowed != nullptr;
    EXPECT_EQ(offers, std::size(rows)) << "an offer of the table without its row here, or a row without its offer";
    for (const auto& r : rows) {
        const std::string where = QVActionOf(r.command).toStdString() + " in the " + placeNames[std::size_t(r.place)];
        EXPECT_TRUE(QVCommandSpecOf(r.command).offer(r.place).allowed) << where << " is offered";
        std::string got;
        for (const QVLayerCommandState& s : states) got += QVCommandAllowed(r.command, r.place, s) ? 'y' : '.';
        EXPECT_EQ(got, r.allowed) << where << " (base, upper, texture, gradient, cropping, nothing copied, full)";
    }
}

// A command is the same command wherever it is given: the mask of the upper layer is inverted by
// the main menu, the panel's menu, the bar's menu and the bar's button alike, and either menu's
// Duplicate Layer adds one layer to the document. Read from the document after each click.
TEST_F(LayerCommandRulesTest, EachPlaceGivesTheSameCommandToTheDocument) {
    click(controller->layersViewController()->addLayerButton());
    settleRenders(*controller);
    const QVLayerController::Ref layers = app->currentDocument()->layerController();
    ASSERT_EQ(layers->layers().size(), 2u);
    const QVLayer::Ref upper = layers->layers().back();
    QVLayerCoordinator::activateLayer(upper);
    key('b');  // the brush: the bar and its buttons show
    ASSERT_TRUE(upper->mask());
    const auto pixel = [&] { return upper->mask()->committedData()[0]; };
    const std::uint8_t before = pixel();
    const std::uint8_t inverted = 255 - before;

    struct Place {
        const char* name;
        std::function<void()> invert;
    };
    const Place places[] = {
        {"main menu", [&] { chooseInMainMenu("Invert Mask"); }},
        {"layers panel", [&] { chooseInPanel("Invert Mask"); }},
        {"brush bar menu", [&] { chooseInBarMenu("Invert"); }},
        {"brush bar button", [&] {
             click(controller->brushControlController()->invertButton());
             settle(0.3);
         }},
    };
    for (std::size_t i = 0; i < std::size(places); ++i) {
        places[i].invert();
        closePopups();
        EXPECT_EQ(int(pixel()), int(i % 2 == 0 ? inverted : before)) << places[i].name;
    }

    key('h');
    QVLayerCoordinator::activateLayer(upper);
    settle(0.2);
    chooseInMainMenu("Duplicate Layer");
    closePopups();
    EXPECT_EQ(layers->layers().size(), 3u) << "main menu";
    QVLayerCoordinator::activateLayer(layers->layers().back());
    settle(0.2);
    chooseInPanel("Duplicate Layer");
    closePopups();
    EXPECT_EQ(layers->layers().size(), 4u) << "layers panel";
    uitest::saveGrab(*window, "layer_commands_given", "shell");
}

// A texture's mapping has one title wherever it is chosen, the one that says what it does: "Fill"
// covers the layer keeping the texture's proportions (stored mode 0), "Stretch To Fit" stretches
// the texture over it (mode 1). Chosen in the layers panel's menu and in the main menu by clicks.
TEST_F(LayerCommandRulesTest, EachMenuTitlesATextureMappingByWhatItDoes) {
    click(controller->layersViewController()->addLayerButton());
    settleRenders(*controller);
    const QVLayer::Ref upper = app->currentDocument()->layerController()->layers().back();
    QVLayerCoordinator::activateLayer(upper);
    settle(0.2);
    Folder folder;
    const std::string paper = writePicture(folder.file("paper.jpg"), 64, 48);
    app.dialogs.openAnswers.push_back({QString::fromStdString(paper)});
    chooseInMainMenu("Custom Texture...", "Source Image");
    closePopups();
    ASSERT_TRUE(waitFor([&] { return upper->texture() != nullptr; }, 5));

    const struct {
        const char* place;
        const char* title;
        std::uint64_t mode;
    } choices[] = {{"layers panel", "Stretch To Fit", 1}, {"main menu", "Fill", 0},
                   {"main menu", "Stretch To Fit", 1}, {"layers panel", "Fill", 0}};
    for (const auto& c : choices) {
        if (std::string(c.place) == "main menu") chooseInMainMenu(c.title, "Texture Mapping");
        else chooseInPanel(c.title, "Texture Mapping");
        closePopups();
        ASSERT_TRUE(upper->texture());
        EXPECT_EQ(upper->texture()->scaleMode(), c.mode) << c.title << " in the " << c.place;
    }
}

// The items that choose the layer's source (blend mode, source image, texture and its mapping)
// follow one rule in both menus: an upper layer allows them, the mapping also needs a texture, and
// the choices made show checked in both: the blend mode, the source while no texture covers it,
// Custom Texture... and the mapping while one does. Each menu and submenu is opened by clicks.
TEST_F(LayerCommandRulesTest, BothMenusAllowAndCheckTheLayersSourceByOneRule) {
    click(controller->layersViewController()->addLayerButton());
    settleRenders(*controller);
    const auto stack = app->currentDocument()->layerController()->layers();
    ASSERT_EQ(stack.size(), 2u);
    const QVLayer::Ref base = stack.front(), upper = stack.back();

    // What a menu shows: the three items enabled (y/.), then the checked title of each submenu.
    struct Shown {
        std::string enabled;
        QString blend, source, mapping;
        bool operator==(const Shown&) const = default;
    };
    const auto read = [&](QMenu* menu) {
        Shown shown;
        for (const char* title : {"Blend", "Source Image", "Texture Mapping"}) {
            QAction* item = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == title) item = a;
            EXPECT_TRUE(item && item->menu()) << title;
            if (!item || !item->menu()) return shown;
            shown.enabled += item->isEnabled() ? 'y' : '.';
            if (!item->isEnabled()) continue;
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == item->menu(); }, 5)) << title;
            QStringList checked;
            for (QAction* a : item->menu()->actions())
                if (a->isCheckable() && a->isChecked()) checked << a->text();
            (std::string(title) == "Blend" ? shown.blend : std::string(title) == "Source Image" ? shown.source
                                                                                              : shown.mapping) =
                checked.join(", ");
            QTest::keyClick(item->menu(), Qt::Key_Escape);
            settle(0.1);
        }
        return shown;
    };
    const auto inMainMenu = [&] {
        QMenuBar* bar = window->menuBar();
        Shown shown;
        for (QAction* a : bar->actions())
            if (a->text() == "Layers") {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
                EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == a->menu(); }, 5));
                shown = read(a->menu());
            }
        closePopups();
        return shown;
    };
    const auto inPanel = [&] {
        presented = nullptr;
        QVLayerTableRowView::menuPresenter() = [this](QMenu* menu, QPoint at) {
            menu->popup(at);
            presented = menu;
        };
        click(controller->layersViewController()->layerContextMenuButton());
        Shown shown;
        if (presented && waitFor([&] { return QApplication::activePopupWidget() == presented; }, 5)) shown = read(presented);
        else ADD_FAILURE() << "no panel menu";
        closePopups();
        return shown;
    };

    Folder folder;
    const std::string paper = writePicture(folder.file("paper.jpg"), 64, 48);
    struct Step {
        const char* what;
        std::function<void()> act;
        Shown want;
    };
    const Step steps[] = {
        {"the base layer", [&] { QVLayerCoordinator::activateLayer(base); }, {"...", "", "", ""}},
        {"the upper layer, Multiply and Previous Layer chosen",
         [&] {
             QVLayerCoordinator::activateLayer(upper);
             settle(0.2);
             chooseInMainMenu("Multiply", "Blend");
             closePopups();
             chooseInPanel("Previous Layer", "Source Image");
         },
         {"yy.", "Multiply", "Previous Layer", ""}},
        {"a texture, stretched",
         [&] {
             app.dialogs.openAnswers.push_back({QString::fromStdString(paper)});
             chooseInPanel("Custom Texture...", "Source Image");
             closePopups();
             ASSERT_TRUE(waitFor([&] { return upper->texture() != nullptr; }, 5));
             chooseInMainMenu("Stretch To Fit", "Texture Mapping");
         },
         {"yyy", "Multiply", "Custom Texture...", "Stretch To Fit"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        closePopups();
        settle(0.2);
        for (const auto& [place, shown] : {std::pair{"main menu", inMainMenu()}, std::pair{"layers panel", inPanel()}}) {
            EXPECT_EQ(shown.enabled, step.want.enabled) << place << " (Blend, Source Image, Texture Mapping)";
            EXPECT_EQ(shown.blend.toStdString(), step.want.blend.toStdString()) << place;
            EXPECT_EQ(shown.source.toStdString(), step.want.source.toStdString()) << place;
            EXPECT_EQ(shown.mapping.toStdString(), step.want.mapping.toStdString()) << place;
        }
    }
}

}  // namespace layer_rules
