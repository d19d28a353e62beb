// The side panel linked to its children: the real adjustment panel, histogram and layers panel
// take its switches and buttons, and the layers panel's height restacks the areas.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "BrowserTestUtil.h"
#include "ui/bars/QVHistogramViewController.h"
#include "ui/browser/QVPresetCreationPanel.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/browser/QVSidePanelLinks.h"
#include "ui/controls/QVButton.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/panels/QVLayersViewController.h"

using namespace browsertest;

namespace {

// Fixture for joining a side panel to its child panels. The tests drive the panel's own setters
// and buttons, then read the state back from both the panel and the child, so a link that works in
// one direction only is noticed.
class SidePanelLinksTest : public SmallDocumentFixture {
protected:
    // A value of the active layer that a preset keeps, moved off its default.
    QVParameter::Ref changeAParameter() {
        // Groups are walked in order and the search stops at the first parameter that qualifies,
        // so exactly one value of the layer changes. With no match the layer is left as it was and
        // the null result stops the calling test at its assertion.
        for (const auto& group : layer->groups()) {
            if (!group->enabled()) continue;
            for (const auto& p : group->parameters()) {
                const QVParameter::Ref form = group->presetParameterWithParameter(p);
                // A parameter whose preset form is another object is passed over, since the test
                // later looks the value up in the preset by this parameter's own identifier. The
                // maximum must lie above the default, or the step below would not move the value.
                if (form != p || !p->canBeAddedToPreset() || p->maxValue() <= p->defaultValue()) continue;
                // Halfway between default and maximum: a default of 50 with a maximum of 100 gives
                // 75, which is in range and differs from the default.
                p->setValue(p->defaultValue() + (p->maxValue() - p->defaultValue()) / 2);
                return p;
            }
        }
        return nullptr;
    }
};

TEST_F(SidePanelLinksTest, TheAdjustmentPanelAndTheHistogramTakeThePanelsSwitches) {
    uitest::ScriptedDialogs dialogs;
    QVPresetManager* presets = library.get();
    // Held by pointer so that the test can destroy this panel near its end while the side panel
    // lives on.
    auto adjustments = std::make_unique<QVAdjustController>(main.get(), defaults.get());
    QVPanelsEnvironment environment;
    environment.presetManager = [presets] { return presets; };
    adjustments->setEnvironment(environment);
    QVHistogramViewController histogram(nullptr, main.get());
    QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
    QWidget* host = uitest::darkHost(QVAdjustController::kPanelWidth, 900);
    panel.view()->setParent(host);
    panel.view()->setGeometry(0, 0, QVAdjustController::kPanelWidth, 900);
    host->show();

    // Unlinked, the switches reach nothing.
    panel.setSingleViewMode(true);
    panel.setColorTemperatureHidden(true);
    EXPECT_FALSE(adjustments->singleViewMode());
    EXPECT_FALSE(adjustments->isGroupHidden("Color Temperature"));
    // The panel was told true just above and still reads false: without a link it has no child to
    // ask and does not report the value it was given.
    EXPECT_FALSE(panel.singleViewMode());

    // Both links are made before the layer controller is set, and the histogram is then expected
    // to have received that controller through the panel.
    QVLinkAdjustmentPanel(panel, *adjustments, library.get());
    QVLinkHistogram(panel, histogram);
    panel.setLayerController(controller);
    EXPECT_EQ(histogram.layerController(), controller);
    EXPECT_EQ(adjustments->view()->parentWidget(), panel.adjustsView());
    EXPECT_EQ(histogram.view()->parentWidget(), panel.histogramView());
    // The required height can be fractional while widget heights are whole, so it is rounded to
    // nearest: 99.6 would give 100.
    EXPECT_EQ(panel.histogramView()->height(), int(std::lround(histogram.requiredHeight())));
    EXPECT_GT(panel.histogramView()->height(), 0);
    // The layers area may have what is left of the 900 pixels once the styles, the histogram and
    // the smallest adjustment panel are taken off. With 200, 100 and 250 for those, 350 would
    // remain.
    EXPECT_EQ(panel.availableHeightForLayersView(),
              900 - panel.stylesHeight() - panel.histogramView()->height() - adjustments->minimumContentSize().height());

    // Each entry pairs one setter with two readers, so the same loop checks every switch at the
    // panel and at the child.
    struct Switch {
        const char* what;
        std::function<void(bool)> set;
        std::function<bool()> panelReads, childReads;
    } switches[] = {
        {"single-view mode", [&](bool v) { panel.setSingleViewMode(v); }, [&] { return panel.singleViewMode(); },
         [&] { return adjustments->singleViewMode(); }},
        {"colour temperature hidden", [&](bool v) { panel.setColorTemperatureHidden(v); },
         [&] { return panel.isColorTemperatureHidden(); }, [&] { return adjustments->isGroupHidden("Color Temperature"); }},
        {"histogram enabled", [&](bool v) { panel.setHistogramControlsEnabled(v); },
         [&] { return panel.histogramControlsEnabled(); }, [&] { return histogram.histogramEnabled(); }},
    };
    // The sequence covers a change in both directions and ends on true, which is why two of the
    // switches are turned off again after the loop.
    for (const Switch& s : switches)
        for (bool v : {true, false, true}) {
            s.set(v);
            EXPECT_EQ(s.childReads(), v) << s.what;
            EXPECT_EQ(s.panelReads(), v) << s.what;
        }
    panel.setSingleViewMode(false);
    panel.setColorTemperatureHidden(false);
    drain();

    // The create-preset button makes a user preset of the layer's changes through the name sheet.
    const QVParameter::Ref changed = changeAParameter();
    ASSERT_TRUE(changed);
    const float value = changed->value();
    QTest::mouseClick(panel.createPresetButton(), Qt::LeftButton);
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    auto* sheet = static_cast<QVPresetCreationPanel*>(dialogs.sheets[0]);
    // Selecting the whole field first makes the typed name replace any text already there;
    // otherwise the preset and its file would carry both.
    sheet->textField()->selectAll();
    QTest::keyClicks(sheet->textField(), "Afternoon");
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    const auto mine = library->presetsForGroupIndex(library->customPresetsGroupIndex());
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]->name(), "Afternoon");
    EXPECT_TRUE(fs::is_regular_file(userPresets() / "Afternoon.vxk2"));
    EXPECT_EQ(QVLayerCoordinator::activePreset(), mine[0]);
    bool stored = false;
    // A preset without parameters yields an empty map, so the loop finds nothing and the check on
    // stored fails instead of reading a missing value.
    const QVPresetParameterMap kept = mine[0]->parameters().value_or(QVPresetParameterMap{});
    // The outer key is the group and the inner key the parameter's identifier. All groups are
    // searched, and the kept value must equal the layer's exactly.
    for (const auto& [group, values] : kept)
        if (auto it = values.find(changed->identifier()); it != values.end()) stored = it->second->value() == value;
    EXPECT_TRUE(stored);
    uitest::saveGrab(*panel.view(), "side-panel-linked");

    // The reset button resets the whole layer.
    QTest::mouseClick(panel.resetPresetButton(), Qt::LeftButton);
    drain();
    EXPECT_FLOAT_EQ(changed->value(), changed->defaultValue());
    EXPECT_EQ(QVLayerCoordinator::activePreset(), nullptr);

    // Once the adjustment panel is gone its switches reach nothing.
    adjustments.reset();
    // The links were made to a panel that no longer exists. The setter must notice that, and the
    // getter falls back to false as it did before linking.
    panel.setSingleViewMode(true);
    EXPECT_FALSE(panel.singleViewMode());
    // No expectation follows: the click only has to return without touching the destroyed panel.
    QTest::mouseClick(panel.resetPresetButton(), Qt::LeftButton);
    delete host;
}

TEST_F(SidePanelLinksTest, TheLayersPanelTakesItsSwitchesAndGrowsWithTheStack) {
    QVLayersViewController layers(main.get());
    QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
    QWidget* host = uitest::darkHost(QVLayersViewController::kPanelWidth, 900);
    panel.view()->setParent(host);
    panel.view()->setGeometry(0, 0, QVLayersViewController::kPanelWidth, 900);
    host->show();
    QVLinkLayersPanel(panel, layers);
    panel.setLayerController(controller);
    drain();
    EXPECT_EQ(layers.layerController(), controller);
    EXPECT_EQ(panel.layerController(), controller);
    EXPECT_EQ(layers.view()->parentWidget(), panel.layersView());

    panel.setLayerControlsEnabled(true);
    EXPECT_TRUE(layers.controlsEnabled());
    EXPECT_TRUE(panel.layerControlsEnabled());
    // The second argument turns animation off, so the final height can be compared straight away.
    panel.setLayerControlsExpanded(true, false);
    EXPECT_TRUE(layers.controlsExpanded());
    EXPECT_TRUE(panel.layerControlsExpanded());
    // Worked out anew at each call, because the available height may change between checks.
    // Rounding down keeps the area within its room: 300.7 gives 300.
    const auto fitting = [&] {
        return int(std::floor(layers.requiredHeightFittingToHeight(double(panel.availableHeightForLayersView()))));
    };
    EXPECT_EQ(panel.layersView()->height(), fitting());
    const int twoLayers = panel.layersView()->height();

    // A third layer: the layers panel asks for more room and the areas are stacked again.
    const int adjustments = panel.adjustsView()->height();
    ASSERT_TRUE(controller->addLayerAboveLayer(layer));
    drain();
    EXPECT_GT(panel.layersView()->height(), twoLayers);
    EXPECT_EQ(panel.layersView()->height(), fitting());
    // The adjustments pay for the growth pixel by pixel: if the layers area goes from 150 to 190,
    // they lose 40.
    EXPECT_EQ(panel.adjustsView()->height(), adjustments - (panel.layersView()->height() - twoLayers));
    uitest::saveGrab(*panel.view(), "side-panel-layers");

    panel.setLayerControlsExpanded(false, false);
    EXPECT_FALSE(layers.controlsExpanded());
    // Collapsed, the area takes the panel's plain required height, with no fitting to the
    // available room.
    EXPECT_EQ(panel.layersView()->height(), int(layers.requiredHeight()));
    delete host;
}

// The link is a set of functions, so a local struct can answer in place of a real layers panel and
// record what it is told.
TEST_F(SidePanelLinksTest, TheLayersPanelTakesItsSwitchesThroughItsLink) {
    QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
    panel.view()->resize(260, 760);
    struct Layers {
        bool enabled = false, expanded = false;
        // Every expansion call is kept with its animation flag, which shows what the panel passes
        // when the caller leaves that argument out.
        std::vector<std::pair<bool, bool>> expansions;
        int height = 120;
    } layers;
    QVPresetsAdjustController::LayersPanelLink link;
    link.setControlsEnabled = [&](bool v) { layers.enabled = v; };
    link.controlsEnabled = [&] { return layers.enabled; };
    link.setControlsExpanded = [&](bool v, bool animated) {
        layers.expanded = v;
        layers.expansions.emplace_back(v, animated);
    };
    link.controlsExpanded = [&] { return layers.expanded; };
    QVLayerController::Ref document;
    link.setLayerController = [&](QVLayerController::Ref c) { document = c; };
    link.layerController = [&] { return document; };
    EXPECT_FALSE(panel.layerControlsEnabled());
    panel.setLayersPanelLink(link);
    // The callback is given the available room and returns the height wanted, capped by it: 120
    // when 300 is available, 100 when only 100 is.
    panel.setLayersPanelView(new QWidget, [&](int available) { return std::min(layers.height, available); });

    panel.setLayerController(controller);
    EXPECT_EQ(document, controller);
    EXPECT_EQ(panel.layerController(), controller);
    panel.setLayerControlsEnabled(true);
    EXPECT_TRUE(layers.enabled);
    EXPECT_TRUE(panel.layerControlsEnabled());
    // Called with one argument, this must arrive as animated, hence the first recorded pair of
    // true and true.
    panel.setLayerControlsExpanded(true);
    panel.setLayerControlsExpanded(false, false);
    EXPECT_EQ(layers.expansions, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));
    EXPECT_FALSE(panel.layerControlsExpanded());

    // The layers panel grew: the areas are stacked again, the adjustments giving up the room.
    EXPECT_EQ(panel.layersView()->height(), 120);
    const int adjustments = panel.adjustsView()->height();
    // Changing the number alone moves nothing; the areas are restacked when the panel is told
    // below and asks the callback again.
    layers.height = 180;
    panel.layersPanelHeightDidChange(false);
    EXPECT_EQ(panel.layersView()->height(), 180);
    // The layers area grew from 120 to 180, so the adjustments lose exactly 60.
    EXPECT_EQ(panel.adjustsView()->height(), adjustments - 60);
}

}  // namespace
