#pragma once
// The main window's commands that act on the document's model: brush strokes from the canvas,
// the layer commands of the menus, rotation, clipping and revert. Each is a function over the
// layer controller and the coordinator's active layer, with the window's own views reached
// through small hooks, so every command can be run (and tested) without a window.
//
// Main thread. Mask pixel work runs on the image-processing queue inside the mask; undo goes to
// the current document's undo manager.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/canvas/QVEditingModes.h"
#include "ui/canvas/QVStrokePhase.h"
#include "layers/QVLayerController.h"
#include "layercore/QVPoint.h"
#include "presets/QVTexture.h"

namespace qv {
class UndoManager;
}

namespace QVMainWindowCommands {

// ---- brush strokes (the canvas's draw callback) ----

// Whether a stroke erases: in every state but the brush, or with Option held, but not both.
bool strokeErases(QVActionState actionState, bool optionKeyPressed);

// One step of a stroke on the active layer's mask. A stroke is one undo step: switching between
// painting and erasing in the middle of it (Option pressed or released) starts a new edit group
// of the mask, inside the same step.
void draw(QVStrokePhase phase, QVPoint point, double brushScale, double pressure, QVActionState actionState,
          bool optionKeyPressed, const QVLayerController::Ref& controller, qv::UndoManager* undo);

// ---- layer commands (active layer) ----

// A copy of the active layer above it; false when the stack is full or there is no layer.
bool duplicateLayer(const QVLayerController::Ref& controller);
// The item (check mark `itemOn`, flipped by the command) switches the layer between the merged
// image and the layers below; answers the item's new state.
bool useOriginalSource(bool itemOn);
// A source by the item's tag: a bracket frame, or the layers below (-1).
void sourceChanged(std::int64_t tag);
void selectBlendMode(std::int64_t tag);
// Tag -1 (the submenu's own item) changes nothing.
void selectLayerTextureScaleMode(std::int64_t tag);
// A texture chosen for the active layer: no preset stands for the layer any more, and the
// texture replaces its source as one undo step. A null texture (nothing chosen) changes nothing.
void applyTexture(const QVTexture::Ref& texture);
// Every layer's mask follows the smart-erase switch.
void smartEraseSwitch(bool on, const QVLayerController::Ref& controller);

// ---- view commands ----

// Both clipping overlays go off when both are on; otherwise both go on.
void showClipping(QVLayerController& controller);
// The EXIF orientation after `step` (+1 or -1) turns along 1, 6, 3, 8; an orientation outside
// the cycle turns as 1 does.
std::int32_t rotatedOrientation(std::int32_t orientation, int step);
void rotateBy(QVLayerController& controller, int step);

// ---- revert ----

struct RevertHooks {
    // Stores the title of crop progress sheets ("Reverting..." during the revert; none: the
    // default) without registering an undo of its own: the revert must stay one undo step.
    std::function<void(std::optional<std::string>)> setOverriddenProgressMessage;
    // The crop bar shows the reset crop.
    std::function<void(const QVCropDescription::Ref&)> showCropDescription;
    // The canvas drops its gradient overlay.
    std::function<void()> resetGradientView;
    // The window returns to navigate.
    std::function<void()> navigate;
};
// Everything back as after loading, as one undo step: presets forgotten, orientation 1,
// parameters at their defaults, no crop, every layer above the first removed (the last first),
// the remaining mask filled, navigate. Undoing it titles the crop's progress "Processing...".
void revertDocument(const QVLayerController::Ref& controller, qv::UndoManager& undo, const RevertHooks& hooks);

}  // namespace QVMainWindowCommands
