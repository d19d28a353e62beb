// The action states as tables: what each state shows, which tool button shows it, when undo is
// offered; and the switching rules run over a window that records what it was told.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/shell/QVActionStates.h"

namespace {

using S = QVActionState;

TEST(ActionStates, ConfigurationTable) {
    // Columns: EXIF, brush bar, crop bar, erase, gradient, general, adjusters, layers expanded,
    // navigator, mask overlay. "Saved" values are passed as true here, and as false below.
    struct Row {
        QVActionState state;
        QVActionStateConfiguration expected;
    };
    const QVActionStateMemory saved{true, true, true};
    const Row rows[] = {
        {S::Navigate, {true, false, false, false, false, true, true, true, true, false}},
        {S::Brush, {false, true, false, false, false, true, true, true, true, true}},
        {S::Erase, {false, true, false, true, false, true, true, true, true, true}},
        {S::Gradient, {false, true, false, false, true, false, true, false, false, true}},
        {S::Crop, {false, false, true, false, false, false, false, false, false, true}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(QVConfigurationForActionState(r.state, saved), r.expected) << int(r.state);
        // With nothing saved, "as saved" and "unchanged" columns read false; the others stay.
        QVActionStateConfiguration none = r.expected;
        none.layerControlsExpanded = none.navigatorVisible = none.showMask = false;
        EXPECT_EQ(QVConfigurationForActionState(r.state, {}), none) << int(r.state);
    }
    // A state the window does not know is shown as navigate.
    EXPECT_EQ(QVConfigurationForActionState(QVActionState(7), saved), rows[0].expected);
    EXPECT_EQ(QVConfigurationForActionState(QVActionState(-1), saved), rows[0].expected);
}

TEST(ActionStates, SpecialStatesButtonsUndoAndCompare) {
    struct Row {
        QVActionState state;
        bool special;
        QVToolButtons buttons;
        bool undoWithHistory;
        QVDetailedCompareOnEntry compare;
        QVActionState previousWhenLeaving;
    };
    using C = QVDetailedCompareOnEntry;
    const Row rows[] = {
        {S::Navigate, false, {true, false, false}, true, C::FollowButton, S::Navigate},
        {S::Brush, false, {false, true, false}, true, C::Off, S::Brush},
        {S::Erase, false, {false, true, false}, true, C::Off, S::Erase},  // erase shows on the brush button
        {S::Gradient, true, {false, false, false}, false, C::Off, S::Navigate},  // the gradient button is its own
        {S::Crop, true, {false, false, true}, false, C::Keep, S::Navigate},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(QVIsActionStateSpecial(r.state), r.special) << int(r.state);
        EXPECT_EQ(QVToolButtonsForActionState(r.state), r.buttons) << int(r.state);
        EXPECT_EQ(QVUndoRedoEnabled(true, r.state), r.undoWithHistory) << int(r.state);
        EXPECT_FALSE(QVUndoRedoEnabled(false, r.state)) << int(r.state);
        EXPECT_EQ(QVDetailedCompareOnEntering(r.state), r.compare) << int(r.state);
        EXPECT_EQ(QVPreviousActionStateLeaving(r.state), r.previousWhenLeaving) << int(r.state);
    }
}

// A window that keeps what it is told and logs the calls that matter to the rules.
struct RecordingWindow : QVActionStateMachine::Host {
    QVActionState state = S::Navigate;
    bool zoomVisible = false, layersExpanded = false, showMask = false;
    bool comparePushed = false, compareActive = false;
    bool undoable = false, redoable = false;
    bool undoEnabled = false, redoEnabled = false;
    QVToolButtons buttons;
    QVActionStateConfiguration shown;
    std::vector<std::string> log;

    QVActionState actionState() const override { return state; }
    void setCanvasActionState(QVActionState s) override {
        state = s;
        log.push_back("canvas " + std::to_string(int(s)));
    }
    void discardGradient() override { log.push_back("discardGradient"); }
    void hideBrushContextController() override { log.push_back("hidePopover"); }
    void resetCenterPickCallback() override { log.push_back("resetCenterPick"); }
    void dismissAllBrushPopups() override { log.push_back("dismissBrushPopups"); }
    void beginCropEditing() override { log.push_back("beginCrop"); }
    bool isZoomPreviewVisible() const override { return zoomVisible; }
    void setZoomPreviewVisible(bool v) override { zoomVisible = shown.navigatorVisible = v; }
    bool layerControlsExpanded() const override { return layersExpanded; }
    void setLayerControlsExpanded(bool v) override { layersExpanded = shown.layerControlsExpanded = v; }
    bool isShowMaskEnabled() const override { return showMask; }
    void setShowMaskEnabled(bool v) override { showMask = shown.showMask = v; }
    void setToolButtons(const QVToolButtons& b) override { buttons = b; }
    void setGeneralControlButtonsEnabled(bool v) override { shown.generalControlsEnabled = v; }
    void setGradientModeEnabled(bool v) override { shown.gradientMode = v; }
    void setEraseMaskEnabled(bool v) override { shown.eraseMask = v; }
    void setExifViewVisible(bool v) override { shown.exifBarVisible = v; }
    void setBrushViewVisible(bool v) override { shown.brushBarVisible = v; }
    void setCropBarVisible(bool v) override { shown.cropBarVisible = v; }
    void setQuickCompareEnabled(bool) override {}
    void setDetailedCompareEnabled(bool) override {}
    void setLayerControlsEnabled(bool) override {}
    void setAdjustersEnabled(bool v) override { shown.adjustersEnabled = v; }
    void setHistogramControlsEnabled(bool) override {}
    void updateModeSelectView() override {}
    bool detailedComparePushed() const override { return comparePushed; }
    void setDetailedCompareActive(bool v) override {
        compareActive = comparePushed = v;
        log.push_back(std::string("compare ") + (v ? "on" : "off"));
    }
    bool canUndo() const override { return undoable; }
    bool canRedo() const override { return redoable; }
    void setUndoRedoEnabled(bool u, bool r) override {
        undoEnabled = u;
        redoEnabled = r;
    }
    void postOverlayChanged() override { log.push_back("overlayChanged"); }

    int count(const std::string& entry) const { return int(std::count(log.begin(), log.end(), entry)); }
};

TEST(ActionStateMachine, AskingForTheCurrentStateDoesNothing) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    w.state = S::Brush;
    m.toggleActionState(S::Brush);
    EXPECT_TRUE(w.log.empty());
    m.toggleActionState(QVActionState(9));  // not a state
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(w.state, S::Brush);
}

TEST(ActionStateMachine, SwitchingRunsTheStepsInOrder) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    m.toggleActionState(S::Crop);
    const std::vector<std::string> expected{"discardGradient", "hidePopover", "resetCenterPick", "dismissBrushPopups",
                                            "beginCrop", "canvas 4", "overlayChanged"};
    EXPECT_EQ(w.log, expected);  // crop keeps detailed compare: no compare call
    EXPECT_EQ(w.buttons, (QVToolButtons{false, false, true}));
    EXPECT_TRUE(w.shown.cropBarVisible);
    EXPECT_FALSE(w.shown.exifBarVisible);
}

TEST(ActionStateMachine, LeavingASpecialToolReturnsToTheStateBeforeIt) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    m.toggleActionState(S::Brush);
    m.toggleActionState(S::Crop);
    EXPECT_EQ(m.previousActionState(), S::Brush);
    m.returnToPreviousActionState();
    EXPECT_EQ(w.state, S::Brush);
    // Crop, then gradient, then leaving the gradient: navigate, not the state before the crop.
    m.toggleActionState(S::Crop);
    m.toggleActionState(S::Gradient);
    EXPECT_EQ(m.previousActionState(), S::Navigate);
    m.returnToPreviousActionState();
    EXPECT_EQ(w.state, S::Navigate);
}

TEST(ActionStateMachine, SpecialToolsFoldTheLayersAndHideTheNavigatorUntilLeft) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    m.toggleActionState(S::Brush);
    w.layersExpanded = true;
    w.zoomVisible = true;
    m.toggleActionState(S::Gradient);
    EXPECT_FALSE(w.layersExpanded);
    EXPECT_FALSE(w.zoomVisible);
    m.toggleActionState(S::Crop);  // from one special tool to the other: the saved values stay
    m.returnToPreviousActionState();
    EXPECT_EQ(w.state, S::Navigate);
    EXPECT_TRUE(w.layersExpanded);
    EXPECT_TRUE(w.zoomVisible);
}

TEST(ActionStateMachine, MaskOverlayGoesOffInNavigateAndStaysInTheTools) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    m.toggleActionState(S::Brush);
    w.showMask = true;
    m.toggleActionState(S::Erase);
    EXPECT_TRUE(w.showMask);
    m.toggleActionState(S::Gradient);
    EXPECT_TRUE(w.showMask);
    m.toggleActionState(S::Navigate);
    EXPECT_FALSE(w.showMask);
}

TEST(ActionStateMachine, DetailedCompareFollowsTheStates) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    // On from state 1 and off again: back in state 1.
    m.toggleActionState(S::Brush);
    m.toggleDetailedCompare(true);
    EXPECT_EQ(w.state, S::Navigate);
    EXPECT_TRUE(w.compareActive);
    m.toggleDetailedCompare(false);
    EXPECT_EQ(w.state, S::Brush);
    EXPECT_FALSE(w.compareActive);

    // On from state 0 and off again stays in 0, whatever previous state was stored.
    m.toggleActionState(S::Erase);
    m.toggleActionState(S::Navigate);
    EXPECT_EQ(m.previousActionState(), S::Erase);
    m.toggleDetailedCompare(true);
    m.toggleDetailedCompare(false);
    EXPECT_EQ(w.state, S::Navigate);

    // Crop keeps it, the mask tools switch it off, navigate brings it back while its button is
    // still pushed.
    m.toggleDetailedCompare(true);
    m.toggleActionState(S::Crop);
    EXPECT_TRUE(w.compareActive);
    m.returnToPreviousActionState();
    EXPECT_TRUE(w.compareActive);
    m.toggleActionState(S::Brush);
    EXPECT_FALSE(w.compareActive);
    w.comparePushed = true;  // the button was left pushed
    m.toggleActionState(S::Navigate);
    EXPECT_TRUE(w.compareActive);
}

TEST(ActionStateMachine, UndoAndRedoAreOffInTheSpecialStates) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    w.undoable = w.redoable = true;
    m.validateUndoRedo();
    EXPECT_TRUE(w.undoEnabled);
    EXPECT_TRUE(w.redoEnabled);
    for (QVActionState s : {S::Gradient, S::Crop}) {
        m.toggleActionState(s);
        EXPECT_FALSE(w.undoEnabled) << int(s);
        EXPECT_FALSE(w.redoEnabled) << int(s);
    }
    m.toggleActionState(S::Erase);
    EXPECT_TRUE(w.undoEnabled);
}

TEST(ActionStateMachine, ToolButtonsAndTheCropCommand) {
    RecordingWindow w;
    QVActionStateMachine m(w);
    m.toggleActionState(S::Brush);
    w.log.clear();
    // Clicking the pushed tool button un-pushes it: it is pushed again, nothing else happens.
    EXPECT_TRUE(m.toolButtonClicked(false, S::Brush));
    EXPECT_TRUE(w.log.empty());
    EXPECT_FALSE(m.toolButtonClicked(true, S::Gradient));
    EXPECT_EQ(w.state, S::Gradient);
    // The crop button pushed enters crop; released, it goes back (here to navigate: the
    // gradient tool was special).
    EXPECT_FALSE(m.cropButtonChanged(true));
    EXPECT_EQ(w.state, S::Crop);
    EXPECT_FALSE(m.cropButtonChanged(false));
    EXPECT_EQ(w.state, S::Navigate);
}

}  // namespace
