// The slider cell: one undo step per gesture, the parameter marked while dragged, a parameter
// applied on release written only then, the preset dropped at the first change of a presettable
// parameter, outside changes followed beyond 0.01, and the colour swatch of colour parameters.

#include <gtest/gtest.h>

#include <functional>

#include "PanelsTestSupport.h"
#include "effects/QVColorParameter.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderBodyView.h"
#include "ui/controls/QVSliderView.h"
#include "ui/panels/QVSliderCellView.h"

using namespace panels_test;

namespace {

// Drives a slider cell with synthetic mouse gestures and checks what reaches its parameter, the
// undo manager and the active preset. SetUp installs an image, which makes the bottom layer
// active, and puts the cell on a visible host. A test must call bind before it uses the slider,
// because bind sets the view that thumb and drag rely on and starts the record of modifying
// changes. Tests that count undo steps clear the manager again after activating a preset, so that
// only the gesture is counted.
class SliderCellTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        install();
        layer = controller->layers().front();
        host.reset(uitest::darkHost(300, 60));
        cell = QVSliderCellView::cell();
        cell->setParent(host.get());
        cell->setGeometry(0, 10, 289, QVSliderCellView::cellHeight());
        host->show();
    }
    void TearDown() override {
        // The host owns the cell, so both go first, while the controller, the main queue and the
        // undo provider that the base class takes down are still there.
        host.reset();
        PanelTest::TearDown();
    }
    // Connects a parameter to the cell and starts from a clean record. The observer is added after
    // setItem and the clear, and undo is emptied last, so nothing done while binding shows up in a
    // test's results. A further call overwrites token; whoever binds in a loop has to remove the
    // old observer first.
    void bind(const QVParameter::Ref& p) {
        parameter = p;
        parameter->setEnabled(true);
        cell->setItem(parameter);
        view = cell->slider()->sliderView();
        // Forces the layout now, since thumbFrame is read for mouse positions before any event
        // loop has run.
        view->layoutIfNeeded();
        modifying.clear();
        token = parameter->addObserver(kQVParameterKeyValueModifying, [this](std::string_view) {
            modifying.push_back(parameter->modifying());
        });
        undo().removeAllActions();
    }
    QPoint thumb() const {
        const QRectF f = view->thumbFrame();
        return QPoint(static_cast<int>(f.center().x()), static_cast<int>(f.center().y()));
    }
    // Moves are measured from the point of the press, because the thumb itself travels during the
    // drag. With dx 30 and 6 steps the moves land at 5, 10 and so on up to 30; the release repeats
    // the last position.
    void drag(int dx, int steps) {
        const QPoint p = thumb();
        QTest::mousePress(view, Qt::LeftButton, {}, p);
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(view, p + QPoint(dx * i / steps, 0));
        QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(dx, 0));
    }
    // Counts by undoing everything, so afterwards the parameter and the preset are back where they
    // began, and tests check that next. Checks on the state after the gesture must come before
    // this call. The limit of 100 ends the loop if undoing kept adding steps.
    int undoSteps() {
        int n = 0;
        while (undo().canUndo() && n < 100) {
            undo().undo();
            ++n;
        }
        return n;
    }

    std::unique_ptr<QWidget> host;
    QVSliderCellView* cell = nullptr;
    QVSliderView* view = nullptr;
    QVLayer::Ref layer;
    QVParameter::Ref parameter;
    QVObserverToken token = 0;
    std::vector<bool> modifying;
};

TEST_F(SliderCellTest, APressWithoutMovementChangesNothing) {
    bind(QVParameter::parameterWithName("Amount", -100, 100, 0, "QVGlowEffect_Amount"));
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activatePreset(preset);
    undo().removeAllActions();
    const QPoint p = thumb();
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    QTest::mouseRelease(view, Qt::LeftButton, {}, p);
    // The press alone raises the mark and the release lowers it, yet without a change of value
    // there is no undo step and the preset stays.
    EXPECT_EQ(modifying, (std::vector<bool>{true, false}));
    EXPECT_EQ(parameter->value(), 0);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
}

TEST_F(SliderCellTest, ADragIsOneUndoStepAndDropsThePresetOnce) {
    bind(QVParameter::parameterWithName("Amount", -100, 100, 0, "QVGlowEffect_Amount"));
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activatePreset(preset);
    undo().removeAllActions();
    int presetChanges = 0;
    // Observes from here on so that activating the preset above is not counted, only the drop
    // caused by the drag.
    qv::ScopedObserver presets(qv::NotificationCenter::defaultCenter(), QVActivePresetDidChangeNotification, nullptr,
                               [&](const qv::Notification&) { ++presetChanges; });
    drag(30, 6);
    EXPECT_GT(parameter->value(), 0);
    // The slider holds a double and the parameter a float, so the slider's value is narrowed
    // before the exact comparison.
    EXPECT_EQ(parameter->value(), static_cast<float>(cell->slider()->value()));
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    // Six moves change the value repeatedly, but only the first finds a preset to drop. This is
    // read before undoSteps, which makes the preset active again.
    EXPECT_EQ(presetChanges, 1);
    EXPECT_EQ(modifying.front(), true);
    EXPECT_EQ(modifying.back(), false);
    EXPECT_FALSE(parameter->modifying());
    // One step for the values, one for the preset that the first change dropped.
    EXPECT_EQ(undoSteps(), 2);
    EXPECT_EQ(parameter->value(), 0);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
}

// A plain click on the track is a whole gesture on its own: it marks the parameter as being
// modified and unmarks it, drops the preset once and is one undo step, as a drag of the thumb is.
TEST_F(SliderCellTest, APlainClickOnTheTrackMarksTheGestureAsADragDoes) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"drag of the thumb", [this] { drag(30, 6); }},
        {"click on the track",
         [this] {
             // Three quarters along the track lies right of the thumb, which sits in the middle
             // for 0 in -100 to 100, so the value must rise.
             const QRectF work = view->bodyView()->workFrame();
             const QPoint at(int(work.x() + work.width() * 0.75), thumb().y());
             // A point on the thumb would test a press on the thumb instead of a click on the
             // track. A failed assertion here leaves only this lambda, and the checks after act
             // still run.
             ASSERT_FALSE(view->thumbFrame().adjusted(-1, -1, 1, 1).contains(at));
             QTest::mouseClick(view, Qt::LeftButton, {}, at);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bind(QVParameter::parameterWithName("Amount", -100, 100, 0, "QVGlowEffect_Amount"));
        auto preset = QVPreset::withName("Look");
        QVLayerCoordinator::activatePreset(preset);
        undo().removeAllActions();
        int presetChanges = 0;
        qv::ScopedObserver presets(qv::NotificationCenter::defaultCenter(), QVActivePresetDidChangeNotification, nullptr,
                                   [&](const qv::Notification&) { ++presetChanges; });
        c.act();
        EXPECT_GT(parameter->value(), 0);
        EXPECT_EQ(modifying, (std::vector<bool>{true, false}));
        EXPECT_FALSE(parameter->modifying());
        EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
        EXPECT_EQ(presetChanges, 1);
        EXPECT_EQ(cell->slider()->state(), 0);
        // One step for the value, one for the preset the change dropped.
        EXPECT_EQ(undoSteps(), 2);
        EXPECT_EQ(parameter->value(), 0);
        EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
        // The observer's callback reads the parameter member, so one left on the old parameter
        // would report the next case's parameter; its token would also be lost at the next bind.
        parameter->removeObserver(token);
    }
}

TEST_F(SliderCellTest, AParameterOutsidePresetsKeepsThePreset) {
    // Identifiers holding "QVFinalEffect" never go into presets.
    bind(QVParameter::parameterWithName("Opacity", 0, 100, 100, "QVFinalEffect_Opacity"));
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activatePreset(preset);
    // The value starts at its maximum of 100, so only a drag to the left can change it.
    drag(-30, 3);
    EXPECT_LT(parameter->value(), 100);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
}

TEST_F(SliderCellTest, AParameterAppliedOnReleaseChangesOnceThere) {
    bind(QVParameter::parameterWithName("Radius", 0, 100, 50, "QVGlowEffect_Radius"));
    // Set after the cell is bound, so the cell has to honour the flag at the time of the gesture,
    // not only when it takes the item.
    parameter->setNotContinuous(true);
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activatePreset(preset);
    undo().removeAllActions();
    std::vector<float> written;
    const QVObserverToken values =
        parameter->addObserver(kQVParameterKeyValueValue, [&](std::string_view) { written.push_back(parameter->value()); });
    const QPoint p = thumb();
    QTest::mousePress(view, Qt::LeftButton, {}, p);
    // The slider moves three times, but nothing may be written and the parameter may not be marked
    // until the release, which writes the last position once.
    for (int dx : {5, 10, 20}) QTest::mouseMove(view, p + QPoint(dx, 0));
    EXPECT_TRUE(written.empty());
    EXPECT_FALSE(parameter->modifying());
    QTest::mouseRelease(view, Qt::LeftButton, {}, p + QPoint(20, 0));
    // Removed before undoSteps, whose undo writes 50 back, so that the list holds only what the
    // gesture wrote.
    parameter->removeObserver(values);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], static_cast<float>(cell->slider()->value()));
    EXPECT_EQ(modifying, (std::vector<bool>{false}));  // never raised, lowered on release
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);  // only a first change drops it
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(parameter->value(), 50);
}

TEST_F(SliderCellTest, OutsideChangesMoveTheSliderBeyondAHundredth) {
    bind(QVParameter::parameterWithName("Amount", 0, 100, 0, "QVGlowEffect_Amount"));
    parameter->setValue(40);
    EXPECT_EQ(cell->slider()->value(), 40);
    const struct {
        float value;
        // Each value is compared with what the slider still shows, so the order matters. 40.01f is
        // stored slightly below 40.01, which puts it just under a hundredth from 40, and 40.005 is
        // nearer still; both leave 40 showing. 40.5 and then 39 are far enough to move it.
        double shown;
    } cases[] = {{40.01f, 40}, {40.005f, 40}, {40.5f, 40.5}, {39.0f, 39}};
    for (const auto& c : cases) {
        parameter->setValue(c.value);
        EXPECT_NEAR(cell->slider()->value(), c.shown, 1e-6) << c.value;
    }
}

TEST_F(SliderCellTest, TheColourButtonShowsOnlyForColourParameters) {
    bind(QVParameter::parameterWithName("Amount", 0, 100, 0, "QVGlowEffect_Amount"));
    // isHidden reports the button's own setting, whether or not its parents are on screen.
    EXPECT_TRUE(cell->colorButton()->isHidden());
    auto colour = QVColorParameter::parameterWithName("Hue", 0, 360, 0, "QVTest_Hue");
    colour->setRepresentedColor({1, 0, 0, 1});
    bind(colour);
    EXPECT_FALSE(cell->colorButton()->isHidden());
    const QImage swatch = cell->colorButton()->normalStateImage().toImage();
    EXPECT_EQ(swatch.pixelColor(0, 0), QColor(Qt::black));  // the one-point frame
    EXPECT_EQ(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), QColor(255, 0, 0));
    // Changing the colour while the parameter is bound must redraw the swatch. The image is
    // fetched again because the earlier one is a copy that keeps showing red.
    colour->setRepresentedColor({0, 0, 1, 1});
    EXPECT_EQ(cell->colorButton()->normalStateImage().toImage().pixelColor(swatch.width() / 2, swatch.height() / 2),
              QColor(0, 0, 255));
    uitest::saveGrab(*host, "slider_cell_colour");
    cell->setItem(nullptr);
    EXPECT_TRUE(cell->colorButton()->isHidden());
}

TEST_F(SliderCellTest, HeightsAndPlacement) {
    EXPECT_EQ(QVSliderCellView::cellHeightIfCellIsBottom(true) - QVSliderCellView::cellHeightIfCellIsBottom(false), 14);
    bind(QVParameter::parameterWithName("Amount", 0, 100, 0, "QVGlowEffect_Amount"));
    // Taller than the usual cell, so that placement from the bottom and placement from the top
    // give different positions.
    cell->resize(289, 60);
    cell->setBottomCell(true);
    // QRect's bottom is the last row inside the rectangle, so 1 is added to get the edge that lies
    // sliderOffset above the cell's end. In other cells the same offset is measured from the top.
    EXPECT_EQ(cell->slider()->geometry().bottom() + 1, 60 - cell->sliderOffset());
    cell->setBottomCell(false);
    EXPECT_EQ(cell->slider()->y(), cell->sliderOffset());
}

}  // namespace
