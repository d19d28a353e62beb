// A click on a preset in the browser of the real window, counted in renders: the preset's values
// reach the layer one after another, each noticed on the image-processing queue, and the canvas
// renders them all once; and the window's arrow keys walking the strip.
#include <gtest/gtest.h>

#include <QTest>

#include "ShellTestSupport.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/browser/QVPresetCellController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVLayersViewController.h"
#include "ui/shell/QVHDRPreviewController.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMainWindow.h"
#include "ui/shell/QVMainWindowController.h"

using namespace shelltest;

// A second, identical picture came when the window's observers of the redraw notice ahead of the
// canvas's were still running as the processing queue looked at the notices of the preset's
// last values (in about one run of this test in three before it was mended; the layers tests
// pin that moment down).
TEST(PresetClick, OneClickRendersOnce) {
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
    QVMainWindowController& window = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    const QVLayerController::Ref layers = app->currentDocument()->layerController();
    settleRenders(window);
    QVPresetCollectionController* browser = window.presetCollectionController();
    ASSERT_TRUE(waitFor([&] { return browser->cells().size() >= 3 && browser->cellAt(2)->isVisible(); }));

    int renders = 0;
    qv::ScopedObserver counter(qv::NotificationCenter::defaultCenter(), QVLayerControllerDidGenerateImagesNotification,
                               layers.get(), [&](const qv::Notification&) { ++renders; });
    // Each preset in turn, and back to ones picked before.
    auto clickEach = [&](const char* layer) {
        for (std::size_t index : {1, 2, 0, 2, 1, 0, 1, 2, 0, 2, 1, 0}) {
            QVPresetCellController* cell = browser->cellAt(index);
            ASSERT_TRUE(cell);
            const QVImage::Ref before = canvasView(window)->previewImage();
            renders = 0;
            QTest::mouseMove(cell, QVPresetCellController::thumbnailRect().center());
            QTest::mouseClick(cell, Qt::LeftButton, {}, QVPresetCellController::thumbnailRect().center());
            ASSERT_EQ(QVLayerCoordinator::activePreset(), browser->visiblePresets()[index]);
            // The click's render is waited for, not a span of time: on a loaded machine it may come
            // after any number of passes, and one counted in the next click's renders would both
            // miss here and count twice there. A second render is then still on its way (asked
            // for or waiting), which the settling waits out.
            ASSERT_TRUE(waitFor([&] { return renders >= 1 && canvasView(window)->previewImage() != before; }))
                << layer << ", preset " << index << ": no render came";
            settleRenders(window);
            EXPECT_NE(canvasView(window)->previewImage(), before) << layer << ", preset " << index;
            EXPECT_EQ(renders, 1) << layer << ", preset " << index;
        }
    };
    ASSERT_NO_FATAL_FAILURE(clickEach("the picture's own layer"));
    uitest::saveGrab(*window.window(), "preset_clicked");

    // On a layer added above, where a preset also sets the layer's opacity to its amount and the
    // cell shows its amount slider.
    QVLayersViewController* layersPanel = window.layersViewController();
    QTest::mouseClick(layersPanel->addLayerButton(), Qt::LeftButton, {}, layersPanel->addLayerButton()->rect().center());
    settleRenders(window);
    ASSERT_EQ(layers->layers().size(), 2u);
    ASSERT_TRUE(waitFor([&] { return browser->cells().size() >= 3 && browser->cellAt(2)->isVisible(); }));
    ASSERT_NO_FATAL_FAILURE(clickEach("an added layer"));
    uitest::saveGrab(*window.window(), "preset_clicked_on_added_layer");
}

// The window's arrow keys, while the styles show, step through the strip: the right arrow to the
// next preset, the left to the one before. The keys go to the window, as they do when no
// control of the strip has the focus.
TEST(PresetClick, TheWindowsArrowKeysStepThroughTheStrip) {
    App app;
    ASSERT_NO_FATAL_FAILURE(mergeWithOK(app, flowers()));
    QVMainWindowController& window = app->mainWindowController();
    ASSERT_TRUE(waitForMergedPicture(app));
    settleRenders(window);
    ASSERT_TRUE(window.presetsAdjustController()->stylesVisible());
    QVPresetCollectionController* browser = window.presetCollectionController();
    ASSERT_TRUE(waitFor([&] { return browser->cells().size() >= 3 && browser->cellAt(2)->isVisible(); }));
    QVPresetCellController* cell = browser->cellAt(1);
    QTest::mouseMove(cell, QVPresetCellController::thumbnailRect().center());
    QTest::mouseClick(cell, Qt::LeftButton, {}, QVPresetCellController::thumbnailRect().center());
    settle(0.05);
    ASSERT_EQ(browser->selectedIndex(), std::optional<std::size_t>(1));

    const struct {
        Qt::Key key;
        std::size_t index;  // the preset chosen after the key
    } steps[] = {{Qt::Key_Right, 2}, {Qt::Key_Left, 1}, {Qt::Key_Left, 0}, {Qt::Key_Right, 1}};
    for (const auto& s : steps) {
        const char* name = s.key == Qt::Key_Right ? "right" : "left";
        QTest::keyClick(window.window(), s.key);
        settle(0.05);
        EXPECT_EQ(browser->selectedIndex(), std::optional<std::size_t>(s.index)) << name;
        EXPECT_EQ(QVLayerCoordinator::activePreset().get(), browser->visiblePresets()[s.index].get()) << name;
    }
    settleRenders(window);
    uitest::saveGrab(*window.window(), "preset_stepped_by_keys");
}
