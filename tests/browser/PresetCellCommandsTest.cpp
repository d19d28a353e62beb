// A preset cell's controls and menu commands driven as a person drives them: the menu opened from
// the hover button and its items clicked, the favourite star and the amount slider pressed and
// dragged, the right arrow key in the strip, and the name sheet's Cancel. Dialogs are answered by
// the test, the file manager is a recording stand-in, and a failing disk is an installed writer.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <cmath>

#include "BrowserTestUtil.h"
#include "presets/QVFileUtils.h"
#include "ui/shell/QVWorkspace.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetCreationPanel.h"
#include "ui/controls/QVButton.h"

using namespace browsertest;

namespace {

class RecordingRevealer : public QVWorkspace {
public:
    RecordingRevealer() { QVWorkspace::setShared(this); }
    ~RecordingRevealer() override { QVWorkspace::setShared(nullptr); }
    void selectFiles(const QStringList& paths) override { revealed << paths; }
    void openFolder(const QString&) override {}
    bool openURL(const QUrl&) override { return true; }
    QStringList revealed;
};

// Every stored value of `a` is in `b` with the same value, and the other way round.
bool sameValues(const QVPresetParameterMap& a, const QVPresetParameterMap& b) {
    const auto covered = [](const QVPresetParameterMap& x, const QVPresetParameterMap& y) {
        for (const auto& [group, params] : x) {
            auto g = y.find(group);
            if (g == y.end()) return false;
            for (const auto& [id, p] : params) {
                auto q = g->second.find(id);
                if (q == g->second.end() || std::abs(q->second->value() - p->value()) > 1e-6) return false;
            }
        }
        return true;
    };
    return covered(a, b) && covered(b, a);
}

class PresetCellCommands : public SmallDocumentFixture {
protected:
    void SetUp() override {
        SmallDocumentFixture::SetUp();
        host = uitest::darkHost(700, 130);
        browser = std::make_unique<QVPresetCollectionController>(main.get(), library.get());
        browser->view()->setParent(host);
        browser->view()->setGeometry(0, 0, 700, 130);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
        browser->setLayerController(controller);
        builtIn = library->presetsForGroupIndex(0);
        ASSERT_GE(builtIn.size(), 3u);
    }
    void TearDown() override {
        QVPresetCellController::setPresetWriter(nullptr);
        browser.reset();
        delete host;
        SmallDocumentFixture::TearDown();
    }

    // "Mine" in the user's group, holding the values of the first built-in preset, shown alone.
    QVPresetCellController* showMine() {
        mine = library->createPresetWithName("Mine", builtIn[0]->parameters());
        EXPECT_TRUE(mine);
        browser->setPresetGroupIndex(std::int64_t(library->customPresetsGroupIndex()));
        browser->setVisiblePresets(library->presetsForGroupIndex(library->customPresetsGroupIndex()));
        drain();
        return browser->cellAt(0);
    }
    // The pointer is moved by the X server, which reports the entry a moment later.
    void hover(QVPresetCellController* cell) {
        QTest::mouseMove(cell, QVPresetCellController::thumbnailRect().center() + QPoint(1, 1));
        QTest::mouseMove(cell, QVPresetCellController::thumbnailRect().center());
        uitest::waitUntil([&] { return cell->underMouse(); }, 5);
        QApplication::processEvents();
    }
    void leave() {
        QTest::mouseMove(host, QPoint(host->width() - 2, host->height() - 2));
        uitest::waitUntil([&] {
            for (const auto& cell : browser->cells())
                if (cell && cell->underMouse()) return false;
            return true;
        }, 5);
        QApplication::processEvents();
    }
    // The hover button opens the menu; the item is clicked where the menu shows it.
    void choose(QVPresetCellController* cell, QVPresetCellController::Command command) {
        hover(cell);
        ASSERT_TRUE(cell->showContextMenuButton()->isVisible());
        QTest::mouseClick(cell->showContextMenuButton(), Qt::LeftButton);
        QMenu* menu = cell->contextMenu();
        ASSERT_TRUE(menu);
        ASSERT_TRUE(uitest::waitUntil([&] { return menu->isVisible(); }, 5));
        QAction* item = menu->actions()[command];
        EXPECT_EQ(item->text(), QVPresetCellController::menuTitles()[command]);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        ASSERT_TRUE(uitest::waitUntil([&] { return !menu->isVisible(); }, 5));
        QApplication::processEvents();
    }
    void clickCell(QVPresetCellController* cell) {
        hover(cell);
        QTest::mouseClick(cell, Qt::LeftButton, {}, QVPresetCellController::thumbnailRect().center());
        drain();
    }

    QWidget* host = nullptr;
    std::unique_ptr<QVPresetCollectionController> browser;
    std::vector<QVPreset::Ref> builtIn;
    QVPreset::Ref mine;
};

// The layer carries the second built-in preset's values; "Update with Current Settings" puts them
// into "Mine" after the confirmation, unless the answer is Cancel or the file cannot be written,
// when "Mine" keeps its values and its file.
TEST_F(PresetCellCommands, UpdateWithCurrentSettingsSavesOrGivesTheOldValuesBack) {
    uitest::ScriptedDialogs dialogs;
    QVPresetCellController* cell = showMine();
    ASSERT_TRUE(cell);
    const fs::path file = mine->path();
    const auto original = QVFileUtils::readFile(file);
    ASSERT_TRUE(original);

    // An untouched layer has nothing to store: said so, and no confirmation is asked.
    dialogs.alertAnswers.push_back(0);
    ASSERT_NO_FATAL_FAILURE(choose(cell, QVPresetCellController::UpdateWithCurrentSettings));
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].alert.messageText, "No parameters are changed");

    QVLayerCoordinator::activatePreset(builtIn[1]);
    drain();
    const QVPresetParameterMap current = QVLayerCoordinator::sharedCoordinator().preparePresetParameters();
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(sameValues(current, *mine->parameters()));

    struct Case {
        const char* what;
        int answer;           // 0 OK, 1 Cancel
        bool diskFails;
        bool valuesTaken;
    };
    for (const Case& c : {Case{"Cancel", 1, false, false}, Case{"a failed write", 0, true, false},
                          Case{"OK", 0, false, true}}) {
        SCOPED_TRACE(c.what);
        dialogs.alerts.clear();
        int writes = 0;
        QVPresetCellController::setPresetWriter([&](const QVPreset& preset, QVError* error) {
            ++writes;
            if (!c.diskFails) return preset.save(error);
            if (error) *error = QVError::make("No space left on device");
            return false;
        });
        dialogs.alertAnswers.push_back(c.answer);
        if (c.diskFails) dialogs.alertAnswers.push_back(0);  // the report of the failure
        ASSERT_NO_FATAL_FAILURE(choose(cell, QVPresetCellController::UpdateWithCurrentSettings));
        drain();
        ASSERT_GE(dialogs.alerts.size(), 1u);
        EXPECT_EQ(dialogs.alerts[0].alert.messageText, "This action will overwrite \"Mine\" preset settings. Continue?");
        EXPECT_EQ(writes, c.answer == 0 ? 1 : 0);
        if (c.diskFails) {
            ASSERT_EQ(dialogs.alerts.size(), 2u);
            EXPECT_EQ(dialogs.alerts[1].alert.messageText, "Could not save preset.");
        } else {
            EXPECT_EQ(dialogs.alerts.size(), 1u);
        }
        EXPECT_EQ(sameValues(*mine->parameters(), current), c.valuesTaken);
        EXPECT_EQ(sameValues(*mine->parameters(), *builtIn[0]->parameters()), !c.valuesTaken);
        const QVPreset::Ref reread = QVPreset::withPath(file.string());
        ASSERT_TRUE(reread && reread->parameters());
        EXPECT_EQ(sameValues(*reread->parameters(), current), c.valuesTaken) << "the file holds what the preset holds";
    }
    // Once stored, the preset is the layer's.
    EXPECT_EQ(QVLayerCoordinator::activePreset(), mine);
    uitest::saveGrab(*browser->view(), "cell-updated-with-current-settings", "presets");
}

// "Export..." offers the preset's name and its file type and copies the file to the place chosen;
// Cancel writes nothing.
TEST_F(PresetCellCommands, ExportCopiesThePresetFileToTheChosenPlace) {
    uitest::ScriptedDialogs dialogs;
    QVPresetCellController* cell = showMine();
    ASSERT_TRUE(cell);
    const auto bytes = QVFileUtils::readFile(mine->path());
    ASSERT_TRUE(bytes);

    dialogs.saveAnswers.push_back(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(choose(cell, QVPresetCellController::Export));
    ASSERT_EQ(dialogs.savePanels.size(), 1u);
    EXPECT_EQ(dialogs.savePanels[0].fileName, "Mine.vxk2");
    EXPECT_EQ(dialogs.savePanels[0].extensions, QStringList{"vxk2"});

    const fs::path out = root / "shared";
    fs::create_directories(out);
    EXPECT_TRUE(fs::is_empty(out)) << "a cancelled export writes nothing";
    // A name typed without the extension gets it.
    dialogs.saveAnswers.push_back(QString::fromStdString((out / "For a friend").string()));
    ASSERT_NO_FATAL_FAILURE(choose(cell, QVPresetCellController::Export));
    EXPECT_EQ(QVFileUtils::readFile(out / "For a friend.vxk2"), bytes);
    const QVPreset::Ref copy = QVPreset::withPath((out / "For a friend.vxk2").string());
    ASSERT_TRUE(copy && copy->parameters());
    EXPECT_TRUE(sameValues(*copy->parameters(), *mine->parameters()));
    EXPECT_TRUE(dialogs.alerts.empty());
}

// "Show in Finder" hands the preset's file to the file manager.
TEST_F(PresetCellCommands, ShowInFinderShowsThePresetsFile) {
    uitest::ScriptedDialogs dialogs;
    RecordingRevealer revealer;
    QVPresetCellController* cell = showMine();
    ASSERT_TRUE(cell);
    ASSERT_NO_FATAL_FAILURE(choose(cell, QVPresetCellController::ShowInFinder));
    EXPECT_EQ(revealer.revealed, QStringList{QString::fromStdString((userPresets() / "Mine.vxk2").string())});
}

// The star shows on hover; pressed, the preset is a favourite (the favourites group has it) and the
// star stays after the mouse leaves; pressed again, it is not, and the star goes with the mouse.
TEST_F(PresetCellCommands, TheStarMakesAFavouriteAndTakesItBack) {
    browser->setVisiblePresets(builtIn);
    drain();
    QVPresetCellController* cell = browser->cellAt(2);
    ASSERT_TRUE(cell);
    QVButton* star = cell->favoriteButton();
    leave();
    EXPECT_FALSE(star->isVisible());
    hover(cell);
    ASSERT_TRUE(star->isVisible());
    QTest::mouseClick(star, Qt::LeftButton);
    EXPECT_TRUE(builtIn[2]->favorite());
    const auto favourites = library->favoritePresets();
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_EQ(favourites[0]->name(), builtIn[2]->name());
    leave();
    EXPECT_TRUE(star->isVisible());
    uitest::saveGrab(*browser->view(), "cell-favourite-star", "presets");

    hover(cell);
    QTest::mouseClick(star, Qt::LeftButton);
    EXPECT_FALSE(builtIn[2]->favorite());
    EXPECT_TRUE(library->favoritePresets().empty());
    leave();
    EXPECT_FALSE(star->isVisible());
}

// The slider of the applied preset shows on hover over the second layer; dragged to its middle, the
// layer's opacity and the preset's amount follow, one undo step for the drag.
TEST_F(PresetCellCommands, TheAmountSliderIsTheLayersOpacity) {
    browser->setVisiblePresets(builtIn);
    drain();
    QVPresetCellController* cell = browser->cellAt(1);
    ASSERT_TRUE(cell);
    clickCell(cell);
    ASSERT_EQ(QVLayerCoordinator::activePreset(), builtIn[1]);
    EXPECT_FLOAT_EQ(layer->opacity(), 100);
    // Applying a preset may give the strip new cells.
    cell = browser->cellAt(1);
    hover(cell);
    QSlider* slider = cell->amountSlider();
    ASSERT_TRUE(slider->isVisible());

    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QPoint from = handle.center();
    // The handle's centre travels over the groove less one handle width: the middle is 50.
    const QPoint to(groove.left() + handle.width() / 2 + (groove.width() - handle.width()) / 2, from.y());
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(slider, from + (to - from) * i / 10);
    // The picture follows the drag before the button is let go.
    drain();
    EXPECT_LT(slider->value(), 60);
    EXPECT_FLOAT_EQ(layer->opacity(), float(slider->value()));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
    drain();
    EXPECT_NEAR(layer->opacity(), 50, 2);
    EXPECT_DOUBLE_EQ(builtIn[1]->amount(), layer->opacity());
    uitest::saveGrab(*browser->view(), "cell-amount-slider", "presets");
    undo->undo();
    drain();
    EXPECT_FLOAT_EQ(layer->opacity(), 100);
    EXPECT_DOUBLE_EQ(builtIn[1]->amount(), 100);

    // On the first layer there is no slider.
    QVLayerCoordinator::activateLayer(controller->layers().front());
    QVLayerCoordinator::activatePreset(builtIn[1]);
    drain();
    leave();
    cell = browser->cellAt(1);
    hover(cell);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_FALSE(cell->amountSlider()->isVisible());
}

// The right arrow key in the strip applies the next preset with its amount and stops at the last.
TEST_F(PresetCellCommands, TheRightArrowStepsToTheNextPresetAndStopsAtTheLast) {
    browser->setVisiblePresets(builtIn);
    drain();
    clickCell(browser->cellAt(0));
    ASSERT_EQ(browser->selectedIndex(), std::optional<std::size_t>(0));
    builtIn[1]->setAmount(60);
    const std::size_t last = builtIn.size() - 1;
    // From the first: the second (at its amount of 60), ..., the last, and the last again.
    std::vector<std::size_t> expected;
    for (std::size_t i = 1; i <= last; ++i) expected.push_back(i);
    expected.push_back(last);
    for (std::size_t want : expected) {
        QTest::keyClick(browser->view(), Qt::Key_Right);
        drain();
        EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(want));
        EXPECT_EQ(QVLayerCoordinator::activePreset(), builtIn[want]);
        EXPECT_FLOAT_EQ(layer->opacity(), want == 1 ? 60.f : 100.f);
    }
    uitest::saveGrab(*browser->view(), "strip-right-arrow-at-the-end", "presets");
}

// Cancel on the rename sheet: the sheet goes, and the preset keeps its name and its file even with
// another name typed.
TEST_F(PresetCellCommands, CancelOnTheNameSheetKeepsTheName) {
    uitest::ScriptedDialogs dialogs;
    QVPresetCellController* cell = showMine();
    ASSERT_TRUE(cell);
    ASSERT_NO_FATAL_FAILURE(choose(cell, QVPresetCellController::Rename));
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    auto* panel = static_cast<QVPresetCreationPanel*>(dialogs.sheets.back());
    ASSERT_TRUE(panel->isVisible());
    panel->textField()->selectAll();
    QTest::keyClicks(panel->textField(), "Other");
    EXPECT_EQ(panel->cancelButton()->text(), "Cancel");
    uitest::saveGrab(*panel, "name-sheet-before-cancel", "presets");
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(mine->name(), "Mine");
    EXPECT_EQ(cell->textField()->text(), "Mine");
    EXPECT_TRUE(fs::is_regular_file(userPresets() / "Mine.vxk2"));
    EXPECT_FALSE(fs::exists(userPresets() / "Other.vxk2"));
    EXPECT_TRUE(dialogs.alerts.empty());
}

}  // namespace
