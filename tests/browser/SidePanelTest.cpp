// The side panel's defaults and stacking, the browser show/hide flag, the group chooser's grid and
// the preset name panel.

#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QTest>
#include <limits>

#include "BrowserTestUtil.h"
#include "ui/browser/QVPresetCreationPanel.h"
#include "ui/browser/QVPresetGroupImages.h"
#include "ui/browser/QVPresetGroupSelectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/controls/QVButton.h"

using namespace browsertest;

namespace {

// Drives the side panel, its group chooser and the name panel as a user would, then reads back
// widget geometry, labels and the settings store. The panel takes its starting state from the
// settings when it is built, so the tests that need particular values write them first. Timing is
// stepped by hand through `main->advance`, which lets the animation flag be checked on both sides
// of its limit. Where clicks are sent, the panel's view is put into a shown host window. Deleting
// that host also deletes the child view, so the panel's widgets must not be touched afterwards.
class SidePanelTest : public BrowserFixture {};

TEST_F(SidePanelTest, DefaultsAtFirstLoadAndFromStoredSettings) {
    const std::int64_t n = std::int64_t(library->presetGroupsCount());
    struct Case {
        const char* what;
        // An empty optional leaves the key out of the store altogether, which is a different case
        // from storing false: a missing key has to come out as visible.
        std::optional<bool> styles, histogram;
        std::optional<std::int64_t> group;
        bool expectStyles, expectHistogram;
        // The two group columns separate what the panel shows from what it leaves in the settings.
        // The stored one is not compared for the two out-of-range cases.
        std::int64_t expectGroup, expectStoredGroup;
    } cases[] = {
        {"empty settings", {}, {}, {}, true, true, 1, 1},
        {"browser hidden", false, {}, {}, false, true, 1, 1},
        {"histogram hidden", {}, false, {}, true, false, 1, 1},
        {"a chosen group", {}, {}, 3, true, true, 3, 3},
        {"not found", {}, {}, std::numeric_limits<std::int64_t>::max(), true, true, 0, 0},
        {"beyond the library", {}, {}, n + 5, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case gets its own store, since building a panel writes keys that would otherwise
        // leak into the next case.
        auto settings = qv::UserDefaults::inMemory();
        if (c.styles) settings->setBool(*c.styles, kQVStylesVisibleKey);
        if (c.histogram) settings->setBool(*c.histogram, kQVHistogramVisibleKey);
        if (c.group) settings->setInteger(*c.group, kQVPresetGroupIndexKey);
        QVPresetsAdjustController panel(main.get(), settings.get(), library.get());
        EXPECT_EQ(panel.stylesVisible(), c.expectStyles) << c.what;
        EXPECT_EQ(panel.histogramVisible(), c.expectHistogram) << c.what;
        EXPECT_EQ(panel.presetGroupIndex(), c.expectGroup) << c.what;
        // Building the panel stores the browser's key even when the settings were empty, unlike
        // the histogram's key below.
        EXPECT_TRUE(settings->hasKey(kQVStylesVisibleKey)) << c.what;
        // This can fail just in the cases that left the histogram key out; where the case wrote
        // it, the condition is false from the start.
        EXPECT_FALSE(!c.histogram && settings->hasKey(kQVHistogramVisibleKey)) << c.what << ": never written";
        EXPECT_TRUE(panel.stylesEnabled());
        EXPECT_EQ(panel.presets().size(), library->presetsForGroupIndex(std::size_t(c.expectGroup)).size()) << c.what;
        // The maximum value and n + 5 skip this check. With no group set, the fallback -7 would
        // show through if the panel had not stored its default of 1.
        if (!c.group || *c.group < n) {
            EXPECT_EQ(settings->integerForKey(kQVPresetGroupIndexKey, -7), c.expectStoredGroup) << c.what;
        }
    }
}

// The heights add up to 760 in each row. With both areas visible, layers are offered 760 - 95 -
// 120 - 150 = 395 and take 200, the tools bar starts at 120 + 200 = 320, adjustments start at 350
// and get the remaining 760 - 95 - 350 = 315, and the browser starts at 665. Hiding the browser
// shrinks it to 37, and the 58 points freed go to the adjustments: 373.
TEST_F(SidePanelTest, AreasStackWithThePartsHeights) {
    // Panel 760 high; histogram 120; layers take up to 200; adjustments need 150; tools bar 30.
    struct Case {
        bool styles, histogram;
        int histogramH, layersY, layersH, toolsY, adjustsY, adjustsH, stylesY, stylesH;
    } cases[] = {
        //                        available for layers = 760 - sH - hH - 150
        {true, true, 120, 120, 200, 320, 350, 315, 665, 95},
        {false, true, 120, 120, 200, 320, 350, 373, 723, 37},
        {true, false, 0, 0, 200, 200, 230, 435, 665, 95},
        {false, false, 0, 0, 200, 200, 230, 493, 723, 37},
    };
    for (const Case& c : cases) {
        defaults->setBool(c.styles, kQVStylesVisibleKey);
        defaults->setBool(c.histogram, kQVHistogramVisibleKey);
        QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
        panel.view()->resize(260, 760);
        panel.setHistogramView(new QWidget, 120);
        panel.setAdjustmentPanelView(new QWidget, 150);
        // The layers area is sized by a callback that receives the height on offer and answers
        // with what it wants. The offer exceeds 200 in all four cases, so the cap decides here.
        panel.setLayersPanelView(new QWidget, [](int available) { return std::min(200, available); });
        // Laid out without animation, so the geometry read next is already final.
        panel.layoutContainersAnimated(false);
        const auto g = [](QWidget* w) { return w->geometry(); };
        EXPECT_EQ(panel.stylesHeight(), c.styles ? 95 : 37);
        // A hidden histogram keeps the full width and position but has height 0, so the areas
        // below move up by 120.
        EXPECT_EQ(g(panel.histogramView()), QRect(0, 0, 260, c.histogramH));
        EXPECT_EQ(g(panel.layersView()), QRect(0, c.layersY, 260, c.layersH));
        EXPECT_EQ(g(panel.toolsBarView()), QRect(0, c.toolsY, 260, 30));
        EXPECT_EQ(g(panel.adjustsView()), QRect(0, c.adjustsY, 260, c.adjustsH));
        EXPECT_EQ(g(panel.stylesView()), QRect(0, c.stylesY, 260, c.stylesH));
        // The rectangle is relative to the adjustments area, hence the origin at 0, 0. The child
        // gets the stretched height, not the 150 it was registered with.
        EXPECT_EQ(g(panel.adjustsView()->findChild<QWidget*>()), QRect(0, 0, 260, c.adjustsH)) << "fills its area";
    }
}

TEST_F(SidePanelTest, TogglingTheBrowserKeepsTheFlagUpFor026Seconds) {
    QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
    main->advance(1);
    std::vector<std::pair<bool, bool>> told;
    // Set after construction, so the list holds just the toggles made by the test.
    panel.stylesToggleCallback = [&](bool visible, bool animated) { told.emplace_back(visible, animated); };
    QWidget* host = uitest::darkHost(260, 760);
    panel.view()->setParent(host);
    panel.view()->resize(260, 760);
    host->show();
    ASSERT_TRUE(panel.stylesVisible());
    QTest::mouseClick(panel.togglePresetsButton(), Qt::LeftButton);
    EXPECT_FALSE(panel.stylesVisible());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(false, false));
    EXPECT_FALSE(defaults->boolForKey(kQVStylesVisibleKey, true));
    // The new height is in place before the clock moves; the animation flag stays up regardless.
    EXPECT_EQ(panel.stylesView()->height(), 37);
    EXPECT_TRUE(panel.isAnimationInProgress());
    main->advance(0.25);
    EXPECT_TRUE(panel.isAnimationInProgress());
    // 0.25 + 0.011 = 0.261, just past the 0.26 seconds.
    main->advance(0.011);
    EXPECT_FALSE(panel.isAnimationInProgress());

    // Disabling hides the browser without touching the setting; enabling brings the setting back.
    defaults->setBool(true, kQVStylesVisibleKey);
    // The click above stored false, so the setting was put back to true first; otherwise enabling
    // would have nothing visible to bring back.
    panel.setStylesEnabled(false);
    EXPECT_FALSE(panel.stylesVisible());
    EXPECT_TRUE(defaults->boolForKey(kQVStylesVisibleKey, false));
    panel.setStylesEnabled(true);
    EXPECT_TRUE(panel.stylesVisible());
    EXPECT_EQ(panel.stylesView()->height(), 95);
    delete host;
}

TEST_F(SidePanelTest, ChoosingAGroupShowsItsPresetsOnce) {
    QVPresetsAdjustController panel(main.get(), defaults.get(), library.get());
    int told = 0;
    panel.addPresetsObserver([&](const std::vector<QVPreset::Ref>&, std::int64_t) { ++told; });
    QWidget* host = uitest::darkHost(260, 760);
    panel.view()->setParent(host);
    panel.view()->resize(260, 760);
    host->show();
    QTest::mouseClick(panel.groupsButton(), Qt::LeftButton);
    QVPresetGroupSelectionController* chooser = panel.presetGroupSelectionController();
    ASSERT_TRUE(chooser->popover().isShown());
    EXPECT_EQ(chooser->selectedIndex(), 1);
    ASSERT_EQ(chooser->groupButtons().size(), library->presetGroupsCount());
    // Group 0 differs from the selected group 1, so this counts as a real change and notifies the
    // observer.
    QTest::mouseClick(chooser->groupButtons()[0], Qt::LeftButton);
    EXPECT_EQ(panel.presetGroupIndex(), 0);
    // The fallback -1 tells a stored 0 from a missing key.
    EXPECT_EQ(defaults->integerForKey(kQVPresetGroupIndexKey, -1), 0);
    EXPECT_EQ(told, 1);
    main->advance(1);
    EXPECT_EQ(panel.presetLabel()->text(), QString::fromStdString(library->nameForPresetGroupIndex(0)));
    // The same group again neither reloads nor writes.
    defaults->removeObjectForKey(kQVPresetGroupIndexKey);
    // With the key removed beforehand, a write by the second choice would make it reappear.
    QTest::mouseClick(panel.groupsButton(), Qt::LeftButton);
    QTest::mouseClick(chooser->groupButtons()[0], Qt::LeftButton);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(defaults->hasKey(kQVPresetGroupIndexKey));
    EXPECT_FALSE(panel.groupsButton()->pushed());
    uitest::saveGrab(*panel.view(), "side-panel");
    delete host;
}

TEST_F(SidePanelTest, ChooserGridIsThreeWideWithTheLastRowAlone) {
    QVPresetGroupSelectionController chooser({}, main.get());
    std::vector<QPixmap> images;
    for (int i = 0; i < 10; ++i) images.push_back(QVPresetGroupImages::placeholder(QString("Group %1").arg(i)));
    chooser.setImages(images);
    ASSERT_EQ(chooser.groupButtons().size(), 10u);
    // A button is the 100 x 120 picture plus 2 each way. With a margin of 10 and gaps of 5,
    // columns step by 107 and rows by 127: button 4 sits at 117, 137, and button 9 is alone in the
    // fourth row at 10, 391.
    const int w = 102, h = 122;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(chooser.groupButtons()[std::size_t(i)]->geometry(), QRect(10 + (i % 3) * (w + 5), (i / 3) * (h + 5), w, h)) << i;
    chooser.setImages({images[0]});  // ignored
    EXPECT_EQ(chooser.groupButtons().size(), 10u);
    std::vector<std::int64_t> reported;
    chooser.setCallback([&](std::int64_t i, bool dismissed) {
        EXPECT_TRUE(dismissed);
        reported.push_back(i);
    });
    chooser.setSelectedIndex(4);
    // Closing without a choice still reports the current selection, so the callback hears 4 here
    // and 4 again from the button press. With the selection at -1, closing reports kNotFound.
    chooser.closeButtonPressed();
    chooser.buttonPressed(chooser.groupButtons()[4]);
    chooser.setSelectedIndex(-1);
    chooser.closeButtonPressed();
    EXPECT_EQ(reported, (std::vector<std::int64_t>{4, 4, QVPresetGroupSelectionController::kNotFound}));
    // A placeholder is 100 x 120, grey, with the name in white in the middle.
    const QImage p = images[0].toImage();
    EXPECT_EQ(p.size(), QSize(100, 120));
    EXPECT_TRUE(uitest::near(p.pixelColor(2, 2), QColor(128, 128, 128)));
    bool white = false;
    // Scans the middle row and stops at the first near-white pixel; the grey background has
    // lightness 128, far below the limit.
    for (int x = 10; x < 90 && !white; ++x) white = p.pixelColor(x, 60).lightness() > 230;
    EXPECT_TRUE(white);
}

// A group name wider than its placeholder keeps both ends: no white reaches the picture's edges,
// and the name's lines sit one above the other in the middle.
TEST_F(SidePanelTest, APlaceholderWrapsANameWiderThanItself) {
    for (const char* name : {"Halvardine Presets", "Favorite Presets", "Architecture", "Basic"}) {
        const QImage p = QVPresetGroupImages::placeholder(name).toImage();
        ASSERT_EQ(p.size(), QSize(100, 120)) << name;
        // Starting with top below bottom means a picture without any light pixel leaves them
        // crossed, and the later assertion catches it.
        int top = 120, bottom = -1;
        bool atEdge = false;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 100; ++x)
                if (p.pixelColor(x, y).lightness() > 200) {
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    // The two outermost columns on each side, 0, 1, 98 and 99, must stay free of
                    // lettering.
                    atEdge = atEdge || x < 2 || x > 97;
                }
        EXPECT_FALSE(atEdge) << name;
        ASSERT_GE(bottom, top) << name << " shows";
        // The midpoint of the lettering's first and last rows is compared, whatever the number of
        // lines: rows 40 to 78 would give 59, within the 6 allowed.
        EXPECT_NEAR((top + bottom) / 2.0, 60, 6) << name << " in the middle";
    }
}

TEST_F(SidePanelTest, NamePanelRefusesTakenNamesAndTrimsBlanks) {
    uitest::ScriptedDialogs dialogs;
    ASSERT_TRUE(library->createPresetWithName("Été", std::nullopt));
    QWidget* host = uitest::darkHost(300, 200);
    host->show();
    std::vector<std::pair<bool, QString>> answers;
    auto* panel = QVPresetCreationPanel::runPanelForWindow(
        host, "Rename preset", "Été", "Rename", [&](bool c, const QString& n) { answers.emplace_back(c, n); }, library.get());
    ASSERT_EQ(dialogs.sheets.size(), 1u);
    // The button stays enabled for a taken name, because the name is checked on the click; an
    // empty field is what disables it.
    EXPECT_TRUE(panel->okButton()->isEnabled());
    QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(panel->errorLabel()->isVisible());
    EXPECT_EQ(panel->errorLabel()->text(), "This name is already taken");
    // The refused name is left selected, so the next typing replaces it instead of adding to it.
    EXPECT_EQ(panel->textField()->selectedText(), "Été");
    QTest::keyClicks(panel->textField(), "ÉTÉ");  // replaces the selection; case alone is still taken
    QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    EXPECT_TRUE(answers.empty());
    panel->textField()->selectAll();
    QTest::keyClick(panel->textField(), Qt::Key_Delete);
    EXPECT_FALSE(panel->okButton()->isEnabled());
    QTest::keyClicks(panel->textField(), "  Dawn  ");
    uitest::saveGrab(*panel, "name-panel");
    QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    // One answer in total: neither refused click reached the callback.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(false, QString("Dawn")));
    delete host;
}

}  // namespace
