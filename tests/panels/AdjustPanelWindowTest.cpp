// The adjustment panel beside the canvas over the Flowers merge, driven with the mouse as a person
// would: the Tone group's Midtones slider moved up gives one undo step and a brighter picture,
// rendered and on the canvas; dragging Highlights shows the clipping view of the whites while the
// slider is held.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QScrollBar>

#include "PanelsTestSupport.h"
#include "ui/canvas/QVImageDisplayLayer.h"
#include "ui/canvas/QVImageView.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderThumbView.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVSliderCellView.h"

using namespace panels_test;

namespace {

class AdjustPanelWindowTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        QVImage::Ref merged = flowersMerge();
        ASSERT_TRUE(merged);
        controller->setImage(merged);
        const double w = double(merged->imageWidth()), h = double(merged->imageHeight());
        controller->setProcessRect({0, 0, w, h}, {w / 2, h / 2});
        drain();
        QVLayerCoordinator::activateLayer(controller->layers().front());
        drain();
        window.reset(uitest::darkHost(900, 760));
        auto* layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        preview = std::make_unique<QVPreviewController>(&mainQueue(), &defaults());
        layout->addWidget(preview->view(), 1);
        panel = std::make_unique<QVAdjustController>(&mainQueue(), &defaults());
        panel->view()->setFixedWidth(QVAdjustController::kPanelWidth);
        layout->addWidget(panel->view());
        window->show();
        preview->setLayerController(controller);
        drain();
    }
    void TearDown() override {
        preview.reset();
        window.reset();
        panel.reset();
        PanelTest::TearDown();
    }
    // The picture on the canvas once its region has settled and the picture of the last edit
    // has arrived (one other than `previous`); the canvas's display layer holds it.
    QVImage::Ref canvasPicture(const QVImage::Ref& previous) {
        mainQueue().advance(QVImageView::kPreviewRequestDelay + 0.01);
        QVImageView* v = preview->mainImageView();
        const bool arrived = uitest::waitUntil(
            [&] {
                drain();
                return !v->previewLayerHidden() && v->previewImage() && v->previewImage() != previous &&
                       !preview->discardStatePreview() && !v->hasPendingPreviewRequest();
            },
            60);
        EXPECT_TRUE(arrived);
        EXPECT_EQ(v->previewLayer()->image(), v->previewImage());
        return arrived ? v->previewImage() : nullptr;
    }
    QVImage::Ref render() {
        QVImage::Ref picked;
        controller->getOutputImages([&](QVImage::Ref image, QVImage::Ref) { picked = image; });
        drain();
        return picked;
    }
    std::shared_ptr<QVGroup> group(const std::string& name) {
        for (const auto& g : panel->groups())
            if (g->name() == name) return g;
        return nullptr;
    }
    QVSliderCellView* cellFor(const QVParameter::Ref& parameter) {
        QVOutlineView* outline = panel->outlineView();
        const int row = outline->rowForItem(parameter);
        auto* cell = qobject_cast<QVSliderCellView*>(outline->scrollRowToVisible(row));
        if (cell) outline->ensureWidgetVisible(cell, 0, 40);
        QCoreApplication::processEvents();
        return cell;
    }
    static QPoint thumbCentre(QVSliderView* view) {
        const QRectF f = view->thumbFrame();
        return QPoint(static_cast<int>(f.center().x()), static_cast<int>(f.center().y()));
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<QVPreviewController> preview;
    std::unique_ptr<QVAdjustController> panel;
};

TEST_F(AdjustPanelWindowTest, MovingMidtonesUpIsOneUndoStepAndBrightensThePicture) {
    const QVImage::Ref shownBefore = canvasPicture(nullptr);
    ASSERT_TRUE(shownBefore);
    const QVImage::Ref before = render();
    ASSERT_TRUE(before);
    auto tone = group("Tone");
    ASSERT_TRUE(tone);
    QVParameter::Ref midtones;
    for (const auto& p : tone->parameters())
        if (p->name() == "Midtones") midtones = p;
    ASSERT_TRUE(midtones);
    QVSliderCellView* cell = cellFor(midtones);
    ASSERT_TRUE(cell);
    uitest::saveGrab(*window, "midtones_before");

    undo().removeAllActions();
    QVSliderView* view = cell->slider()->sliderView();
    const QPoint start = thumbCentre(view);
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    EXPECT_TRUE(midtones->modifying());
    for (int dx = 4; dx <= 40; dx += 4) QTest::mouseMove(view, start + QPoint(dx, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, start + QPoint(40, 0));
    EXPECT_FALSE(midtones->modifying());

    // The parameter took what the slider shows: up, by about 40 points of a 200-wide range.
    EXPECT_GT(midtones->value(), 30);
    EXPECT_EQ(midtones->value(), static_cast<float>(cell->slider()->value()));
    const float moved = midtones->value();
    const QVImage::Ref after = render();
    ASSERT_TRUE(after);
    EXPECT_GT(meanLuminance(after), meanLuminance(before) + 0.01);
    // The canvas shows it: the picture of its visible region is brighter.
    const QVImage::Ref shownAfter = canvasPicture(shownBefore);
    ASSERT_TRUE(shownAfter);
    EXPECT_GT(meanLuminance(shownAfter), meanLuminance(shownBefore) + 0.01);
    uitest::saveGrab(*window, "midtones_after");

    // One undo step for the whole drag, and redo brings the drag back.
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(midtones->value(), 0);
    EXPECT_EQ(cell->slider()->value(), 0);
    EXPECT_NEAR(meanLuminance(render()), meanLuminance(before), 1e-6);
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(midtones->value(), moved);
}

TEST_F(AdjustPanelWindowTest, DraggingHighlightsShowsTheWhitesClippingView) {
    auto tone = group("Tone");
    QVParameter::Ref highlights;
    for (const auto& p : tone->parameters())
        if (p->name() == "Highlights") highlights = p;
    ASSERT_TRUE(highlights);
    QVSliderCellView* cell = cellFor(highlights);
    ASSERT_TRUE(cell);
    QVSliderView* view = cell->slider()->sliderView();
    const QPoint start = thumbCentre(view);
    EXPECT_FALSE(controller->showWhiteOverlayPixels());
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    QTest::mouseMove(view, start + QPoint(10, 0));
    EXPECT_TRUE(controller->showWhiteOverlayPixels());
    QTest::mouseRelease(view, Qt::LeftButton, {}, start + QPoint(10, 0));
    EXPECT_FALSE(controller->showWhiteOverlayPixels());
}

}  // namespace
