// What the browser's parts do with an answer that comes after they are gone: a queued step of the
// side panel, a cell's thumbnail rendered while its group was changed, a change of the active
// preset or layer after a row was dropped. Each arrives and changes nothing.

#include <QLabel>
#include <QTest>

#include "BrowserTestUtil.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetCellView.h"
#include "ui/browser/QVPresetsAdjustController.h"

using namespace browsertest;

namespace {

// Keeps the thumbnail callbacks the cells hand over, to answer them when the test says.
class HeldThumbnails : public QVPresetCellControllerDelegate {
public:
    bool canGeneratePreviewForCell(QVPresetCellController*) override { return true; }
    void generatePreviewForCell(QVPresetCellController*, std::function<void(const QImage&)> callback) override {
        held.push_back(std::move(callback));
    }
    void cellClicked(QVPresetCellController*) override {}

    std::vector<std::function<void(const QImage&)>> held;
};

class LateCallbacks : public SmallDocumentFixture {};

}  // namespace

// The panel queues the group's title and picture for the styles button, and the end of its
// slide; the window closes before the queue runs.
TEST_F(LateCallbacks, APanelGoneBeforeItsQueuedStepsRunLeavesThemUndone) {
    auto panel = std::make_unique<QVPresetsAdjustController>(main.get(), defaults.get(), library.get());
    panel->toggleStyles();
    ASSERT_TRUE(panel->isAnimationInProgress());
    ASSERT_TRUE(main->hasPending());
    panel.reset();
    EXPECT_GT(main->advance(2), 0u) << "the queued steps came due";

    // The same steps with the panel still there do show: the title of the stored group.
    auto kept = std::make_unique<QVPresetsAdjustController>(main.get(), defaults.get(), library.get());
    kept->toggleStyles();
    main->advance(2);
    EXPECT_FALSE(kept->isAnimationInProgress());
    EXPECT_FALSE(kept->presetLabel()->text().isEmpty());
}

// A thumbnail rendered for a cell that was dropped meanwhile (another group chosen) is not
// given to it.
TEST_F(LateCallbacks, AThumbnailThatArrivesAfterItsCellIsGoneIsDropped) {
    const auto presets = library->presetsForGroupIndex(0);
    ASSERT_FALSE(presets.empty());
    HeldThumbnails delegate;
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);

    auto* kept = new QVPresetCellController(presets[0], &delegate, nullptr, library.get());
    ASSERT_EQ(delegate.held.size(), 1u);
    delegate.held[0](red);
    EXPECT_EQ(kept->thumbnail(), red) << "a cell still there shows its thumbnail";
    delete kept;

    auto* gone = new QVPresetCellController(presets[0], &delegate, nullptr, library.get());
    ASSERT_EQ(delegate.held.size(), 2u);
    delete gone;
    delegate.held[1](red);
    QCoreApplication::processEvents();
    SUCCEED() << "the late thumbnail reached nothing";
}

// A row of the list dropped while the active preset and the active layer's opacity change
// elsewhere hears neither.
TEST_F(LateCallbacks, ARowGoneBeforeTheActivePresetOrOpacityChangesHearsNeither) {
    const auto presets = library->presetsForGroupIndex(0);
    ASSERT_GE(presets.size(), 2u);
    QWidget host;
    auto* row = QVPresetCellView::cell();
    row->setParent(&host);
    row->setItem(presets[0]);
    delete row;
    QVLayerCoordinator::activatePreset(presets[1]);
    layer->setOpacity(40);
    drain();
    QVLayerCoordinator::activatePreset(presets[0]);
    layer->setOpacity(70);
    drain();
    EXPECT_DOUBLE_EQ(layer->opacity(), 70);
}
