// The tone curve editor (knots added, moved and removed with the mouse, the end and midtone
// handles, the resets) and the tone curve cell over the curve effect's parameter (one undo step
// per drag, the channel selector, the other curves behind).

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "PanelsTestSupport.h"
#include "effects/QVClassRegistry.h"
#include "ui/panels/QVCurveView.h"
#include "ui/panels/QVToneCurveCell.h"
#include "ui/services/QVSSegmentedControl.h"

using namespace panels_test;

namespace {

// Positions from the bottom-left corner, as the editor states its geometry.
class CurveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(uitest::darkHost(200, 200));
        view = new QVCurveView(host.get());
        view->move(10, 8);
        view->setTarget(host.get(), [this](QVCurveView* v) {
            ++actions;
            draggingSeen.push_back(v->isDragging());
        });
        host->show();
    }
    QPoint at(double x, double y) const { return view->toWidget(QPointF(x, y)).toPoint(); }
    void press(double x, double y) { QTest::mousePress(view, Qt::LeftButton, {}, at(x, y)); }
    void move(double x, double y) {
        QMouseEvent e(QEvent::MouseMove, QPointF(at(x, y)), QPointF(view->mapToGlobal(at(x, y))), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    }
    void release(double x, double y) { QTest::mouseRelease(view, Qt::LeftButton, {}, at(x, y)); }
    void doubleClick(double x, double y) {
        QTest::mouseClick(view, Qt::LeftButton, {}, at(x, y));
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(at(x, y)), QPointF(view->mapToGlobal(at(x, y))), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at(x, y));
    }
    std::unique_ptr<QWidget> host;
    QVCurveView* view = nullptr;
    int actions = 0;
    std::vector<bool> draggingSeen;
};

TEST_F(CurveViewTest, AddMoveAndRemoveAKnotAndTheTableAtAMidtone) {
    // The curve area maps (0.5, 0.5) to (89, 101).
    EXPECT_EQ(QVCurveView::convertRelativePoint({0.5, 0.5}, QVCurveView::kCurveBounds), QPointF(89, 101));
    press(89, 101);
    ASSERT_EQ(view->knots().size(), 3u);
    EXPECT_EQ(view->knots()[1], (QVCurvePoint{0.5, 0.5}));
    EXPECT_EQ(view->activeKnotIndex(), 1);
    EXPECT_EQ(actions, 1);
    // Dragged up: continuous, the target sees the drag; the knot keeps its column.
    move(89, 115);
    move(89, 132);
    EXPECT_TRUE(view->isDragging());
    release(89, 132);
    EXPECT_FALSE(view->isDragging());
    EXPECT_EQ(draggingSeen, (std::vector<bool>{false, true, true, true, true}));
    const QVCurvePoint knot = view->knots()[1];
    EXPECT_EQ(knot.x, 0.5);
    EXPECT_DOUBLE_EQ(knot.y, (132.0 - 22) / 158);
    // The curve goes through the knot: its table at the midtone is the knot's output level, and
    // with the power at 0.5 the ends stay where they are.
    const auto table = view->toneCurve()->tableWithNumberOfElements(1000);
    ASSERT_TRUE(table->elements());
    EXPECT_NEAR(table->elements()[500], knot.y, 1e-6);
    EXPECT_NEAR(table->elements()[0], 0, 1e-6);
    EXPECT_NEAR(table->elements()[1000], 1, 1e-6);
    EXPECT_GT(table->elements()[250], 0.25);  // lifted midtones lift the quarter tones too
    uitest::saveGrab(*host, "curve_lifted");

    // Dragged out of the area and released more than 15 points outside: gone.
    press(89, 132);
    move(89, 200);
    release(89, 202);
    EXPECT_EQ(view->knots(), (std::vector<QVCurvePoint>{{0, 0}, {1, 1}}));
    EXPECT_TRUE(view->toneCurve()->isIdentical());
}

TEST_F(CurveViewTest, AKnotCreatedByThePressStaysAtTheEdge) {
    press(89, 101);
    move(89, 220);
    release(89, 230);
    ASSERT_EQ(view->knots().size(), 3u);
    EXPECT_DOUBLE_EQ(view->knots()[1].y, 1.0);  // at the area's top edge
}

TEST_F(CurveViewTest, TenKnotsAtMostAndNoneAtTheInputOfAnother) {
    for (int i = 1; i <= 8; ++i) {
        press(9 + 18 * i, 60);
        release(9 + 18 * i, 60);
    }
    ASSERT_EQ(view->knots().size(), 10u);
    const int before = actions;
    press(160, 150);  // an eleventh: refused, but the press still reports
    release(160, 150);
    EXPECT_EQ(view->knots().size(), 10u);
    EXPECT_EQ(actions, before + 1);
    // A press in the column of a knot, outside its box, adds nothing.
    QVCurveView fresh;
    fresh.pressAt({89, 101}, 1);
    fresh.releaseAt({89, 101});
    fresh.pressAt({89, 160}, 1);
    EXPECT_EQ(fresh.knots().size(), 3u);
}

// A knot's box at its exact edges: the knot (0.5, 0.5) sits at (round(0.5 x 160) + 9,
// round(0.5 x 158) + 22) = (89, 101), so its box takes x from 81 up to but not 98 and y from 93 up
// to but not 110. A press on the box grabs the knot; a press one point outside adds a knot there
// (away from the knot's own column, where none may be added).
TEST_F(CurveViewTest, AKnotsBoxTakesItsLeftAndBottomEdgesAndNotItsRightAndTop) {
    const struct {
        const char* where;
        int x, y;
        bool grabs;
    } presses[] = {
        {"left edge", 81, 101, true},        {"one left of it", 80, 101, false},
        {"last column in", 97, 101, true},   {"right edge", 98, 101, false},
        {"bottom edge", 85, 93, true},       {"one below it", 85, 92, false},
        {"last row in", 85, 109, true},      {"top edge", 85, 110, false},
        {"lower left corner", 81, 93, true}, {"upper right corner in", 97, 109, true},
        {"upper right corner out", 98, 110, false},
    };
    for (const auto& p : presses) {
        view->setKnots({{0, 0}, {0.5, 0.5}, {1, 1}}, 0.5);
        press(p.x, p.y);
        if (p.grabs) {
            EXPECT_EQ(view->knots().size(), 3u) << p.where;
            EXPECT_EQ(view->activeKnotIndex(), 1) << p.where;
        } else if (view->knots().size() != 4u) {
            ADD_FAILURE() << p.where << ": no knot added";
        } else {
            const std::int64_t added = p.x < 89 ? 1 : 2;  // before or after the knot at 0.5
            EXPECT_EQ(view->activeKnotIndex(), added) << p.where;
            EXPECT_DOUBLE_EQ(view->knots()[std::size_t(added)].x, (p.x - 9) / 160.0) << p.where;
        }
        release(p.x, p.y);
    }
}

TEST_F(CurveViewTest, DoubleClicksReset) {
    press(89, 101);
    release(89, 101);
    press(129, 150);
    release(129, 150);
    ASSERT_EQ(view->knots().size(), 4u);
    // A press within 8 of a knot selects it instead of adding one.
    press(93, 105);
    EXPECT_EQ(view->activeKnotIndex(), 1);
    EXPECT_EQ(view->knots().size(), 4u);
    release(93, 105);
    doubleClick(89, 101);  // an inner knot: removed
    EXPECT_EQ(view->knots().size(), 3u);
    // Move the ends, then double-click them back to (0, 0) and (1, 1).
    view->setKnots({{0.1, 0.2}, {0.5, 0.6}, {0.9, 0.8}}, 0.5);
    const QPointF first = QVCurveView::convertRelativePoint({0.1, 0.2}, QVCurveView::kCurveBounds);
    const QPointF last = QVCurveView::convertRelativePoint({0.9, 0.8}, QVCurveView::kCurveBounds);
    doubleClick(first.x(), first.y());
    EXPECT_EQ(view->knots().front(), (QVCurvePoint{0, 0}));
    doubleClick(last.x(), last.y());
    EXPECT_EQ(view->knots().back(), (QVCurvePoint{1, 1}));
}

TEST_F(CurveViewTest, TheHandles) {
    // The white handle from 1 to 0.5 with knots (0, 0), (0.25, 0.4), (1, 1): the inner knot goes
    // to x 0.125, its output stays, the white point becomes (0.5, 1).
    view->setKnots({{0, 0}, {0.25, 0.4}, {1, 1}}, 0.5);
    const QRectF white = view->rectForAdjusterIndex(2);
    press(white.center().x(), white.center().y());
    EXPECT_EQ(view->activeAdjusterIndex(), 2);
    move(89, white.center().y());
    release(89, white.center().y());
    EXPECT_DOUBLE_EQ(view->knots()[1].x, 0.125);
    EXPECT_DOUBLE_EQ(view->knots()[1].y, 0.4);
    EXPECT_EQ(view->knots()[2], (QVCurvePoint{0.5, 1}));

    // The grey handle all the way left and right: 0.08 and 0.92 of the span.
    view->setKnots({{0, 0}, {1, 1}}, 0.5);
    QRectF grey = view->rectForAdjusterIndex(1);
    press(grey.center().x(), grey.center().y());
    move(0, grey.center().y());
    release(0, grey.center().y());
    EXPECT_DOUBLE_EQ(view->power(), 0.08);
    grey = view->rectForAdjusterIndex(1);
    press(grey.center().x(), grey.center().y());
    move(300, grey.center().y());
    release(300, grey.center().y());
    EXPECT_DOUBLE_EQ(view->power(), 0.92);
    uitest::saveGrab(*host, "curve_power");
    // A double click puts it back to 0.5, the inner knots re-placed on the warped axis.
    view->setToneCurve(QVToneCurve::curveWithPoints({{0, 0}, {0.3, 0.5}, {1, 1}}, 0.5));
    view->setPower(0.75);
    const double g75 = QVToneCurvePowerFunction(0.75);
    EXPECT_NEAR(view->knots()[1].x, std::pow(0.3, g75), 1e-12);
    grey = view->rectForAdjusterIndex(1);
    doubleClick(grey.center().x(), grey.center().y());
    EXPECT_EQ(view->power(), 0.5);
    EXPECT_NEAR(view->knots()[1].x, 0.3, 1e-12);
}

// Dragging the black or the white handle stops where that end would come closer than 0.08 (of
// relative x) to the midtone point, power x (white - black) + black. Handle positions are whole
// pixels: x = 9 + 160 u. With power 0.5 the black end may reach 0.84 (u 0.8375 moves, u 0.84375
// does not), the white end may come down to 0.16 (u 0.1625 moves, u 0.15625 does not); with
// power 0.25 the black end stops at 0.68 (u 0.675 moves, u 0.68125 does not).
TEST_F(CurveViewTest, TheEndHandlesKeepClearOfTheMidtone) {
    const struct {
        double power;
        int handle;  // 0 black, 2 white
        int x;       // where the drag ends, in the handles' strip
        bool moves;
    } cases[] = {
        {0.5, 0, 143, true},  {0.5, 0, 144, false}, {0.5, 2, 35, true},   {0.5, 2, 34, false},
        {0.25, 0, 117, true}, {0.25, 0, 118, false}, {0.5, 0, 169, false}, {0.5, 2, 9, false},
    };
    for (const auto& c : cases) {
        view->setKnots({{0, 0}, {1, 1}}, c.power);
        const QRectF handle = view->rectForAdjusterIndex(c.handle);
        press(handle.center().x(), handle.center().y());
        ASSERT_EQ(view->activeAdjusterIndex(), c.handle);
        move(c.x, handle.center().y());
        release(c.x, handle.center().y());
        const QVCurvePoint end = c.handle == 0 ? view->knots().front() : view->knots().back();
        const double expected = c.moves ? (c.x - 9) / 160.0 : (c.handle == 0 ? 0.0 : 1.0);
        EXPECT_DOUBLE_EQ(end.x, expected) << c.power << " " << c.handle << " " << c.x;
    }
    // Within one drag a refused step leaves the end where the last accepted one put it.
    view->setKnots({{0, 0}, {1, 1}}, 0.5);
    const QRectF black = view->rectForAdjusterIndex(0);
    press(black.center().x(), black.center().y());
    move(143, black.center().y());
    move(150, black.center().y());
    release(150, black.center().y());
    EXPECT_DOUBLE_EQ(view->knots().front().x, (143 - 9) / 160.0);
    uitest::saveGrab(*host, "curve_black_point_at_its_limit");
}

TEST_F(CurveViewTest, OtherCurvesNeedAColourEach) {
    auto red = QVToneCurve::curveWithPoints({{0, 0}, {0.5, 0.9}, {1, 1}}, 0.5);
    view->setAdditionalCurves({red});
    view->setAdditionalCurvesColors({});
    const QImage without = uitest::saveGrab(*view, "curve_no_colours");
    view->setAdditionalCurvesColors({QColor(Qt::red)});
    const QImage with = uitest::saveGrab(*view, "curve_red_behind");
    int reds = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QColor c = with.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 80 && c.blue() < 80) ++reds;
            EXPECT_FALSE(without.pixelColor(x, y).red() > 150 && without.pixelColor(x, y).green() < 80) << x << "," << y;
        }
    EXPECT_GT(reds, 100);
}

// ---- the cell over the curve effect ----

class ToneCurveCellTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        QVRegisterLayerGroupClasses();
        group = QVMakeGroup("QVCurveGroup");
        ASSERT_TRUE(group);
        parameter = std::dynamic_pointer_cast<QVCustomCellParameter>(group->parameters().front());
        ASSERT_TRUE(parameter);
        parameter->setEnabled(true);
        host.reset(uitest::darkHost(300, 250));
        cell = QVToneCurveCell::cell();
        cell->setParent(host.get());
        cell->move(0, 5);
        cell->setItem(parameter);
        host->show();
    }
    void TearDown() override {
        host.reset();
        PanelTest::TearDown();
    }
    QVToneCurve::Ref curve(std::size_t i) {
        return std::dynamic_pointer_cast<QVToneCurve>(parameter->values()[i].objectValue());
    }
    void dragKnot(QPointF from, QPointF to) {
        QVCurveView* v = cell->curveView();
        QTest::mousePress(v, Qt::LeftButton, {}, v->toWidget(from).toPoint());
        for (int i = 1; i <= 4; ++i) {
            const QPointF p = from + (to - from) * i / 4;
            QMouseEvent e(QEvent::MouseMove, v->toWidget(p), QPointF(v->mapToGlobal(v->toWidget(p).toPoint())), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(v, &e);
        }
        QTest::mouseRelease(v, Qt::LeftButton, {}, v->toWidget(to).toPoint());
    }
    QVGroup::Ref group;
    std::shared_ptr<QVCustomCellParameter> parameter;
    std::unique_ptr<QWidget> host;
    QVToneCurveCell* cell = nullptr;
};

TEST_F(ToneCurveCellTest, ADragIsOneUndoStepOfTheEditedChannelOnly) {
    auto preset = QVPreset::withName("Look");
    QVLayerCoordinator::activateLayer(QVLayer::withGroups({group}));
    group = QVLayerCoordinator::activeLayer()->groups().front();
    parameter = std::dynamic_pointer_cast<QVCustomCellParameter>(group->parameters().front());
    parameter->setEnabled(true);
    cell->setItem(parameter);
    QVLayerCoordinator::activatePreset(preset);
    undo().removeAllActions();
    // Red: the second curve changes, the master stays.
    QTest::mouseClick(cell->segmentedControl(), Qt::LeftButton, {},
                      cell->segmentedControl()->segmentRect(1).center().toPoint());
    EXPECT_EQ(cell->sourceCurveIndex(), 1);
    EXPECT_FALSE(undo().canUndo());  // switching the channel writes nothing
    dragKnot({89, 101}, {89, 140});
    EXPECT_TRUE(curve(0)->isIdentical());
    ASSERT_EQ(curve(1)->controlPoints().size(), 3u);
    EXPECT_DOUBLE_EQ(curve(1)->controlPoints()[1].y, (140.0 - 22) / 158);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    // The master curve is drawn behind in white, the others in their colours.
    ASSERT_EQ(cell->curveView()->additionalCurves().size(), 3u);
    EXPECT_EQ(cell->curveView()->additionalCurvesColors(),
              (std::vector<QColor>{QColor(Qt::white), QColor(Qt::green), QColor(Qt::blue)}));
    EXPECT_EQ(cell->curveView()->curveColor(), QColor(Qt::red));
    uitest::saveGrab(*host, "tone_curve_cell_red");
    // The preset the first write dropped comes back first (with its values); then the whole
    // drag goes in one step.
    undo().undo();
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    undo().undo();
    EXPECT_TRUE(curve(1)->isIdentical());
    EXPECT_EQ(cell->curveView()->knots().size(), 2u);  // the editor follows
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(ToneCurveCellTest, ADisabledGroupDimsTheCellAndTheEditorIgnoresTheMouse) {
    parameter->setEnabled(false);
    EXPECT_EQ(cell->cellOpacity(), 0.4);
    EXPECT_FALSE(cell->curveView()->controlEnabled());
    uitest::saveGrab(*host, "tone_curve_cell_disabled");
    // A person's press on the window reaches nothing inside the editor.
    QVCurveView* v = cell->curveView();
    const QPoint p = v->mapTo(host.get(), v->toWidget(QPointF(89, 101)).toPoint());
    QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, p);
    EXPECT_TRUE(curve(0)->isIdentical());
    parameter->setEnabled(true);
    EXPECT_EQ(cell->cellOpacity(), 1.0);
}

}  // namespace
