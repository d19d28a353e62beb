// Presets and textures in the real window, reached only by clicks: the groups button opens the
// chooser on screen at any window size, every group's button shows that group's presets, a preset
// of the last built-in group is picked from the strip; a preset saved under a name shows in its
// group at once and gives another picture its values; the textures that come with the
// application are offered, with their thumbnails, wherever a texture can be chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ShellTestSupport.h"
#include "layers/QVLayer.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "effects/QVCustomCellParameter.h"
#include "presets/QVPresetManager.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetCreationPanel.h"
#include "ui/browser/QVPresetGroupSelectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVPopUpButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayerPropertiesCellView.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/panels/QVOutlineView.h"
#include "ui/panels/QVSliderCellView.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainMenu.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"
#include "ui/shell/QVMenuValidation.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

// The user's presets of this program go to a folder of its own, made before anything asks the
// library where they are, so a run never writes into the real user folder nor finds the last run's.
const struct OwnUserFolder {
    OwnUserFolder() {
        char pattern[] = "/tmp/orvane-browser-data-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern)) {
            path = dir;
            ::setenv("XDG_DATA_HOME", dir, 1);
        }
    }
    ~OwnUserFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
} ownUserFolder;

void clickCentre(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// The item titled `text` of a menu on screen clicked; an item with a submenu opens it, and the
// submenu is returned once it is up.
QMenu* clickMenuItem(QMenu* menu, const QString& text) {
    EXPECT_TRUE(menu && menu->isVisible());
    if (!menu) return nullptr;
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == text) item = a;
    EXPECT_TRUE(item) << text.toStdString();
    if (!item) return nullptr;
    const QPoint at = menu->actionGeometry(item).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, {}, at);
    if (!item->menu()) return nullptr;
    EXPECT_TRUE(uitest::waitUntil([&] { return item->menu()->isVisible(); }, 10)) << text.toStdString() << " opens";
    return item->menu();
}

// Whether every item of a menu shows a picture that is not one flat colour.
bool everyItemHasAThumbnail(QMenu* menu) {
    for (QAction* a : menu->actions()) {
        const QImage icon = a->icon().pixmap(QSize(48, 48)).toImage();
        if (icon.isNull()) return false;
        int lo = 255, hi = 0;
        for (int y = 4; y < icon.height() - 4; y += 2)
            for (int x = 4; x < icon.width() - 4; x += 2) {
                lo = std::min(lo, qGray(icon.pixel(x, y)));
                hi = std::max(hi, qGray(icon.pixel(x, y)));
            }
        if (hi - lo < 10) return false;
    }
    return !menu->actions().isEmpty();
}

QVPresetManager& library() { return QVPresetManager::sharedManager(); }

class PresetGroupsWindow : public ::testing::Test {
protected:
    // Each test starts with no presets of the user's: the library lives as long as the program.
    void SetUp() override { forgetUserPresets(); }
    void TearDown() override { forgetUserPresets(); }
    static void forgetUserPresets() {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(library().presetsPath(), ignored)) fs::remove_all(entry.path(), ignored);
        library().reloadData();
    }

    void openFlowers() {
        ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
        ASSERT_TRUE(waitForMergedPicture(app));
        settleRenders(window());
    }
    QVMainWindowController& window() { return app->mainWindowController(); }
    QVPresetsAdjustController& side() { return *window().presetsAdjustController(); }
    QVPresetCollectionController& browser() { return *window().presetCollectionController(); }

    // The groups button clicked: the chooser is up, whole on the screen, and what the screen shows
    // there is the chooser (not a window over it).
    QVPresetGroupSelectionController* openChooser(const char* grab = nullptr) {
        clickCentre(side().groupsButton());
        settle(0.05);
        QVPresetGroupSelectionController* chooser = side().presetGroupSelectionController();
        QWidget* popup = chooser->popover().window();
        EXPECT_TRUE(chooser->popover().isShown());
        EXPECT_TRUE(popup->isVisible());
        const QRect screen = side().groupsButton()->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(popup->frameGeometry())) << "the chooser at " << popup->x() << "," << popup->y()
                                                             << " " << popup->width() << "x" << popup->height();
        EXPECT_EQ(popup->size(), chooser->groupsView()->parentWidget()->size()) << "the window is the chooser's size";
        const QImage seen = side().groupsButton()->screen()->grabWindow(0, popup->x(), popup->y(), popup->width(),
                                                                        popup->height()).toImage();
        const QImage own = popup->grab().toImage().convertToFormat(seen.format());
        EXPECT_EQ(seen.size(), own.size());
        if (seen.size() == own.size()) {
            int differ = 0;
            for (int y = 0; y < seen.height(); y += 4)
                for (int x = 0; x < seen.width(); x += 4) differ += !uitest::near(seen.pixelColor(x, y), own.pixelColor(x, y), 8);
            EXPECT_LT(differ, (seen.width() / 4) * (seen.height() / 4) / 20) << "the screen shows the chooser";
        }
        if (grab) {
            QImage shot = side().groupsButton()->screen()->grabWindow(0).toImage();
            shot.save(uitest::outputDir() + "/" + grab + ".png");
        }
        return chooser;
    }

    // The group's button in the chooser clicked.
    void chooseGroup(std::size_t index, const char* grab = nullptr) {
        QVPresetGroupSelectionController* chooser = openChooser(grab);
        ASSERT_LT(index, chooser->groupButtons().size());
        clickCentre(chooser->groupButtons()[index]);
        settle(0.1);
        EXPECT_FALSE(chooser->popover().isShown());
        ASSERT_EQ(side().presetGroupIndex(), std::int64_t(index));
    }

    // The preset's cell in the strip clicked (scrolled to as a person scrolls to it).
    void clickPreset(const QVPreset::Ref& preset) {
        const auto& shown = browser().visiblePresets();
        const auto at = std::find_if(shown.begin(), shown.end(), [&](const QVPreset::Ref& p) { return p->isEqual(*preset); });
        ASSERT_NE(at, shown.end()) << preset->name() << " is in the strip";
        ASSERT_TRUE(waitFor([&] { return browser().cells().size() == shown.size(); }));
        QVPresetCellController* cell = browser().cellAt(std::size_t(at - shown.begin()));
        ASSERT_TRUE(cell);
        browser().scrollArea()->ensureWidgetVisible(cell);
        settle(0.05);
        ASSERT_TRUE(cell->isVisible());
        QTest::mouseMove(cell, QVPresetCellController::thumbnailRect().center());
        QTest::mouseClick(cell, Qt::LeftButton, {}, QVPresetCellController::thumbnailRect().center());
        settle(0.05);
    }

    // The Tone group's Midtones value of a layer.
    static QVParameter::Ref midtonesOf(const QVLayer::Ref& layer) {
        for (const auto& group : layer ? layer->groups() : std::vector<QVGroup::Ref>{})
            if (group->name() == "Tone")
                for (const auto& p : group->parameters())
                    if (p->name() == "Midtones") return p;
        return nullptr;
    }

    // The Midtones slider of the adjustment panel dragged to the right, as a person drags it.
    void raiseMidtones(const QVParameter::Ref& midtones) {
        QVOutlineView* outline = window().adjustController()->outlineView();
        auto* cell = qobject_cast<QVSliderCellView*>(outline->scrollRowToVisible(outline->rowForItem(midtones)));
        ASSERT_TRUE(cell);
        outline->ensureWidgetVisible(cell, 0, 40);
        QCoreApplication::processEvents();
        QVSliderView* track = cell->slider()->sliderView();
        const QPoint from = track->thumbFrame().center().toPoint(), to = from + QPoint(40, 0);
        QTest::mousePress(track, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 10; ++i) QTest::mouseMove(track, from + (to - from) * i / 10);
        QTest::mouseRelease(track, Qt::LeftButton, {}, to);
        settle(0.05);
    }

    App app;
};

// Every group of the library, by its button in the chooser, at a large window near the bottom of
// the screen (the chooser goes above the groups button) and at the smallest window at the top
// (there is no room above it: the chooser goes below); then a preset of the last built-in group.
TEST_F(PresetGroupsWindow, EveryGroupIsReachedByClicksAtAnyWindowSize) {
    ASSERT_NO_FATAL_FAILURE(openFlowers());
    const std::size_t builtIn = library().defaultPresetGroups().size();
    ASSERT_EQ(builtIn, 7u);
    struct Size {
        const char* name;
        QRect frame;
    } sizes[] = {{"large", QRect(40, 60, 1600, 1000)}, {"small", QRect(0, 0, 900, 600)}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        window().window()->setGeometry(size.frame);
        settle(0.3);
        ASSERT_TRUE(side().groupsButton()->isVisible());
        for (std::size_t i = 0; i < library().presetGroupsCount(); ++i) {
            SCOPED_TRACE(i);
            const std::string grab = std::string("chooser_") + size.name;
            ASSERT_NO_FATAL_FAILURE(chooseGroup(i, i == 0 ? grab.c_str() : nullptr));
            settle(0.05);
            EXPECT_EQ(side().presetLabel()->text().toStdString(), library().nameForPresetGroupIndex(i));
            const auto expected = library().presetsForGroupIndex(i);
            ASSERT_EQ(browser().visiblePresets().size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(browser().visiblePresets()[k]->isEqual(*expected[k]));
        }
        // The last built-in group, and its last preset picked from the strip.
        ASSERT_NO_FATAL_FAILURE(chooseGroup(builtIn - 1));
        const auto presets = library().presetsForGroupIndex(builtIn - 1);
        ASSERT_FALSE(presets.empty());
        ASSERT_NO_FATAL_FAILURE(clickPreset(presets.back()));
        ASSERT_TRUE(QVLayerCoordinator::activePreset());
        EXPECT_TRUE(QVLayerCoordinator::activePreset()->isEqual(*presets.back()));
        settleRenders(window());
        uitest::saveGrab(*window().window(), QString("last_group_preset_") + size.name);
    }
}

// Escape closes the chooser, as it closes every pop-up: pressed where the keyboard focus is (the
// chooser does not take it from the main window) and pressed on the chooser itself. Nothing is
// chosen: the group stays.
TEST_F(PresetGroupsWindow, EscapeClosesTheGroupChooser) {
    ASSERT_NO_FATAL_FAILURE(openFlowers());
    QWidget* main = window().window();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    const std::int64_t group = side().presetGroupIndex();
    for (const char* where : {"focus", "chooser"}) {
        SCOPED_TRACE(where);
        QVPresetGroupSelectionController* chooser = openChooser();
        ASSERT_TRUE(chooser->popover().isShown());
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : main;
        QTest::keyClick(std::string(where) == "chooser" ? chooser->popover().window() : focus, Qt::Key_Escape);
        EXPECT_TRUE(uitest::waitUntil([&] { return !chooser->popover().isShown(); }, 5));
        EXPECT_EQ(side().presetGroupIndex(), group);
    }
    uitest::saveGrab(*main, "chooser_closed_by_escape");
}

// A preset saved under a name shows at once in its group (the user's), which the chooser reaches,
// and in the group of all presets; picked in another document, it gives that picture its values.
TEST_F(PresetGroupsWindow, ASavedPresetShowsInItsGroupAndGivesAnotherPictureItsValues) {
    ASSERT_NO_FATAL_FAILURE(openFlowers());
    const std::size_t mine = library().customPresetsGroupIndex();
    ASSERT_EQ(library().nameForPresetGroupIndex(mine), "User Presets");
    ASSERT_NO_FATAL_FAILURE(chooseGroup(mine));
    EXPECT_TRUE(browser().visiblePresets().empty());

    const QVParameter::Ref midtones = midtonesOf(QVLayerCoordinator::activeLayer());
    ASSERT_TRUE(midtones);
    const float before = midtones->value();
    ASSERT_NO_FATAL_FAILURE(raiseMidtones(midtones));
    const float raised = midtones->value();
    ASSERT_GT(raised, before + 10);

    // "+", the name "Evening" typed in the sheet, Create.
    const std::size_t sheetsBefore = app.dialogs.sheets.size();
    clickCentre(side().createPresetButton());
    ASSERT_EQ(app.dialogs.sheets.size(), sheetsBefore + 1);
    auto* sheet = dynamic_cast<QVPresetCreationPanel*>(app.dialogs.sheets.back());
    ASSERT_TRUE(sheet);
    sheet->textField()->selectAll();
    QTest::keyClicks(sheet->textField(), "Evening");
    clickCentre(sheet->okButton());
    settle(0.1);
    ASSERT_EQ(browser().visiblePresets().size(), 1u) << "the new preset shows in the strip at once";
    const QVPreset::Ref saved = browser().visiblePresets()[0];
    EXPECT_EQ(saved->name(), "Evening");
    EXPECT_TRUE(fs::is_regular_file(saved->path()));
    ASSERT_TRUE(waitFor([&] { return browser().cellAt(0) && browser().cellAt(0)->isVisible(); }));
    EXPECT_TRUE(browser().noCustomPresetsInfoView()->isHidden());
    settleRenders(window());
    uitest::saveGrab(*window().window(), "saved_preset_in_its_group");

    ASSERT_NO_FATAL_FAILURE(chooseGroup(library().allPresetsGroupIndex()));
    ASSERT_FALSE(browser().visiblePresets().empty());
    EXPECT_TRUE(browser().visiblePresets().front()->isEqual(*saved)) << "the user's presets come first among all";

    // Another picture: the document closed without saving, a photograph opened.
    app.dialogs.alertAnswers = {1};
    window().window()->close();
    settle(0.3);
    ASSERT_FALSE(app->currentDocument());
    Folder folder;
    const QString street = QString::fromStdString(writePicture(folder.file("street.jpg"), 480, 320));
    app->openFiles({street});
    settle(0.6);
    ASSERT_TRUE(app->mergeDialog() && app->mergeDialog()->isVisible());
    ASSERT_TRUE(waitFor([&] { return app->mergeDialog()->imagesPreviewView()->pendingCount() == 0; }));
    clickCentre(app->mergeDialog()->okButton());
    settle(0.55);
    ASSERT_TRUE(waitFor([&] { return canvasView(window())->isVisible() && canvasView(window())->previewImage(); }, 120));
    settleRenders(window());
    const QVParameter::Ref theirs = midtonesOf(QVLayerCoordinator::activeLayer());
    ASSERT_TRUE(theirs);
    ASSERT_NE(theirs, midtones);
    EXPECT_EQ(theirs->value(), before);

    ASSERT_NO_FATAL_FAILURE(chooseGroup(mine));
    ASSERT_NO_FATAL_FAILURE(clickPreset(saved));
    EXPECT_EQ(theirs->value(), raised) << "the other picture takes the saved Midtones";
    settleRenders(window());
    uitest::saveGrab(*window().window(), "saved_preset_on_another_picture");
}

// A group chosen by its button, and a preset saved: the browser is handed the side panel's list
// once for each time the panel tells of a change, never a second time by another link.
TEST_F(PresetGroupsWindow, TheBrowserHearsEachChangeOfThePresetsOnce) {
    ASSERT_NO_FATAL_FAILURE(openFlowers());
    // The panel keeps its observers as long as the window lives, past this test's body: the
    // count goes with the observer (the presets reloaded in TearDown tell it once more).
    const auto told = std::make_shared<std::size_t>(0);
    side().addPresetsObserver([told](const std::vector<QVPreset::Ref>&, std::int64_t) { ++*told; });
    const std::size_t heard = browser().presetListsHeard();
    ASSERT_NO_FATAL_FAILURE(chooseGroup(library().favoritePresetsGroupIndex()));
    ASSERT_NO_FATAL_FAILURE(chooseGroup(0));
    ASSERT_NO_FATAL_FAILURE(chooseGroup(library().customPresetsGroupIndex()));
    EXPECT_GE(*told, 3u);
    EXPECT_EQ(browser().presetListsHeard() - heard, *told);
    EXPECT_EQ(browser().presetGroupIndex(), std::int64_t(library().customPresetsGroupIndex()));
    EXPECT_TRUE(browser().visiblePresets().empty());
    EXPECT_TRUE(browser().noCustomPresetsInfoView()->isVisibleTo(browser().view()));
}

// The textures made for the application, by category with their thumbnails, after the picture's
// frames in the layers panel's menu, the layer properties' source pop-up and the main
// menu's Source Image; each gives the layer that texture with its default blend mode.
TEST_F(PresetGroupsWindow, TheApplicationsOwnTexturesAreOfferedWithThumbnails) {
    ASSERT_NO_FATAL_FAILURE(openFlowers());
    QVLayersViewController* layers = window().layersViewController();
    clickCentre(layers->addLayerButton());
    settleRenders(window());
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    ASSERT_EQ(app->currentDocument()->layerController()->layers().size(), 2u);
    ASSERT_EQ(layer, app->currentDocument()->layerController()->layers().back());
    const fs::path textures = fs::path(ORVANE_SOURCE_SHARE_DIR) / "QuandrelTextures";
    // Each texture's blend mode, from the texture defaults' names: Overlay 3, Soft Light 1,
    // Multiply 4, Screen 5.
    struct Pick {
        const char* category;
        const char* texture;
        std::uint32_t blendMode;
    };

    // The layers panel's menu: Source Image, Grain, Fine Grain.
    QTest::mouseClick(layers->layerContextMenuButton(), Qt::LeftButton, {}, layers->layerContextMenuButton()->rect().center());
    ASSERT_TRUE(uitest::waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 10));
    auto* context = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QMenu* sources = clickMenuItem(context, "Source Image");
    ASSERT_TRUE(sources);
    QStringList titles;
    for (QAction* a : sources->actions()) titles << (a->isSeparator() ? "-" : a->text());
    // The picture's own frames, then the textures by category.
    EXPECT_EQ(titles.mid(0, 4), QStringList({"Previous Layer", "-", "Custom Texture...", "-"}));
    EXPECT_EQ(titles.mid(titles.size() - 4), QStringList({"-", "Dirt", "Grain", "Paper"}));
    QMenu* grain = clickMenuItem(sources, "Grain");
    ASSERT_TRUE(grain);
    EXPECT_TRUE(everyItemHasAThumbnail(grain));
    uitest::saveGrab(*grain, "textures_menu_grain");
    const QImage before = canvasView(window())->grab().toImage();
    clickMenuItem(grain, "Fine Grain");
    settleRenders(window());
    ASSERT_TRUE(layer->texture());
    EXPECT_EQ(layer->texture()->textureID(), "Fine Grain");
    EXPECT_EQ(layer->texture()->texturePath(), (textures / "Grain" / "Fine Grain.png").string());
    EXPECT_EQ(layer->texture()->blendMode(), 3u);
    uitest::saveGrab(*window().window(), "texture_fine_grain");
    EXPECT_NE(canvasView(window())->grab().toImage(), before) << "the canvas shows the texture";

    // The layer properties' source pop-up: Paper, Rag Paper.
    std::shared_ptr<QVCustomCellParameter> layerProperties;
    for (const auto& group : window().adjustController()->groups())
        for (const auto& p : group->showingParameters())
            if (auto custom = std::dynamic_pointer_cast<QVCustomCellParameter>(p);
                custom && custom->cellClass() == "QVLayerPropertiesCellView")
                layerProperties = custom;
    ASSERT_TRUE(layerProperties);
    QVOutlineView* outline = window().adjustController()->outlineView();
    auto* properties = qobject_cast<QVLayerPropertiesCellView*>(outline->scrollRowToVisible(outline->rowForItem(layerProperties)));
    ASSERT_TRUE(properties);
    outline->ensureWidgetVisible(properties, 0, 40);
    settle(0.05);
    ASSERT_TRUE(properties->useOriginalSourceButton()->isVisible());
    QTest::mousePress(properties->useOriginalSourceButton(), Qt::LeftButton, {},
                      properties->useOriginalSourceButton()->rect().center());
    ASSERT_TRUE(uitest::waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 10));
    QMenu* paper = clickMenuItem(qobject_cast<QMenu*>(QApplication::activePopupWidget()), "Paper");
    ASSERT_TRUE(paper);
    EXPECT_TRUE(everyItemHasAThumbnail(paper));
    uitest::saveGrab(*paper, "textures_menu_paper");
    clickMenuItem(paper, "Rag Paper");
    settleRenders(window());
    ASSERT_TRUE(layer->texture());
    EXPECT_EQ(layer->texture()->textureID(), "Rag Paper");
    EXPECT_EQ(layer->texture()->blendMode(), 1u);

    // The main menu's Layer, Source Image, Dirt, Scratches.
    QVMainMenu& menu = app->mainMenu();
    QMenu* mainSources = nullptr;
    for (QAction* a : menu.menuWithTag(QVMenuTag::kLayersMenu)->actions())
        if (a->menu() && a->text() == "Source Image") mainSources = a->menu();
    ASSERT_TRUE(mainSources);
    QMenu* dirt = nullptr;
    for (QAction* a : mainSources->actions())
        if (a->menu() && a->text() == "Dirt") dirt = a->menu();
    ASSERT_TRUE(dirt);
    menu.validateMenu(mainSources);
    for (QAction* a : dirt->actions())
        if (a->text() == "Scratches") {
            ASSERT_TRUE(a->isEnabled());
            a->trigger();
        }
    settleRenders(window());
    ASSERT_TRUE(layer->texture());
    EXPECT_EQ(layer->texture()->textureID(), "Scratches");
    EXPECT_EQ(layer->texture()->blendMode(), 5u);
}

// A preset file put into the user's presets folder while the application is in the back shows in
// the strip when the application comes to the front again; removed, it goes at the next return.
TEST_F(PresetGroupsWindow, PresetsChangedOnDiskShowWhenTheApplicationComesBack) {
    ASSERT_NO_FATAL_FAILURE(openFlowers());
    const std::size_t mine = library().customPresetsGroupIndex();
    ASSERT_NO_FATAL_FAILURE(chooseGroup(mine));
    ASSERT_TRUE(browser().visiblePresets().empty());
    // What the system says as the photographer switches to another program and back.
    const auto switchAwayAndBack = [] {
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        settle(0.1);
    };
    const fs::path copied = fs::path(library().presetsPath()) / "From Disk.vxk2";
    fs::copy_file(fs::path(ORVANE_SOURCE_SHARE_DIR) / "Presets" / "Basic" / "Natural.vxk2", copied);
    settle(0.1);
    EXPECT_TRUE(browser().visiblePresets().empty()) << "nothing is read while the application stays in front";
    switchAwayAndBack();
    ASSERT_EQ(browser().visiblePresets().size(), 1u);
    EXPECT_EQ(browser().visiblePresets()[0]->name(), "From Disk");
    ASSERT_TRUE(waitFor([&] { return browser().cellAt(0) && browser().cellAt(0)->isVisible(); }));
    settleRenders(window());
    uitest::saveGrab(*window().window(), "preset_added_on_disk");

    fs::remove(copied);
    switchAwayAndBack();
    EXPECT_TRUE(browser().visiblePresets().empty());
    EXPECT_FALSE(browser().noCustomPresetsInfoView()->isHidden());
}

}  // namespace
