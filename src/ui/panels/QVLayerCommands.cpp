/*
 * Decides whether a layer or mask command may run, from the place that offers it and a snapshot of
 * the state. QVLayerCommandAllowed() picks one rule function per place; they share nothing and
 * change nothing, so a rule changed for one place leaves the others alone.
 */
#include "ui/panels/QVLayerCommands.h"

namespace {

using C = QVLayerCommand;

bool mainMenuAllows(C command, const QVLayerCommandState& s) {
    const bool free = !s.cropping && !s.gradient;
    switch (command) {
    case C::PasteMask: return free && s.canPasteMask;
    // Pasting settings ignores cropping and the gradient: while cropping with both copies waiting,
    // settings may be pasted but a mask may not.
    case C::PasteSettings: return s.canPasteSettings;
    case C::DuplicateLayer: return !s.firstLayer && s.canAddLayer && free;
    // A command added to the enum lands here and needs only that neither mode is on.
    default: return free;
    }
}

// The panel has no menu at all while its controls are off.
bool panelAllows(C command, const QVLayerCommandState& s) {
    switch (command) {
    case C::InvertMask:
    case C::ClearMask:
    case C::FillMask: return !s.cropping;
    case C::CopyMask: return !s.cropping && !s.gradient;
    case C::PasteMask: return !s.cropping && !s.gradient && s.canPasteMask;
    case C::PasteSettings: return s.canPasteSettings;
    // Cropping and the gradient are not read here; the caller must reflect them in
    // panelControlsEnabled.
    case C::DuplicateLayer: return !s.firstLayer && s.canAddLayer && s.panelControlsEnabled;
    case C::LuminosityMask:
    case C::CopySettings: return true;
    }
    return false;
}

bool brushBarAllows(C command, const QVLayerCommandState& s) {
    switch (command) {
    case C::InvertMask:
    case C::ClearMask:
    case C::FillMask: return !s.cropping;
    case C::LuminosityMask: return true;
    case C::CopyMask: return !s.cropping && !s.gradient;
    case C::PasteMask: return !s.cropping && !s.gradient && s.canPasteMask;
    default: return false;  // not the bar's
    }
}

}  // namespace

bool QVLayerCommandAllowed(QVLayerCommand command, QVCommandPlace place, const QVLayerCommandState& state) {
    switch (place) {
    case QVCommandPlace::MainMenu: return mainMenuAllows(command, state);
    case QVCommandPlace::LayersPanel: return panelAllows(command, state);
    case QVCommandPlace::BrushBar: return brushBarAllows(command, state);
    }
    return false;
}
