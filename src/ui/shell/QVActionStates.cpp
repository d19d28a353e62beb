/*
 * Decides which bars, panels and controls go with each editing tool, and applies that to the host
 * when the tool changes. The free functions work out the values from a state and some remembered
 * settings without touching the host. The state machine asks the host for the current state, feeds
 * the functions and hands their results back. It remembers the previous tool and the panel layout,
 * which have to be recorded before the new configuration overwrites what the host shows.
 */
#include "ui/shell/QVActionStates.h"

#include "ui/shell/QVCommands.h"

// Relies on Navigate being the lowest and Crop the highest state; a state added outside that range
// would be refused.
bool QVIsValidActionState(std::int8_t state) { return state >= QVActionStateNavigate && state <= QVActionStateCrop; }

bool QVIsActionStateSpecial(std::int8_t state) { return state == QVActionStateGradient || state == QVActionStateCrop; }

QVActionStateConfiguration QVConfigurationForActionState(std::int8_t state, const QVActionStateMemory& memory) {
    if (!QVIsValidActionState(state)) state = QVActionStateNavigate;
    const bool special = QVIsActionStateSpecial(state);
    QVActionStateConfiguration c;
    c.exifBarVisible = state == QVActionStateNavigate;
    c.brushBarVisible = state == QVActionStateBrush || state == QVActionStateErase || state == QVActionStateGradient;
    c.cropBarVisible = state == QVActionStateCrop;
    c.eraseMask = state == QVActionStateErase;
    c.gradientMode = state == QVActionStateGradient;
    c.generalControlsEnabled = !special;
    // Gradient is special too, but it keeps the adjusters; only crop turns them off.
    c.adjustersEnabled = state != QVActionStateCrop;
    // The special tools need the room: the layers panel folds and the navigator goes, and both
    // come back as they were when the tool is left.
    c.layerControlsExpanded = special ? false : memory.layerControlsWereExpanded;
    c.navigatorVisible = special ? false : memory.zoomPreviewWasVisible;
    c.showMask = state == QVActionStateNavigate ? false : memory.showMaskEnabled;
    return c;
}

QVToolButtons QVToolButtonsForActionState(std::int8_t state) {
    // Erase has no button of its own and shows as the brush; gradient leaves all three buttons up.
    const std::int8_t shown = state == QVActionStateErase ? QVActionStateBrush : state;
    return {shown == QVActionStateNavigate, shown == QVActionStateBrush, shown == QVActionStateCrop};
}

bool QVUndoRedoEnabled(bool historyHasStep, std::int8_t state) {
    return QVUndoAllowed({historyHasStep, QVIsActionStateSpecial(state)}, QVUndoPlace::TopBar);
}

QVDetailedCompareOnEntry QVDetailedCompareOnEntering(std::int8_t state) {
    if (state == QVActionStateNavigate) return QVDetailedCompareOnEntry::FollowButton;
    if (state == QVActionStateCrop) return QVDetailedCompareOnEntry::Keep;
    return QVDetailedCompareOnEntry::Off;
}

std::int8_t QVPreviousActionStateLeaving(std::int8_t current) {
    // A special tool is not recorded as a place to go back to: going from gradient to crop records
    // Navigate.
    return QVIsActionStateSpecial(current) || !QVIsValidActionState(current) ? QVActionStateNavigate : current;
}

void QVActionStateMachine::toggleActionState(std::int8_t state) {
    const std::int8_t current = host_.actionState();
    if (state == current || !QVIsValidActionState(state)) return;
    host_.discardGradient();
    previousActionState_ = QVPreviousActionStateLeaving(current);
    // Under a special tool the panels are folded away, so reading them then would lose the user's
    // layout. Going brush, gradient, crop, brush therefore restores what was showing before
    // gradient.
    if (!QVIsActionStateSpecial(current)) {
        memory_.zoomPreviewWasVisible = host_.isZoomPreviewVisible();
        memory_.layerControlsWereExpanded = host_.layerControlsExpanded();
    }
    host_.hideBrushContextController();
    configureForActionState(state);
    host_.setCanvasActionState(state);
    switch (QVDetailedCompareOnEntering(state)) {
    case QVDetailedCompareOnEntry::FollowButton: host_.setDetailedCompareActive(host_.detailedComparePushed()); break;
    case QVDetailedCompareOnEntry::Keep: break;
    case QVDetailedCompareOnEntry::Off: host_.setDetailedCompareActive(false); break;
    }
    host_.postOverlayChanged();
    // Needed again although configureForActionState ends with the same call: that one ran before
    // the host was given the new state.
    validateUndoRedo();
}

void QVActionStateMachine::configureForActionState(std::int8_t state) {
    host_.setToolButtons(QVToolButtonsForActionState(state));
    // A copy, so that the mask setting, read from the host at each switch, does not enter the
    // remembered panel layout.
    QVActionStateMemory memory = memory_;
    memory.showMaskEnabled = host_.isShowMaskEnabled();
    if (QVIsActionStateSpecial(state)) {
        host_.resetCenterPickCallback();
        host_.dismissAllBrushPopups();
        if (state == QVActionStateCrop) host_.beginCropEditing();
    }
    const QVActionStateConfiguration c = QVConfigurationForActionState(state, memory);
    host_.setLayerControlsExpanded(c.layerControlsExpanded);
    host_.setZoomPreviewVisible(c.navigatorVisible);
    host_.setGeneralControlButtonsEnabled(c.generalControlsEnabled);
    host_.setGradientModeEnabled(c.gradientMode);
    host_.setEraseMaskEnabled(c.eraseMask);
    host_.setExifViewVisible(c.exifBarVisible);
    host_.setBrushViewVisible(c.brushBarVisible);
    host_.setCropBarVisible(c.cropBarVisible);
    host_.setQuickCompareEnabled(c.generalControlsEnabled);
    host_.setDetailedCompareEnabled(c.generalControlsEnabled);
    host_.setLayerControlsEnabled(c.generalControlsEnabled);
    host_.setAdjustersEnabled(c.adjustersEnabled);
    host_.setHistogramControlsEnabled(c.adjustersEnabled);
    host_.setShowMaskEnabled(c.showMask);
    host_.updateModeSelectView();
    validateUndoRedo();
}

void QVActionStateMachine::validateUndoRedo() {
    const std::int8_t state = host_.actionState();
    host_.setUndoRedoEnabled(QVUndoRedoEnabled(host_.canUndo(), state), QVUndoRedoEnabled(host_.canRedo(), state));
}

bool QVActionStateMachine::toolButtonClicked(bool pushedAfterClick, std::int8_t state) {
    // Clicking a tool's button while it is down does not leave the tool: the state stays, and true
    // is returned.
    if (!pushedAfterClick) return true;
    toggleActionState(state);
    return false;
}

// Crop, unlike the other tools, is left by releasing its button. Entered from the brush, it
// returns to the brush; entered from gradient, it returns to Navigate.
bool QVActionStateMachine::cropButtonChanged(bool pushed) {
    if (pushed) return toolButtonClicked(true, QVActionStateCrop);
    toggleActionState(previousActionState_);
    return false;
}

void QVActionStateMachine::toggleDetailedCompare(bool wish) {
    if (wish) {
        // toggleActionState returns early when Navigate is already current and records nothing, so
        // an older tool would stay in previousActionState_ and turning the compare off would jump
        // to it.
        if (host_.actionState() == QVActionStateNavigate) previousActionState_ = QVActionStateNavigate;
        toggleActionState(QVActionStateNavigate);
    } else {
        toggleActionState(previousActionState_);
    }
    // Comes last because toggleActionState may set the compare itself, from its button or to off,
    // and the wish has to win.
    host_.setDetailedCompareActive(wish);
}
