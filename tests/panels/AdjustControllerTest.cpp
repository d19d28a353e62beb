// The adjustment panel over a real layer stack: which groups it shows, its rows and their
// heights, single-view mode and the expansion guard, the header's check box and resets, the
// whole-layer reset, making a preset from the changes, and the cell configurator's bindings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "PanelsTestSupport.h"
#include "effects/QVClassRegistry.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVGroupingParameter.h"
#include "effects/QVPicWithTitleParameter.h"
#include "effects/QVSepparatorParameter.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVCellConfigurator.h"
#include "ui/panels/QVCompositeCell.h"
#include "ui/panels/QVOutlineDisclosureView.h"
#include "ui/panels/QVOutlineHeaderView.h"
#include "ui/panels/QVParametersContainer.h"
#include "ui/panels/QVSliderCellView.h"
#include "ui/panels/QVSplitToningPresetsCell.h"
#include "ui/services/QVSSegmentedControl.h"

using namespace panels_test;

namespace {

// A group whose parameter list each test writes.
std::function<std::vector<QVParameter::Ref>()> rowsParameters;

class RowsEffect : public QVEffect {
    QV_EFFECT_CLASS(RowsEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override { return rowsParameters(); }
};

class RowsGroup : public QVGroup {
    QV_GROUP_CLASS(RowsGroup)
public:
    std::string name() const override { return "Rows"; }
    std::vector<QVEffect::Ref> defaultEffects() const override { return {std::make_shared<RowsEffect>()}; }
};

QVParameter::Ref slider(const std::string& key, bool hidden = false) {
    QVParameterOptions options;
    options.hidden = hidden;
    return QVParameter::parameterWithName(key, -100, 100, 0, "RowsEffect_" + key, options);
}

class AdjustControllerTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        install();
        panel = std::make_unique<QVAdjustController>(&mainQueue(), &defaults());
        panel->view()->resize(QVAdjustController::kPanelWidth, 700);
        panel->view()->show();
        drain();
    }
    void TearDown() override {
        panel.reset();
        PanelTest::TearDown();
    }
    QVOutlineView* outline() { return panel->outlineView(); }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (const auto& g : panel->groups()) names.push_back(g->name());
        return names;
    }
    int rowOf(const std::shared_ptr<QVObservable>& item) { return outline()->rowForItem(item); }
    int heightOf(const std::shared_ptr<QVObservable>& item) { return outline()->rectOfRow(rowOf(item)).height(); }
    QVOutlineHeaderView* header(const std::shared_ptr<QVGroup>& group) {
        return qobject_cast<QVOutlineHeaderView*>(outline()->scrollRowToVisible(rowOf(group)));
    }
    std::shared_ptr<QVGroup> shownGroup(const std::string& name) {
        for (const auto& g : panel->groups())
            if (g->name() == name) return g;
        return nullptr;
    }
    // A layer of one RowsGroup with the given parameters, made active.
    std::shared_ptr<QVGroup> showRows(std::function<std::vector<QVParameter::Ref>()> parameters) {
        rowsParameters = std::move(parameters);
        QVRegisterEffectClass<RowsEffect>();
        QVRegisterGroupClass<RowsGroup>();
        rowsLayer = QVLayer::withGroups({std::make_shared<RowsGroup>()});
        QVLayerCoordinator::activateLayer(rowsLayer);
        drain();
        return rowsLayer->groups().front();
    }
    // The panel from its top, as it first shows.
    void grabTop(const QString& name) {
        outline()->verticalScrollBar()->setValue(0);
        uitest::saveGrab(*panel->view(), name);
    }
    void clickTitle(QVOutlineHeaderView* h, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(h, Qt::LeftButton, modifiers, h->titleField()->geometry().center());
    }

    std::unique_ptr<QVAdjustController> panel;
    QVLayer::Ref rowsLayer;
};

TEST_F(AdjustControllerTest, ShownGroupsFollowTheLayer) {
    auto bottom = controller->layers().front();
    auto upper = controller->addLayerAboveLayer(bottom);
    drain();
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::size_t shownOfStack;  // groups of the stack left out
        bool toneMapping, layerGroup, glow;
    };
    const Case cases[] = {
        // The bottom layer shows the tone mapping and no layer-blend group.
        {"bottom", [&] { QVLayerCoordinator::activateLayer(bottom); }, 1, true, false, true},
        {"upper", [&] { QVLayerCoordinator::activateLayer(upper); }, 0, false, true, true},
        // A bottom layer that does not start from the merged image skips the tone mapping.
        {"bottom on the layers below",
         [&] {
             bottom->setOriginalSourceIndex(QVOriginalSourceNone);
             QVLayerCoordinator::activateLayer(upper);
             QVLayerCoordinator::activateLayer(bottom);
         },
         2, false, false, true},
        {"hidden Glow", [&] { panel->hideGroupWithName("Glow"); }, 3, false, false, false},
    };
    for (const Case& c : cases) {
        c.setUp();
        drain();
        auto active = QVLayerCoordinator::activeLayer();
        const auto names = shownNames();
        EXPECT_EQ(names.size(), active->groups().size() - c.shownOfStack) << c.name;
        auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
        EXPECT_EQ(has("Tone Mapping"), c.toneMapping) << c.name;
        EXPECT_EQ(has("Layer"), c.layerGroup) << c.name;
        EXPECT_EQ(has("Glow"), c.glow) << c.name;
        // Every shown group has its header row.
        for (const auto& g : panel->groups()) EXPECT_NE(header(g), nullptr) << c.name << " " << g->name();
    }
    // Changing the source of the active layer does not rebuild the outline by itself.
    bottom->setOriginalSourceIndex(QVOriginalSourceOriginalImage);
    drain();
    EXPECT_FALSE(shownGroup("Tone Mapping"));
    panel->showGroupWithName("Glow");
    EXPECT_TRUE(shownGroup("Tone Mapping"));
    EXPECT_TRUE(shownGroup("Glow"));
    grabTop("adjust_bottom_layer");
}

// The panel follows a layer made active elsewhere (by undo, by the layers panel, by a script):
// filling its rows with the other layer's values writes nothing into either layer and leaves the
// undo history as it was, redo included.
TEST_F(AdjustControllerTest, FollowingAnotherActiveLayerChangesNothingOfEitherLayer) {
    auto bottom = controller->layers().front();
    auto upper = controller->addLayerAboveLayer(bottom);
    QVLayerCoordinator::activateLayer(upper);
    drain();
    // Every value of both layers away from its default, and each layer's values its own.
    int k = 0;
    for (const auto& layer : {bottom, upper})
        for (const auto& group : layer->groups())
            for (const auto& p : group->parameters()) {
                const float span = p->maxValue() - p->minValue();
                if (!(span > 0)) continue;
                p->setValue(std::round(p->minValue() + span * float(2 + (k++ % 5)) / 9.0f));
            }
    upper->setOpacity(63, false);
    upper->setBlendMode(4, false);
    struct Value {
        std::string id;
        float value;
        bool enabled;
        bool operator==(const Value&) const = default;
    };
    auto values = [](const QVLayer::Ref& layer) {
        std::vector<Value> all;
        for (const auto& group : layer->groups()) {
            all.push_back({group->name(), 0, group->enabled()});
            for (const auto& p : group->parameters()) all.push_back({p->identifier(), p->value(), p->enabled()});
        }
        all.push_back({"opacity", layer->opacity(), layer->enabled()});
        all.push_back({"blend", float(layer->blendMode()), true});
        return all;
    };
    // One step undone, so the history has a redo to lose.
    undo().removeAllActions();
    const QVParameter::Ref stepped = shownGroup("Tone")->parameters()[1];
    stepped->setUndoableValue(stepped->value() + 1);
    ASSERT_TRUE(undo().undo());
    const auto bottomBefore = values(bottom), upperBefore = values(upper);

    struct Case {
        const char* name;
        QVLayer::Ref layer;
    };
    for (const Case& c : {Case{"to the bottom layer", bottom}, Case{"back to the upper layer", upper}}) {
        SCOPED_TRACE(c.name);
        QVLayerCoordinator::activateLayer(c.layer);
        drain();
        ASSERT_EQ(QVLayerCoordinator::activeLayer(), c.layer);
        ASSERT_FALSE(panel->groups().empty());
        // The rows are the followed layer's own groups.
        for (const auto& g : panel->groups())
            EXPECT_NE(std::find(c.layer->groups().begin(), c.layer->groups().end(), g), c.layer->groups().end()) << g->name();
        const auto b = values(bottom), u = values(upper);
        for (std::size_t i = 0; i < b.size() && i < bottomBefore.size(); ++i)
            EXPECT_EQ(b[i], bottomBefore[i]) << "bottom " << b[i].id << " " << b[i].value << " was " << bottomBefore[i].value;
        for (std::size_t i = 0; i < u.size() && i < upperBefore.size(); ++i)
            EXPECT_EQ(u[i], upperBefore[i]) << "upper " << u[i].id << " " << u[i].value << " was " << upperBefore[i].value;
        EXPECT_EQ(b.size(), bottomBefore.size());
        EXPECT_EQ(u.size(), upperBefore.size());
        EXPECT_FALSE(undo().canUndo());
        EXPECT_TRUE(undo().canRedo());
    }
}

TEST_F(AdjustControllerTest, HidingReloadsOnlyWhenItChangesSomething) {
    int reloads = 0;
    panel->setReloadCallback([&] { ++reloads; });
    panel->hideGroupWithName("Color Temperature");
    panel->hideGroupWithName("Color Temperature");
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(panel->isGroupHidden("Color Temperature"));
    panel->showGroupWithName("Glow");  // not hidden: nothing
    EXPECT_EQ(reloads, 1);
    panel->showGroupWithName("Color Temperature");
    EXPECT_EQ(reloads, 2);
}

TEST_F(AdjustControllerTest, AGroupWithOnlyHiddenParametersIsNeverShown) {
    showRows([] { return std::vector<QVParameter::Ref>{slider("A", true), slider("B", true)}; });
    EXPECT_TRUE(panel->groups().empty());
}

TEST_F(AdjustControllerTest, RowHeights) {
    // The cell classes' own heights; rows add 11 above the first and 10 below the last of a group.
    const int header = QVOutlineHeaderView::kHeight, sliderCell = QVSliderCellView::cellHeight();
    ASSERT_EQ(sliderCell, 26);
    QVParameter::Ref a, separator, picture, middle, hidden, b;
    auto group = showRows([&] {
        a = slider("A");
        separator = QVSepparatorParameter::parameterWithName("Section", false);
        picture = QVPicWithTitleParameter::parameterWithName("Picture", "arrow_group", true);
        middle = QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle);
        b = slider("B");
        hidden = slider("C", true);  // hidden: B is the last shown, yet not the last parameter
        return std::vector<QVParameter::Ref>{a, separator, picture, middle, b, hidden};
    });
    const auto& params = group->parameters();
    struct Case {
        const char* name;
        std::shared_ptr<QVObservable> item;
        int height;
    };
    const Case cases[] = {
        {"header", group, header},
        {"first slider", params[0], sliderCell + 11},
        {"separator", params[1], 24},
        {"pictogram", params[2], 27},
        {"middle mark, no additions", params[3], 12},
        {"last shown slider", params[4], sliderCell + 14 + 10},
    };
    for (const Case& c : cases) EXPECT_EQ(heightOf(c.item), c.height) << c.name;
    EXPECT_EQ(rowOf(params[5]), -1);
    // The configurator makes B a bottom cell: it is not the last of the full list.
    auto* cellB = qobject_cast<QVSliderCellView*>(outline()->scrollRowToVisible(rowOf(params[4])));
    ASSERT_TRUE(cellB);
    EXPECT_TRUE(cellB->bottomCell());
    EXPECT_EQ(cellB->slider()->y(), heightOf(params[4]) - cellB->sliderOffset() - cellB->slider()->height());

    // A group of a single slider: 14 + 11 + 10 over the cell.
    auto single = showRows([] { return std::vector<QVParameter::Ref>{slider("Only")}; });
    EXPECT_EQ(heightOf(single->parameters()[0]), sliderCell + 14 + 11 + 10);
    auto* only = qobject_cast<QVSliderCellView*>(outline()->scrollRowToVisible(rowOf(single->parameters()[0])));
    EXPECT_FALSE(only->bottomCell());  // the last of its list keeps its distance from the top
    EXPECT_EQ(only->slider()->y(), only->sliderOffset());
    // Marks of both other kinds, and a custom cell of a class nobody registered: final heights.
    auto marks = showRows([] {
        return std::vector<QVParameter::Ref>{QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
                                             slider("X"), QVCustomCellParameter::parameterWithCellClass("QVNoSuchCell", {}),
                                             QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
    });
    EXPECT_EQ(heightOf(marks->parameters()[0]), 3);
    EXPECT_EQ(heightOf(marks->parameters()[1]), sliderCell);
    EXPECT_EQ(heightOf(marks->parameters()[2]), 0);
    EXPECT_EQ(outline()->scrollRowToVisible(rowOf(marks->parameters()[2])), nullptr);  // no cell for an unknown class
    EXPECT_EQ(heightOf(marks->parameters()[3]), 9);
}

TEST_F(AdjustControllerTest, ATabbedGroupIsOneRowAsTallAsItsContainerSays) {
    QVLayerCoordinator::activateLayer(controller->addLayerAboveLayer(controller->layers().front()));
    drain();
    auto details = shownGroup("Details");
    ASSERT_TRUE(details && details->hasTabs());
    auto container = panel->tabContainerForGroupName("Details");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->tabNames(), QStringList({"Global", "Highlights", "Shadows"}));
    // 25 for the tabs, the marks 3 + 12 + 9, Masking outside the tabs and three sliders of a tab.
    EXPECT_EQ(container->currentHeight(), 25 + 3 + 12 + 9 + 26 + 3 * 26);
    EXPECT_EQ(heightOf(container), container->currentHeight());
    EXPECT_EQ(outline()->parentForItem(container), details);
    auto* cell = qobject_cast<QVCompositeCell*>(outline()->scrollRowToVisible(rowOf(container)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->tabViewFrame().x(), 6);
    EXPECT_EQ(cell->tabViewFrame().width(), 271);
    EXPECT_EQ(cell->cells().size(), 3u + 4u);  // the tab's sliders, Masking and three marks
    for (const auto& inner : cell->cells()) EXPECT_EQ(inner->width(), QVCompositeCell::kInnerCellWidth);
    // Equal tabs: switching changes the sliders, not the row.
    QTest::mouseClick(cell->segmentedControl(), Qt::LeftButton, {},
                      cell->segmentedControl()->segmentRect(2).center().toPoint());
    EXPECT_EQ(container->selectedTabIndex(), 2);
    EXPECT_EQ(heightOf(container), container->currentHeight());
    outline()->scrollRowToVisible(rowOf(container));
    uitest::saveGrab(*panel->view(), "adjust_details_tabs");

    // Unequal tabs: the row is measured again at once.
    auto group = showRows([] {
        return std::vector<QVParameter::Ref>{QVSepparatorParameter::parameterWithName("One", true), slider("A"),
                                             QVSepparatorParameter::parameterWithName("Two", true), slider("B"),
                                             slider("C"), QVSepparatorParameter::parameterWithName("", false),
                                             slider("D")};
    });
    auto rows = panel->tabContainerForGroupName("Rows");
    ASSERT_TRUE(rows);
    EXPECT_EQ(heightOf(rows), 25 + 26 + 26);  // the plain divider shows nothing; D lies outside the tabs
    auto* composite = qobject_cast<QVCompositeCell*>(outline()->scrollRowToVisible(rowOf(rows)));
    QTest::mouseClick(composite->segmentedControl(), Qt::LeftButton, {},
                      composite->segmentedControl()->segmentRect(1).center().toPoint());
    EXPECT_EQ(heightOf(rows), 25 + 26 + 2 * 26);
    EXPECT_EQ(composite->height(), 25 + 26 + 2 * 26);
}

TEST_F(AdjustControllerTest, ASwitchedOffTabbedGroupTurnsOffItsTabsAndEveryInnerCell) {
    QVLayerCoordinator::activateLayer(controller->addLayerAboveLayer(controller->layers().front()));
    drain();
    auto details = shownGroup("Details");
    ASSERT_TRUE(details && details->hasTabs());
    auto container = panel->tabContainerForGroupName("Details");
    auto* cell = qobject_cast<QVCompositeCell*>(outline()->scrollRowToVisible(rowOf(container)));
    ASSERT_TRUE(cell);
    auto innerStates = [&] {
        std::vector<bool> states;
        for (const auto& inner : cell->cells()) states.push_back(inner && inner->isCellEnabled());
        return states;
    };
    const std::size_t inner = cell->cells().size();
    ASSERT_GT(inner, 0u);
    EXPECT_TRUE(cell->segmentedControl()->isEnabled());
    // Each inner cell as its own parameter says (a slider waiting for its master is off).
    const std::vector<bool> on = innerStates();
    EXPECT_GT(std::count(on.begin(), on.end(), true), 0);
    uitest::saveGrab(*cell, "adjust_details_on");

    // The header's check box switches the group off: the tabs take no click, no inner cell reacts.
    QTest::mouseClick(header(details)->stateButton(), Qt::LeftButton);
    ASSERT_FALSE(details->enabled());
    EXPECT_FALSE(cell->isCellEnabled());
    EXPECT_FALSE(cell->segmentedControl()->isEnabled());
    EXPECT_EQ(innerStates(), std::vector<bool>(inner, false));
    QTest::mouseClick(cell->segmentedControl(), Qt::LeftButton, {},
                      cell->segmentedControl()->segmentRect(1).center().toPoint());
    EXPECT_EQ(container->selectedTabIndex(), 0);
    uitest::saveGrab(*cell, "adjust_details_switched_off");

    QTest::mouseClick(header(details)->stateButton(), Qt::LeftButton);
    ASSERT_TRUE(details->enabled());
    EXPECT_TRUE(cell->segmentedControl()->isEnabled());
    EXPECT_EQ(innerStates(), on);
}

TEST_F(AdjustControllerTest, SingleViewModeOpensTheSecondGroupOnly) {
    QVLayerCoordinator::activateLayer(controller->addLayerAboveLayer(controller->layers().front()));
    drain();
    defaults().setBool(true, QVAdjustController::kSingleViewModeKey);
    panel->reloadOutlineView();
    const auto& groups = panel->groups();
    ASSERT_GE(groups.size(), 3u);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(outline()->isItemExpanded(groups[i]), i == 1) << groups[i]->name();
        EXPECT_EQ(groups[i]->expanded(), i == 1) << groups[i]->name();
        EXPECT_EQ(header(groups[i])->expanded(), i == 1) << groups[i]->name();
    }
    grabTop("adjust_single_view");
    // A single group: that one opens.
    auto only = showRows([] { return std::vector<QVParameter::Ref>{slider("A")}; });
    EXPECT_TRUE(outline()->isItemExpanded(only));

    // Off: the groups' own flags, as stored.
    defaults().setBool(false, QVAdjustController::kSingleViewModeKey);
    QVLayerCoordinator::activateLayer(controller->layers().back());
    drain();
    groups[3]->setExpanded(true);
    panel->reloadOutlineView();
    for (std::size_t i = 0; i < panel->groups().size(); ++i)
        EXPECT_EQ(outline()->isItemExpanded(panel->groups()[i]), panel->groups()[i]->expanded());
    EXPECT_TRUE(outline()->isItemExpanded(groups[3]));

    // Option-click on a header: it opens or closes and the mode toggles; turning it on closes
    // every other group.
    for (const auto& g : panel->groups()) panel->setItemExpanded(g, true);
    auto* glow = header(shownGroup("Glow"));
    clickTitle(glow, Qt::AltModifier);
    EXPECT_TRUE(panel->singleViewMode());
    EXPECT_FALSE(outline()->isItemExpanded(shownGroup("Glow")));  // the click closed it
    for (const auto& g : panel->groups()) EXPECT_FALSE(outline()->isItemExpanded(g)) << g->name();
    mainQueue().advance(QVAdjustController::kExpansionSeconds);
    clickTitle(header(shownGroup("Glow")), Qt::AltModifier);
    EXPECT_FALSE(panel->singleViewMode());
    EXPECT_TRUE(outline()->isItemExpanded(shownGroup("Glow")));
}

TEST_F(AdjustControllerTest, ASecondClickWithinTheExpansionWaits) {
    auto tone = shownGroup("Tone");
    ASSERT_TRUE(tone && outline()->isItemExpanded(tone));
    auto* h = header(tone);
    clickTitle(h);
    EXPECT_FALSE(outline()->isItemExpanded(tone));
    EXPECT_TRUE(QVAdjustController::isExpansionAnimating());
    h = header(tone);
    clickTitle(h);  // within 0.25 s: the arrow turns, the outline waits
    EXPECT_FALSE(outline()->isItemExpanded(tone));
    mainQueue().advance(QVAdjustController::kExpansionSeconds);
    EXPECT_TRUE(outline()->isItemExpanded(tone));
    EXPECT_TRUE(tone->expanded());
    mainQueue().advance(QVAdjustController::kExpansionSeconds);
    EXPECT_FALSE(QVAdjustController::isExpansionAnimating());
}

// A header click slides its group's rows shut, then open, at an even pace over a quarter of a
// second on the panel's clock: the group below follows the edge of the part still shown. The
// steps come sixty times a second and each advance below ends just after one of them.
TEST_F(AdjustControllerTest, AHeaderClickSlidesItsGroupShutAndOpenOverAQuarterSecond) {
    auto tone = shownGroup("Tone");
    ASSERT_TRUE(tone && outline()->isItemExpanded(tone));
    const auto& groups = panel->groups();
    const auto next = groups[static_cast<std::size_t>(std::find(groups.begin(), groups.end(), tone) - groups.begin()) + 1];
    const auto firstSlider = tone->showingParameters().front();
    const int toneBottom = outline()->rectOfRow(rowOf(tone)).bottom() + 1;
    const int openY = outline()->rectOfRow(rowOf(next)).y();
    const int block = openY - toneBottom;  // the rows of the group's parameters
    ASSERT_GT(block, 100);
    auto nextY = [&] { return outline()->rectOfRow(rowOf(next)).y(); };

    clickTitle(header(tone));
    EXPECT_FALSE(outline()->isItemExpanded(tone));  // the state changes at once
    EXPECT_TRUE(outline()->isAnimating());
    EXPECT_EQ(nextY(), openY);
    mainQueue().advance(0.105);  // the step at 0.1 s: 0.1 / 0.25 of the way shut
    EXPECT_EQ(nextY(), toneBottom + static_cast<int>(std::lround(block * 0.6)));
    EXPECT_GE(rowOf(firstSlider), 0);  // still there while sliding
    uitest::saveGrab(*panel->view(), "adjust_group_sliding_shut");
    mainQueue().advance(0.1);
    EXPECT_EQ(nextY(), toneBottom + static_cast<int>(std::lround(block * 0.2)));
    mainQueue().advance(0.1);
    EXPECT_FALSE(outline()->isAnimating());
    EXPECT_EQ(rowOf(firstSlider), -1);  // gone once shut
    EXPECT_EQ(nextY(), toneBottom);

    mainQueue().advance(QVAdjustController::kExpansionSeconds);  // past the guard
    clickTitle(header(tone));
    EXPECT_TRUE(outline()->isItemExpanded(tone));
    EXPECT_GE(rowOf(firstSlider), 0);
    EXPECT_EQ(nextY(), toneBottom);  // the rows come in shut
    mainQueue().advance(0.105);
    EXPECT_EQ(nextY(), toneBottom + static_cast<int>(std::lround(block * 0.4)));
    // The row across the opened part's edge is cut there; the rows past it do not show.
    const int edge = toneBottom + static_cast<int>(std::lround(block * 0.4));
    QWidget* cut = nullptr;
    int hiddenRows = 0;
    for (const auto& p : tone->showingParameters()) {
        const QRect r = outline()->rectOfRow(rowOf(p));
        QWidget* view = outline()->viewAtRow(rowOf(p));
        ASSERT_TRUE(view);
        if (r.top() < edge && r.bottom() + 1 > edge) {
            cut = view;
            EXPECT_EQ(view->mask().boundingRect().height(), edge - r.top());
        }
        if (r.top() >= edge) {
            EXPECT_FALSE(view->isVisible());
            ++hiddenRows;
        }
    }
    ASSERT_TRUE(cut);
    EXPECT_GT(hiddenRows, 0);
    uitest::saveGrab(*panel->view(), "adjust_group_sliding_open");
    mainQueue().advance(0.2);
    EXPECT_FALSE(outline()->isAnimating());
    EXPECT_EQ(nextY(), openY);
    EXPECT_TRUE(cut->mask().isEmpty());
    EXPECT_TRUE(cut->isVisible());
}

// Moving the mouse over a group's rows shows that group's reset button, fading in over a quarter
// of a second; moving within the group does not start the fade again; another group takes it.
TEST_F(AdjustControllerTest, TheResetButtonShowsWhereTheMouseMovesAndFadesIn) {
    auto tone = shownGroup("Tone");
    auto structure = shownGroup("Structure");
    auto* toneHeader = header(tone);
    auto* structureHeader = header(structure);
    outline()->verticalScrollBar()->setValue(0);
    // The move goes to the widget under the point, as the window system would send it (not
    // through the shared screen's pointer, which other windows on it may be under).
    auto moveTo = [&](const std::shared_ptr<QVObservable>& item) {
        outline()->scrollRowToVisible(rowOf(item));
        const QPoint p = outline()->rectOfRow(rowOf(item)).center();
        QWidget* content = outline()->contentView();
        QWidget* target = content->childAt(p);
        if (!target) target = content;
        const QPoint local = target->mapFrom(content, p);
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    };
    ASSERT_TRUE(toneHeader->isResetButtonHidden());
    moveTo(tone->showingParameters()[1]);  // over one of the group's sliders
    EXPECT_FALSE(toneHeader->isResetButtonHidden());
    EXPECT_TRUE(structureHeader->isResetButtonHidden());
    EXPECT_DOUBLE_EQ(toneHeader->resetButtonOpacity(), 0.0);
    mainQueue().advance(0.105);
    EXPECT_NEAR(toneHeader->resetButtonOpacity(), 0.4, 1e-6);
    moveTo(tone->showingParameters()[2]);
    EXPECT_NEAR(toneHeader->resetButtonOpacity(), 0.4, 1e-6);  // the same fade goes on
    mainQueue().advance(0.2);
    EXPECT_DOUBLE_EQ(toneHeader->resetButtonOpacity(), 1.0);
    uitest::saveGrab(*panel->view(), "adjust_reset_on_hover");
    moveTo(structure);  // over the other group's header
    EXPECT_TRUE(toneHeader->isResetButtonHidden());
    EXPECT_FALSE(structureHeader->isResetButtonHidden());
    EXPECT_DOUBLE_EQ(structureHeader->resetButtonOpacity(), 0.0);
    mainQueue().advance(0.3);
    EXPECT_DOUBLE_EQ(structureHeader->resetButtonOpacity(), 1.0);
}

TEST_F(AdjustControllerTest, APanelClosedWithinItsExpansionLeavesNoGuardUp) {
    clickTitle(header(shownGroup("Tone")));
    ASSERT_TRUE(QVAdjustController::isExpansionAnimating());
    panel.reset();  // the clock never reaches the end of the expansion
    EXPECT_FALSE(QVAdjustController::isExpansionAnimating());
    // The next panel's first click acts at once.
    panel = std::make_unique<QVAdjustController>(&mainQueue(), &defaults());
    panel->view()->resize(QVAdjustController::kPanelWidth, 700);
    panel->view()->show();
    drain();
    auto tone = shownGroup("Tone");
    const bool expanded = outline()->isItemExpanded(tone);
    clickTitle(header(tone));
    EXPECT_NE(outline()->isItemExpanded(tone), expanded);
}

TEST_F(AdjustControllerTest, ACellDroppedByItsGroupFollowsNothingMore) {
    auto tone = shownGroup("Tone");
    auto parameter = tone->showingParameters()[1];
    QPointer<QVSliderCellView> cell = qobject_cast<QVSliderCellView*>(outline()->scrollRowToVisible(rowOf(parameter)));
    ASSERT_TRUE(cell);
    clickTitle(header(tone));  // the rows go once they have slid shut; the cell waits for its deferred deletion
    mainQueue().advance(QVAdjustController::kExpansionSeconds + 0.05);
    ASSERT_FALSE(outline()->isItemExpanded(tone));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->isCellEnabled());
    panel->setAllGroupsEnabled(false);
    EXPECT_TRUE(cell->isCellEnabled());
    parameter->setEnabled(false);
    EXPECT_TRUE(cell->isCellEnabled());
    parameter->setEnabled(true);
    panel->setAllGroupsEnabled(true);
}

TEST_F(AdjustControllerTest, TheHeaderCheckBoxAndResetButton) {
    auto upper = controller->addLayerAboveLayer(controller->layers().front());
    QVLayerCoordinator::activateLayer(upper);
    drain();
    auto preset = QVPreset::withName("Look");
    auto glow = shownGroup("Glow");
    auto* h = header(glow);
    ASSERT_TRUE(h && h->checked());
    // Unticking always drops the preset, even without changes in the group.
    QVLayerCoordinator::activatePreset(preset);
    QTest::mouseClick(h->stateButton(), Qt::LeftButton);
    EXPECT_FALSE(glow->enabled());
    EXPECT_FALSE(h->checked());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    EXPECT_TRUE(undo().undo());
    EXPECT_TRUE(glow->enabled());
    EXPECT_TRUE(h->checked());

    // The reset button (shown while the mouse is over the group) resets the group's changes with
    // undo, and drops the preset.
    auto amount = glow->parameters()[1];
    QVLayerCoordinator::activatePreset(preset);
    amount->setUndoableValue(40);
    undo().removeAllActions();
    panel->showResetButtonOnGroupWithMouseLocation(outline()->rectOfRow(rowOf(glow)).center());
    ASSERT_FALSE(h->isResetButtonHidden());
    QTest::mouseClick(h->resetButton(), Qt::LeftButton);
    EXPECT_EQ(amount->value(), amount->defaultValue());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);
    EXPECT_TRUE(undo().undo());  // the preset comes back first, then the values
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
    EXPECT_TRUE(undo().undo());
    EXPECT_EQ(amount->value(), 40);

    // The layer group's reset sets the blend mode back to Normal even with nothing modified, and
    // keeps the preset when no presettable parameter was reset.
    upper->setBlendMode(3, false);
    QVLayerCoordinator::activatePreset(preset);
    auto* layerHeader = header(shownGroup("Layer"));
    ASSERT_TRUE(layerHeader);
    panel->showResetButtonOnGroupWithMouseLocation(outline()->rectOfRow(rowOf(shownGroup("Layer"))).center());
    QTest::mouseClick(layerHeader->resetButton(), Qt::LeftButton);
    EXPECT_EQ(upper->blendMode(), 0);
    EXPECT_EQ(QVLayerCoordinator::activePreset(), preset);
}

TEST_F(AdjustControllerTest, ResetReturnsTheWholeLayerToItsDefaults) {
    auto upper = controller->addLayerAboveLayer(controller->layers().front());
    QVLayerCoordinator::activateLayer(upper);
    drain();
    auto tone = shownGroup("Tone");
    auto glow = shownGroup("Glow");
    tone->parameters()[1]->setUndoableValue(30);
    glow->parameters()[1]->setUndoableValue(20);
    upper->setBlendMode(4, true);
    undo().removeAllActions();
    panel->reset();
    EXPECT_EQ(tone->parameters()[1]->value(), tone->parameters()[1]->defaultValue());
    EXPECT_EQ(glow->parameters()[1]->value(), glow->parameters()[1]->defaultValue());
    EXPECT_EQ(upper->blendMode(), 0);
    while (undo().canUndo()) undo().undo();
    EXPECT_EQ(tone->parameters()[1]->value(), 30);
    EXPECT_EQ(upper->blendMode(), 4);
}

TEST_F(AdjustControllerTest, AddToPresets) {
    uitest::ScriptedDialogs dialogs;
    struct Asked {
        std::string title, text, ok;
    };
    std::vector<Asked> asked;
    std::vector<std::pair<bool, std::string>> answers;
    QVPanelsEnvironment environment;
    environment.presetManager = [this] { return &presetManager(); };
    environment.runPresetNamePanel = [&](QWidget*, const std::string& title, const std::string& text,
                                         const std::string& ok, QVPanelsEnvironment::NamePanelDone done) {
        asked.push_back({title, text, ok});
        ASSERT_FALSE(answers.empty());
        auto answer = answers.front();
        answers.erase(answers.begin());
        done(answer.first, answer.second);
    };
    panel->setEnvironment(environment);
    QVLayerCoordinator::activateLayer(controller->addLayerAboveLayer(controller->layers().front()));
    drain();

    // Nothing changed: the alert, and no name panel.
    dialogs.alertAnswers = {0};
    panel->addToPresets();
    EXPECT_EQ(dialogs.alertTexts(), QStringList({"No parameters are changed | "}));
    EXPECT_TRUE(asked.empty());

    shownGroup("Tone")->parameters()[1]->setUndoableValue(25);
    // Cancelled: nothing made.
    answers = {{true, ""}};
    panel->addToPresets();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Enter new preset name:");
    EXPECT_EQ(asked[0].text, "Untitled");
    EXPECT_EQ(asked[0].ok, "Create New Preset");
    EXPECT_FALSE(presetManager().presetWithName("Mine", "") != nullptr);
    EXPECT_TRUE(presetManager().canAddPresetWithName("Mine"));

    // Named: made in the library and active on the layer.
    answers = {{false, "Mine"}};
    panel->addToPresets();
    auto active = QVLayerCoordinator::activePreset();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name(), "Mine");
    EXPECT_FALSE(presetManager().canAddPresetWithName("Mine"));

    // A name the library refuses: its error in an alert, the active preset kept.
    dialogs.alertAnswers = {0};
    answers = {{false, "a/b"}};
    panel->addToPresets();
    ASSERT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_TRUE(dialogs.alerts[1].alert.messageText.startsWith("Unable to create preset"));
    EXPECT_EQ(QVLayerCoordinator::activePreset(), active);
}

TEST_F(AdjustControllerTest, ThePanelSwitchTurnsEveryCellOff) {
    auto tone = shownGroup("Tone");
    auto* cell = qobject_cast<QVSliderCellView*>(outline()->scrollRowToVisible(rowOf(tone->showingParameters()[1])));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->isCellEnabled());
    QSignalSpy spy(cell, &QVCellView::cellEnabledChanged);
    panel->setAllGroupsEnabled(false);
    EXPECT_FALSE(cell->isCellEnabled());
    EXPECT_FALSE(cell->slider()->enabled());
    EXPECT_FALSE(header(tone)->headerEnabled());
    EXPECT_FALSE(outline()->scrollingEnabled());
    // A switched-off header: its arrow at half opacity, clicks and setChecked ignored.
    auto* h = header(tone);
    EXPECT_EQ(h->disclosureView()->arrowOpacity(), 0.5);
    const bool expanded = h->expanded(), checked = h->checked();
    QTest::mouseClick(h, Qt::LeftButton, {}, h->titleField()->geometry().center());
    EXPECT_EQ(h->expanded(), expanded);
    h->setChecked(!checked);
    EXPECT_EQ(h->checked(), checked);
    grabTop("adjust_switched_off");
    panel->setAllGroupsEnabled(true);
    EXPECT_TRUE(cell->isCellEnabled());
    EXPECT_EQ(spy.count(), 2);
    // A switched-off parameter stays off when the panel switch returns.
    tone->parameters()[1]->setEnabled(false);
    EXPECT_FALSE(cell->isCellEnabled());
    panel->setAllGroupsEnabled(false);
    panel->setAllGroupsEnabled(true);
    EXPECT_FALSE(cell->isCellEnabled());
}

TEST_F(AdjustControllerTest, TheResetButtonFollowsTheMouseOverItsGroup) {
    auto tone = shownGroup("Tone");
    auto structure = shownGroup("Structure");
    const QRect sliderRow = outline()->rectOfRow(rowOf(tone->showingParameters()[2]));
    panel->showResetButtonOnGroupWithMouseLocation(sliderRow.center());
    EXPECT_FALSE(header(tone)->isResetButtonHidden());
    EXPECT_TRUE(header(structure)->isResetButtonHidden());
    panel->showResetButtonOnGroupWithMouseLocation(outline()->rectOfRow(rowOf(structure)).center());
    EXPECT_TRUE(header(tone)->isResetButtonHidden());
    EXPECT_FALSE(header(structure)->isResetButtonHidden());
    panel->hideResetButtonInAllGroups();
    EXPECT_TRUE(header(structure)->isResetButtonHidden());
    // A disabled header never shows it.
    panel->setAllGroupsEnabled(false);
    panel->showResetButtonOnGroupWithMouseLocation(outline()->rectOfRow(rowOf(structure)).center());
    EXPECT_TRUE(header(structure)->isResetButtonHidden());
}

TEST_F(AdjustControllerTest, TheHeaderTitleTellsTheGroupsState) {
    auto glow = shownGroup("Glow");
    auto* h = header(glow);
    EXPECT_EQ(h->title(), "Glow");
    EXPECT_EQ(h->titleColor(), QColor(194, 194, 194));
    glow->parameters()[1]->setValue(30);
    EXPECT_EQ(h->titleColor(), QColor(252, 114, 3));  // changed: orange at once
    // Under the mouse: the lighter orange while changed, white while not.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(h->mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(h, &enter);
    EXPECT_EQ(h->titleColor(), QColor(255, 132, 41));
    glow->parameters()[1]->setValue(0);
    EXPECT_EQ(h->titleColor(), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(h, &leave);
    EXPECT_EQ(h->titleColor(), QColor(194, 194, 194));
    glow->parameters()[1]->setValue(30);
    glow->setEnabled(false);
    EXPECT_EQ(h->titleColor(), QColor(90, 90, 90));  // switched off: grey, though changed
    QApplication::sendEvent(h, &enter);
    EXPECT_EQ(h->titleColor(), QColor(Qt::white));  // and white under the mouse
    QApplication::sendEvent(h, &leave);
    // Clicks outside the title and the arrow do nothing.
    const bool expanded = h->expanded();
    QTest::mouseClick(h, Qt::LeftButton, {}, QPoint(h->titleField()->geometry().right() + 3, 5));
    EXPECT_EQ(h->expanded(), expanded);
    QTest::mouseClick(h, Qt::LeftButton, {}, h->arrowHitArea().topLeft() + QPoint(1, 1));
    EXPECT_NE(h->expanded(), expanded);
}

TEST_F(AdjustControllerTest, TheCustomCellsSitInTheirRows) {
    auto upper = controller->addLayerAboveLayer(controller->layers().front());
    QVLayerCoordinator::activateLayer(upper);
    drain();
    panel->view()->resize(QVAdjustController::kPanelWidth, 900);
    const struct {
        const char* cellClass;
        const char* group;
        int height;
    } cases[] = {{"QVToneCurveCell", "Tone Curve", 238}, {"QVSplitToningPresetsCell", "Color Toning", 30},
                 {"QVVignetteControlCell", "Vignette", 40}, {"QVLayerPropertiesCellView", "Layer", 92}};
    int shot = 0;
    for (const auto& c : cases) {
        auto g = shownGroup(c.group);
        ASSERT_TRUE(g) << c.group;
        std::shared_ptr<QVCustomCellParameter> custom;
        for (const auto& p : g->showingParameters())
            if (auto cp = std::dynamic_pointer_cast<QVCustomCellParameter>(p); cp && cp->cellClass() == c.cellClass) custom = cp;
        ASSERT_TRUE(custom) << c.cellClass;
        const int row = rowOf(custom);
        ASSERT_GE(row, 0) << c.cellClass;
        QWidget* view = outline()->scrollRowToVisible(row);
        ASSERT_TRUE(view) << c.cellClass;
        EXPECT_EQ(QString(view->metaObject()->className()), c.cellClass);
        EXPECT_EQ(heightOf(custom), c.height) << c.cellClass;  // the class's own height, nothing added
        EXPECT_EQ(QVCellConfigurator::cellHeightOfClass(c.cellClass), c.height);
        outline()->ensureWidgetVisible(view, 0, 60);
        uitest::saveGrab(*panel->view(), QString("adjust_upper_%1_%2").arg(++shot).arg(c.group).replace(' ', '_'));
    }
}

// In the panel as it shows a layer, with nothing forced on: a click on a colour toning swatch
// tones the layer with that swatch's values and leaves the header and the stack counting a change
// (the row of swatches itself is no change).
TEST_F(AdjustControllerTest, AColourToningSwatchClickedInThePanelTonesTheLayer) {
    auto g = shownGroup("Color Toning");
    ASSERT_TRUE(g);
    const QVEffect::Ref effect = g->effects().front();
    EXPECT_FALSE(effect->hasChangedValues());
    std::shared_ptr<QVCustomCellParameter> swatches;
    for (const auto& p : g->showingParameters())
        if (auto cp = std::dynamic_pointer_cast<QVCustomCellParameter>(p); cp && cp->cellClass() == "QVSplitToningPresetsCell")
            swatches = cp;
    ASSERT_TRUE(swatches);
    panel->view()->resize(QVAdjustController::kPanelWidth, 900);
    auto* cell = qobject_cast<QVSplitToningPresetsCell*>(outline()->scrollRowToVisible(rowOf(swatches)));
    ASSERT_TRUE(cell);
    outline()->ensureWidgetVisible(cell, 0, 60);
    drain();
    ASSERT_EQ(cell->buttons().size(), 8u);
    for (const auto& b : cell->buttons()) EXPECT_TRUE(b->buttonEnabled());
    uitest::saveGrab(*panel->view(), "adjust_color_toning_swatches");

    undo().removeAllActions();
    QVButton* third = cell->buttons()[2];
    QTest::mouseClick(third, Qt::LeftButton, {}, third->rect().center());
    drain();
    // The third swatch of the row: highlights 21 / 55 / 64, balance 0, shadows 220 / 56, amount 30.
    const std::pair<const char*, float> expected[] = {{"HighlightsHue", 21},   {"HighlightsSaturation", 55},
                                                      {"HighlightsProt", 64},  {"Balance", 0},
                                                      {"ShadowsHue", 220},     {"ShadowsSaturation", 56},
                                                      {"Amount", 30}};
    for (const auto& [key, value] : expected) EXPECT_EQ(effect->parameterForKey(key)->value(), value) << key;
    EXPECT_TRUE(third->pushed());
    EXPECT_TRUE(effect->hasChangedValues());
    EXPECT_TRUE(undo().canUndo());
    uitest::saveGrab(*panel->view(), "adjust_color_toning_swatch_clicked");
    // Undone, the effect is at rest again and counts no change.
    undo().undo();
    drain();
    EXPECT_EQ(effect->parameterForKey("Amount")->value(), 100.0f);
    EXPECT_FALSE(effect->hasChangedValues());
    for (const auto& b : cell->buttons()) EXPECT_TRUE(b->buttonEnabled());
    // The group switched off turns the swatches off; switched on again, they come back.
    auto* h = header(g);
    ASSERT_TRUE(h);
    for (const bool on : {false, true}) {
        QTest::mouseClick(h->stateButton(), Qt::LeftButton);
        drain();
        EXPECT_EQ(g->enabled(), on);
        for (const auto& b : cell->buttons()) EXPECT_EQ(b->buttonEnabled(), on);
    }
}

TEST(CellConfigurator, RegistryOfCellClasses) {
    EXPECT_FALSE(QVCellConfigurator::isCellClassRegistered("QVNoSuchCell"));
    EXPECT_EQ(QVCellConfigurator::makeCellOfClass("QVNoSuchCell"), nullptr);
    EXPECT_EQ(QVCellConfigurator::cellHeightOfClass("QVNoSuchCell"), 0);
    int made = 0;
    QVCellConfigurator::registerCellClass("QVTestCell", [&] {
        ++made;
        auto* cell = new QVCellView;
        cell->resize(50, 33);
        return cell;
    });
    EXPECT_EQ(QVCellConfigurator::cellHeightOfClass("QVTestCell"), 33);
    EXPECT_EQ(QVCellConfigurator::cellHeightOfClass("QVTestCell"), 33);
    EXPECT_EQ(made, 1);  // measured once
    QVCellConfigurator configurator;
    auto parameter = QVCustomCellParameter::parameterWithCellClass("QVTestCell", {});
    parameter->setEnabled(true);
    std::unique_ptr<QVCellView> cell(configurator.makeCellForItem(parameter, nullptr));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->item(), parameter);
    EXPECT_TRUE(cell->isEnabled2Bound());
    EXPECT_FALSE(cell->isCellEnabled());  // the switch has no content yet
    configurator.setCellsEnabled(true);
    EXPECT_TRUE(cell->isCellEnabled());
    parameter->setEnabled(false);
    EXPECT_FALSE(cell->isCellEnabled());
    configurator.cleanCellBindings(cell.get());
    EXPECT_EQ(cell->item(), nullptr);
    parameter->setEnabled(true);  // cleaned: no longer followed
    EXPECT_FALSE(cell->cellEnabledInput());
}

TEST_F(AdjustControllerTest, TheToneMappingOfARawDocumentIsTitledRaw) {
    auto toneMapping = shownGroup("Tone Mapping");
    ASSERT_TRUE(toneMapping);
    EXPECT_EQ(header(toneMapping)->title(), "Tone Mapping");
    auto raw = rampImage(48, 32);
    raw->setHdrFrames({}, true);
    install(raw);
    panel->reloadOutlineView();
    EXPECT_EQ(header(shownGroup("Tone Mapping"))->title(), "RAW Tone Mapping");
    EXPECT_EQ(header(shownGroup("Tone"))->title(), "Tone");
}

}  // namespace
