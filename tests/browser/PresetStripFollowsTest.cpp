// The strip follows a preset made active from outside it (another panel, an undo): its selection
// moves to that preset, and the layer's opacity stays as it was. Only a preset chosen in the
// strip itself brings its amount to the layer's opacity.

#include <QTest>

#include "BrowserTestUtil.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCollectionController.h"

using namespace browsertest;

namespace {

class PresetStripFollows : public SmallDocumentFixture {
protected:
    void SetUp() override {
        SmallDocumentFixture::SetUp();
        host = uitest::darkHost(900, 130);
        browser = std::make_unique<QVPresetCollectionController>(main.get(), library.get());
        browser->view()->setParent(host);
        browser->view()->setGeometry(0, 0, 900, 130);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
        browser->setLayerController(controller);
        builtIn = library->presetsForGroupIndex(0);
        ASSERT_GE(builtIn.size(), 3u);
        browser->setVisiblePresets(builtIn);
        drain();
    }
    void TearDown() override {
        browser.reset();
        delete host;
        SmallDocumentFixture::TearDown();
    }
    void click(std::size_t index) {
        QVPresetCellController* cell = browser->cellAt(index);
        ASSERT_TRUE(cell);
        QTest::mouseClick(cell, Qt::LeftButton, {}, QVPresetCellController::thumbnailRect().center());
        drain();
    }

    QWidget* host = nullptr;
    std::unique_ptr<QVPresetCollectionController> browser;
    std::vector<QVPreset::Ref> builtIn;
};

TEST_F(PresetStripFollows, APresetMadeActiveElsewhereLeavesTheOpacityAsItWas) {
    // Every preset's amount is 100 once loaded; the layer's opacity is set to 40 apart from it.
    for (std::size_t i = 0; i < 3; ++i) ASSERT_DOUBLE_EQ(builtIn[i]->amount(), 100);
    ASSERT_NO_FATAL_FAILURE(click(1));
    ASSERT_FLOAT_EQ(layer->opacity(), 100);
    layer->setOpacity(40);  // as the layers panel's opacity slider sets it
    drain();

    // Another panel makes a preset active, as one step of the history.
    undo->beginUndoGrouping();
    QVLayerCoordinator::activatePreset(builtIn[2]);
    undo->endUndoGrouping();
    drain();
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(2));
    EXPECT_FLOAT_EQ(layer->opacity(), 40) << "a preset made active by another panel";

    // Undoing that step brings the preset before it back, and the strip follows.
    ASSERT_TRUE(undo->undo());
    drain();
    EXPECT_EQ(QVLayerCoordinator::activePreset().get(), builtIn[1].get());
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(1));
    EXPECT_FLOAT_EQ(layer->opacity(), 40) << "a preset brought back by undo";
    // And redoing it makes the other panel's preset active once more.
    ASSERT_TRUE(undo->redo());
    drain();
    EXPECT_EQ(QVLayerCoordinator::activePreset().get(), builtIn[2].get());
    EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(2));
    EXPECT_FLOAT_EQ(layer->opacity(), 40) << "a preset brought back by redo";
    uitest::saveGrab(*host, "strip-follows-redo");

    // A preset chosen in the strip still takes its amount as the opacity.
    ASSERT_NO_FATAL_FAILURE(click(0));
    EXPECT_EQ(QVLayerCoordinator::activePreset().get(), builtIn[0].get());
    EXPECT_FLOAT_EQ(layer->opacity(), 100);
}

}  // namespace
