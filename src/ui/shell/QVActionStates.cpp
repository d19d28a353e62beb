#include "ui/shell/QVActionStates.h"

#include "ui/shell/QVCommands.h"

bool QVIsValidActionState(QVActionState state) {
    switch (state) {
    case QVActionState::Navigate:
    case QVActionState::Brush:
    case QVActionState::Erase:
    case QVActionState::Gradient:
    case QVActionState::Crop: return true;
    }
    return false;
}

bool QVIsActionStateSpecial(QVActionState state) { return state == QVActionState::Gradient || state == QVActionState::Crop; }

QVActionStateConfiguration QVConfigurationForActionState(QVActionState state, const QVActionStateMemory& memory) {
    if (!QVIsValidActionState(state)) state = QVActionState::Navigate;
    const bool special = QVIsActionStateSpecial(state);
    QVActionStateConfiguration c;
    c.exifBarVisible = state == QVActionState::Navigate;
    c.brushBarVisible = state == QVActionState::Brush || state == QVActionState::Erase || state == QVActionState::Gradient;
    c.cropBarVisible = state == QVActionState::Crop;
    c.eraseMask = state == QVActionState::Erase;
    c.gradientMode = state == QVActionState::Gradient;
    c.generalControlsEnabled = !special;
    c.adjustersEnabled = state != QVActionState::Crop;
    // The special tools need the room: the layers panel folds and the navigator goes, and both
    // come back as they were when the tool is left.
    c.layerControlsExpanded = special ? false : memory.layerControlsWereExpanded;
    c.navigatorVisible = special ? false : memory.zoomPreviewWasVisible;
    c.showMask = state == QVActionState::Navigate ? false : memory.showMaskEnabled;
    return c;
}

QVToolButtons QVToolButtonsForActionState(QVActionState state) {
    const QVActionState shown = state == QVActionState::Erase ? QVActionState::Brush : state;
    return {shown == QVActionState::Navigate, shown == QVActionState::Brush, shown == QVActionState::Crop};
}

bool QVUndoRedoEnabled(bool historyHasStep, QVActionState state) {
    return QVUndoAllowed({historyHasStep, QVIsActionStateSpecial(state)}, QVUndoPlace::TopBar);
}

QVDetailedCompareOnEntry QVDetailedCompareOnEntering(QVActionState state) {
    if (state == QVActionState::Navigate) return QVDetailedCompareOnEntry::FollowButton;
    if (state == QVActionState::Crop) return QVDetailedCompareOnEntry::Keep;
    return QVDetailedCompareOnEntry::Off;
}

QVActionState QVPreviousActionStateLeaving(QVActionState current) {
    return QVIsActionStateSpecial(current) || !QVIsValidActionState(current) ? QVActionState::Navigate : current;
}

void QVActionStateMachine::toggleActionState(QVActionState state) {
    const QVActionState current = host_.actionState();
    if (state == current || !QVIsValidActionState(state)) return;
    host_.discardGradient();
    previousActionState_ = QVPreviousActionStateLeaving(current);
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
    validateUndoRedo();
}

void QVActionStateMachine::configureForActionState(QVActionState state) {
    host_.setToolButtons(QVToolButtonsForActionState(state));
    QVActionStateMemory memory = memory_;
    memory.showMaskEnabled = host_.isShowMaskEnabled();
    if (QVIsActionStateSpecial(state)) {
        host_.resetCenterPickCallback();
        host_.dismissAllBrushPopups();
        if (state == QVActionState::Crop) host_.beginCropEditing();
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
    const QVActionState state = host_.actionState();
    host_.setUndoRedoEnabled(QVUndoRedoEnabled(host_.canUndo(), state), QVUndoRedoEnabled(host_.canRedo(), state));
}

bool QVActionStateMachine::toolButtonClicked(bool pushedAfterClick, QVActionState state) {
    if (!pushedAfterClick) return true;
    toggleActionState(state);
    return false;
}

bool QVActionStateMachine::cropButtonChanged(bool pushed) {
    if (pushed) return toolButtonClicked(true, QVActionState::Crop);
    toggleActionState(previousActionState_);
    return false;
}

void QVActionStateMachine::toggleDetailedCompare(bool wish) {
    if (wish) {
        if (host_.actionState() == QVActionState::Navigate) previousActionState_ = QVActionState::Navigate;
        toggleActionState(QVActionState::Navigate);
    } else {
        toggleActionState(previousActionState_);
    }
    host_.setDetailedCompareActive(wish);
}
