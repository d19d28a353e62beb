/*
 * Maps the window's key events to results for the window to carry out, and puts the clipping
 * overlays aside while Option is held. The key functions keep no state: key down runs through a
 * fixed order of tests on the window's state, and the first that fits decides. Quick compare and
 * the styles toggle are split between key down and key up. Modifier keys go another way: an event
 * is first reduced to a modifier change, which the tracker applies to its host, keeping the two
 * overlay settings between press and release.
 */
#include "ui/shell/QVKeyCommands.h"

#include <QKeyEvent>

#include "ui/shell/QVActionStates.h"

namespace {

QVKeyResult act(QVKeyAction a, int value = 0) { return {a, value}; }
// The state travels as its number with the other actions' values.
QVKeyResult act(QVKeyAction a, QVActionState state) { return {a, int(state)}; }
QVKeyResult run(QVCommand command) { return {QVKeyAction::RunCommand, 0, command}; }

}  // namespace

QVKeyResult QVKeyDownCommand(const QVKeyState& s, const std::optional<QString>& character, int key) {
    // These states pass on every key, Tab and the arrows included, so they are tested before any
    // row.
    if (!s.hasImage || s.maskIsDrawing || s.optionHeld || s.modifyingImageView) return {};
    if (s.stylesVisible && (key == Qt::Key_Left || key == Qt::Key_Right))
        return act(QVKeyAction::MovePreset, key == Qt::Key_Left ? -1 : 1);
    if (key == QVSingleKey::Styles) return act(QVKeyAction::Consume);  // the styles toggle on key up
    // Below, a key is matched on exactly one character, and case counts: "B" finds no row and is
    // passed on.
    if (!character || character->size() != 1) return {};
    const QChar c = character->at(0);
    const QVActionState state = s.actionState;
    // A key whose condition fails is passed on: no later row has the same key.
    if (c == QVQuickCompareKey) {
        // Passing on is tested before consuming, so it wins when both conditions hold, as in move
        // mode with the crop button pushed.
        if (s.detailedComparePushed || s.moveModeEnabled) return {};
        if (s.cropButtonPushed || s.gradientButtonPushed) return act(QVKeyAction::Consume);
        return act(QVKeyAction::QuickCompareOn);
    }
    if (c == QVSingleKey::SwapBrushAndErase) {
        if (!s.brushBarVisible) return {};
        if (state == QVActionState::Brush) return act(QVKeyAction::SetActionState, QVActionState::Erase);
        if (state == QVActionState::Erase) return act(QVKeyAction::SetActionState, QVActionState::Brush);
        return act(QVKeyAction::Consume);
    }
    if (c == QVSingleKey::Crop) {
        if (s.pluginMode) return act(QVKeyAction::Consume);
        return act(QVKeyAction::SetActionState, state == QVActionState::Crop ? s.previousActionState : QVActionState::Crop);
    }
    if (c == QVSingleKey::Navigate) return act(QVKeyAction::SetActionState, QVActionState::Navigate);
    if (c == QVSingleKey::Erase) return act(QVKeyAction::SetActionState, QVActionState::Erase);
    if (c == QVSingleKey::Brush) return act(QVKeyAction::Draw);
    if (c == QVSingleKey::Gradient) return act(QVKeyAction::SetActionState, QVActionState::Gradient);
    if (c == QVSingleKey::FullScreenPreview) return run(QVCommand::FullScreenPreview);
    if (c >= '0' && c <= '9') {
        if (state != QVActionState::Brush && state != QVActionState::Erase) return {};
        const int digit = c.unicode() - '0';
        // Digit 7 gives 70 and 1 gives 10, while 0 gives 100, so the result stays within 10 to
        // 100.
        return act(QVKeyAction::BrushOpacity, digit == 0 ? 100 : 10 * digit);
    }
    if (c == QVSingleKey::ShowMask) return s.cropButtonPushed ? QVKeyResult{} : run(QVCommand::ShowMask);
    if (c == QVSingleKey::DetailedCompare) return QVIsActionStateSpecial(state) ? QVKeyResult{} : act(QVKeyAction::ToggleDetailedCompare);
    return {};
}

QVKeyResult QVKeyUpCommand(bool hasImage, const std::optional<QString>& character, int key) {
    if (!hasImage) return {};
    // Ends the hold-to-compare whatever else holds now: it may have begun under other conditions.
    if (character && *character == QString(QChar(QVQuickCompareKey))) return act(QVKeyAction::QuickCompareOff);
    if (key == QVSingleKey::Styles) return run(QVCommand::Styles);
    return {};
}

std::optional<QVModifierChange> QVModifierChangeForKeyEvent(const QKeyEvent& event) {
    const int key = event.key();
    const bool press = event.type() == QEvent::KeyPress;
    if (!press && event.type() != QEvent::KeyRelease) return std::nullopt;
    // For Alt itself the event's type decides, because on some platforms the modifiers of a
    // modifier key's own event do not yet include that key's change.
    if (key == Qt::Key_Alt) return QVModifierChange{press, !press};
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        // Shift pressed while Alt is down gives {true, false}. Without Alt it gives {false,
        // false}, which flagsChanged ignores.
        return QVModifierChange{(event.modifiers() & Qt::AltModifier) != 0, false};
    default:
        return std::nullopt;
    }
}

void QVOptionKeyTracker::flagsChanged(const QVModifierChange& change, Host& host) {
    if (change.optionHeld) {
        // The settings are read before the calls below turn both overlays off. With shadows on and
        // highlights off, true and false are kept here and given back on release.
        if (!host.optionKeyPressed()) {
            shadows_ = host.showShadowsClipping();
            highlights_ = host.showHighlightsClipping();
        }
        host.setOptionKeyPressed(true);
        host.setShowShadowsClipping(false);
        host.setShowHighlightsClipping(false);
        host.setShowAlternateMode(true);
    } else if (change.optionKeyReleased) {
        // An Option that went down elsewhere (another window, before a switch to this one) put
        // nothing aside here: there is nothing to bring back.
        const bool saved = host.optionKeyPressed();
        // The flag had to be read before this clears it, or the overlays would stay off after each
        // release.
        host.setOptionKeyPressed(false);
        host.setShowAlternateMode(false);
        if (saved) {
            host.setShowShadowsClipping(shadows_);
            host.setShowHighlightsClipping(highlights_);
        }
    }
}
