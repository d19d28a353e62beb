// The browser over a real merge (the Flowers bracket): every thumbnail rendered by the layer
// controller, a built-in preset clicked and applied with its amount as the layer's opacity, the
// picture changed, the amount moved, and a user preset renamed, refused a rename and deleted with
// its file checked on disk.

#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cmath>
#include <unistd.h>

#include "BrowserTestUtil.h"
#include "hdr/core/QVHDRProcessor.h"
#include "presets/QVFileUtils.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetCreationPanel.h"

using namespace browsertest;

// A named namespace: this file shares a unit with other tests in the unity build.
namespace browser_flowers {

namespace {

// The Flowers merge, made once for the process.
QVImage::Ref flowers() {
    // The lambda runs on the first call and its result stays for the process, so the tests share
    // one image. A failed merge is kept too: the error is printed once, and each later SetUp stops
    // at its own check of `merged`.
    static QVImage::Ref merged = [] {
        const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/";
        std::string error;
        QVImage::Ref m = QVHDRProcessor::makeHDRImageFromPaths(
            {dir + "Flowers1.jpg", dir + "Flowers2.jpg", dir + "Flowers3.jpg"},
            QVHDRProcessor::defaultQVHDRProcessorSettings(), [](const std::string&, double) {}, &error);
        EXPECT_TRUE(m) << error;
        return m;
    }();
    return merged;
}

// Averages the absolute difference over all four floats of a pixel, so a channel equal in both
// images dilutes the result: three channels off by 0.004 and one unchanged give 0.003. The loop
// takes its length from `a`, so `b` must be at least as large.
double meanDifference(const QVImage::Ref& a, const QVImage::Ref& b) {
    const std::size_t n = a->imageWidth() * a->imageHeight() * 4;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::abs(double(a->data()[i]) - double(b->data()[i]));
    return sum / double(n);
}

// Sets up a real layer controller with the merge as its picture, an active layer above the front
// one, and a browser in a shown host window. Rendering is asynchronous, so the tests call drain()
// between an action and the check of its result.
class BrowserFlowersTest : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        merged = flowers();
        ASSERT_TRUE(merged);
        controller = QVLayerController::make();
        controller->setImage(merged);
        const double W = double(merged->imageWidth()), H = double(merged->imageHeight());
        controller->setProcessRect({0, 0, W, H}, {W / 2, H / 2});
        layer = controller->addLayerAboveLayer(controller->layers().front());
        ASSERT_TRUE(layer);
        // The active layer is held behind static calls, outside this fixture. It is set before the
        // browser gets its controller, and it is the layer whose values and opacity the tests read
        // after a click.
        QVLayerCoordinator::activateLayer(layer);
        drain();
        host = uitest::darkHost(900, 130);
        browser = std::make_unique<QVPresetCollectionController>(main.get(), library.get());
        browser->view()->setParent(host);
        browser->view()->setGeometry(0, 0, 900, 130);
        host->show();
        browser->setLayerController(controller);
    }
    // Runs even when SetUp stopped early, so each step must cope with members still null. The
    // browser goes before the host: its view is a child of the host, and deleting the host first
    // would delete that view under a living browser.
    void TearDown() override {
        browser.reset();
        delete host;
        layer.reset();
        drain();
        controller.reset();
        BrowserFixture::TearDown();
    }
    // The callback writes to the local `out` by reference, so drain() has to come before the
    // return. If no answer has arrived by then, the result is null, which the callers check.
    QVImage::Ref render() {
        QVImage::Ref out;
        controller->getOutputImages([&](QVImage::Ref image, QVImage::Ref) { out = image; });
        drain();
        return out;
    }
    // An empty browser counts as a failure; otherwise the loop would pass without having looked at
    // a single cell.
    bool allThumbnailsShown() const {
        for (const auto& cell : browser->cells())
            if (!cell || cell->thumbnail().isNull()) return false;
        return !browser->cells().empty();
    }

    QVImage::Ref merged;
    QVLayerController::Ref controller;
    QVLayer::Ref layer;
    QWidget* host = nullptr;
    std::unique_ptr<QVPresetCollectionController> browser;
};

TEST_F(BrowserFlowersTest, ABuiltInPresetIsAppliedWithItsAmount) {
    const auto presets = library->presetsForGroupIndex(0);
    ASSERT_GE(presets.size(), 2u);
    browser->setVisiblePresets(presets);
    drain();
    ASSERT_TRUE(allThumbnailsShown());
    EXPECT_EQ(browser->requestCount(), presets.size());
    uitest::saveGrab(*browser->view(), "browser-flowers");

    const QVImage::Ref before = render();
    ASSERT_TRUE(before);
    QVPresetCellController* cell = browser->cellAt(1);
    // Cell 1 rather than cell 0, which leaves one step to the left for the key checks at the end.
    QTest::mouseClick(cell, Qt::LeftButton, {}, QVPresetCellController::thumbnailRect().center());
    drain();
    const QVPreset::Ref chosen = presets[1];
    EXPECT_EQ(QVLayerCoordinator::activePreset(), chosen);
    EXPECT_EQ(browser->selectedIndex(), 1u);
    EXPECT_FLOAT_EQ(layer->opacity(), 100);
    // Every value the preset stores is the layer's.
    std::size_t checked = 0, expected = 0;
    const QVPresetParameterMap stored = *chosen->parameters();
    for (const auto& [groupId, params] : stored)
        for (const auto& group : layer->groups()) {
            // A group the preset stores but the layer lacks adds to neither count, so it does not
            // fail the test.
            if (group->identifier() != groupId) continue;
            expected += params.size();
            EXPECT_TRUE(group->enabled()) << groupId;
            for (const auto& p : group->parameters()) {
                // Layer parameters the preset does not store are passed over; only the stored ones
                // have a value to compare with.
                auto it = params.find(p->identifier());
                if (it == params.end()) continue;
                EXPECT_FLOAT_EQ(p->value(), it->second->value()) << p->identifier();
                ++checked;
            }
        }
    // An adjustment layer has no tone-mapping group; the tone and structure values are there.
    EXPECT_GE(checked, 2u);
    // Catches a stored parameter missing from the layer's group, which the loop alone would pass
    // over: three stored and two found gives 2 against 3. The minimum above keeps 0 == 0 from
    // passing.
    EXPECT_EQ(checked, expected);
    const QVImage::Ref after = render();
    ASSERT_TRUE(after);
    EXPECT_GT(meanDifference(before, after), 0.002);
    uitest::saveGrab(*browser->view(), "browser-flowers-selected");

    // The amount is the layer's opacity, one undo step for the drag.
    QSlider* amount = cell->amountSlider();
    // Pressing, two values and releasing imitate a drag with a stop on the way. One undo must then
    // lead from 40 straight back to 100; landing on 70 would mean that each value had made its own
    // step.
    amount->setSliderDown(true);
    amount->setValue(70);
    amount->setValue(40);
    amount->setSliderDown(false);
    drain();
    EXPECT_FLOAT_EQ(layer->opacity(), 40);
    EXPECT_DOUBLE_EQ(chosen->amount(), 40);
    undo->undo();
    drain();
    EXPECT_FLOAT_EQ(layer->opacity(), 100);
    EXPECT_DOUBLE_EQ(chosen->amount(), 100) << "the cell follows the layer's opacity";

    // Keys step without wrapping round.
    browser->moveToDirection(QVPresetCollectionController::kLeftKey);
    EXPECT_EQ(browser->selectedIndex(), 0u);
    browser->moveToDirection(QVPresetCollectionController::kLeftKey);
    EXPECT_EQ(browser->selectedIndex(), 0u);
    // A key step applies the preset it lands on, as a click does, and does not just move the
    // highlight.
    EXPECT_EQ(QVLayerCoordinator::activePreset(), presets[0]);
}

TEST_F(BrowserFlowersTest, AUserPresetIsRenamedRefusedARenameAndDeleted) {
    // Stands in for the dialogs: sheets and alerts are recorded here, and alerts take their
    // answers from `alertAnswers`. An answer therefore has to be queued before the action that
    // raises the alert.
    uitest::ScriptedDialogs dialogs;
    layer->groups().front()->parameters();
    QVPreset::Ref mine = library->createPresetWithName("Mine", library->presetsForGroupIndex(0)[0]->parameters());
    ASSERT_TRUE(mine);
    browser->setPresetGroupIndex(std::int64_t(library->customPresetsGroupIndex()));
    browser->setVisiblePresets(library->presetsForGroupIndex(library->customPresetsGroupIndex()));
    drain();
    // This pointer is used through both renames and both delete requests, so the test relies on
    // the browser keeping the same cell when a preset's name changes.
    QVPresetCellController* cell = browser->cellAt(0);
    ASSERT_TRUE(cell && cell->contextMenu());
    EXPECT_EQ(cell->contextMenu()->actions().size(), 5);

    // Takes the newest sheet, checks that it opens with the present name, and types over it.
    // Without selectAll() the new name could be added to the old one. A failed ASSERT leaves only
    // this lambda, so the test itself goes on.
    auto rename = [&](const QString& to) {
        cell->contextMenu()->actions()[QVPresetCellController::Rename]->trigger();
        ASSERT_FALSE(dialogs.sheets.empty());
        auto* panel = static_cast<QVPresetCreationPanel*>(dialogs.sheets.back());
        EXPECT_EQ(panel->textField()->text(), QString::fromStdString(mine->name()));
        panel->textField()->selectAll();
        QTest::keyClicks(panel->textField(), to);
        QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    };
    rename("Evening");
    EXPECT_EQ(mine->name(), "Evening");
    EXPECT_EQ(cell->textField()->text(), "Evening");
    EXPECT_TRUE(fs::is_regular_file(userPresets() / "Evening.vxk2"));
    EXPECT_FALSE(fs::exists(userPresets() / "Mine.vxk2"));
    // Kept to show below that the refused rename leaves the file's content as it was.
    const auto bytes = QVFileUtils::readFile(userPresets() / "Evening.vxk2");
    ASSERT_TRUE(bytes);

    // A folder that cannot be written: the rename is reported and nothing is lost.
    fs::permissions(userPresets(), fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes into read-only folders; a folder where the new file would go refuses it then too.
    if (geteuid() == 0) fs::create_directory(userPresets() / "Night.vxk2");
    dialogs.alertAnswers.push_back(0);
    rename("Night");
    // Restored before the next ASSERT, which may end the test and would leave the folder
    // read-only. The delete further down needs it writable as well.
    fs::permissions(userPresets(), fs::perms::owner_all);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].alert.messageText, "Could not rename preset.");
    EXPECT_EQ(mine->name(), "Evening");
    EXPECT_EQ(cell->textField()->text(), "Evening");
    EXPECT_EQ(QVFileUtils::readFile(userPresets() / "Evening.vxk2"), bytes);
    // Asks for a regular file, not for mere existence: when run as root, a folder of this name was
    // put there on purpose.
    EXPECT_FALSE(fs::is_regular_file(userPresets() / "Night.vxk2"));
    uitest::saveGrab(*browser->view(), "browser-user-preset");

    // Deleting asks first; "Yes" removes the file and the preset.
    dialogs.alertAnswers.push_back(1);
    cell->contextMenu()->actions()[QVPresetCellController::Delete]->trigger();
    // Answer 1 declines, so the file must still be there afterwards; answer 0 confirms, and the
    // second request removes it.
    EXPECT_EQ(dialogs.alerts.back().alert.messageText, "Remove preset 'Evening'?");
    EXPECT_TRUE(fs::exists(userPresets() / "Evening.vxk2"));
    dialogs.alertAnswers.push_back(0);
    cell->contextMenu()->actions()[QVPresetCellController::Delete]->trigger();
    EXPECT_FALSE(fs::exists(userPresets() / "Evening.vxk2"));
    // `mine` still holds a reference, so the preset can be asked about its state after the library
    // has let it go.
    EXPECT_TRUE(mine->deleted());
    EXPECT_TRUE(library->presetsForGroupIndex(library->customPresetsGroupIndex()).empty());
}

// Which message an empty strip shows depends on the group index: favourites, custom presets, or
// the plain text for group 0. The later steps change the index alone, so setPresetGroupIndex() has
// to update the message without a new setVisiblePresets(). isVisible() also needs the host shown,
// as SetUp does.
TEST_F(BrowserFlowersTest, ABuiltInPresetHasNoMenuAndAnEmptyGroupSaysSo) {
    browser->setVisiblePresets(library->presetsForGroupIndex(0));
    EXPECT_EQ(browser->cellAt(0)->contextMenu(), nullptr);
    browser->setPresetGroupIndex(std::int64_t(library->favoritePresetsGroupIndex()));
    browser->setVisiblePresets({});
    EXPECT_TRUE(browser->noFavoritesInfoView()->isVisible());
    EXPECT_FALSE(browser->noPresetsMessageField()->isVisible());
    browser->setPresetGroupIndex(std::int64_t(library->customPresetsGroupIndex()));
    EXPECT_TRUE(browser->noCustomPresetsInfoView()->isVisible());
    browser->setPresetGroupIndex(0);
    EXPECT_TRUE(browser->noPresetsMessageField()->isVisible());
    uitest::saveGrab(*browser->view(), "browser-empty-group");
}

}  // namespace

}  // namespace browser_flowers
