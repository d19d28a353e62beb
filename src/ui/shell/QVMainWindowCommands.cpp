/*
 * Applies canvas strokes and menu commands to the layer model without keeping any state between
 * calls. The layer commands look up the coordinator's active layer when they run and leave the
 * model's layers alone if there is none. A stroke arrives as a sequence of `draw` calls, begin,
 * continue, end, where the end closes the groups the beginning opened. Revert combines many such
 * changes and reaches the window through optional hooks.
 */
#include "ui/shell/QVMainWindowCommands.h"

#include "effects/QVEffectsSupport.h"
#include "foundation/UndoManager.h"
#include "image/Orientation.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "services/QVStatistics.h"
#include "ui/shell/QVActionStates.h"

namespace QVMainWindowCommands {

bool strokeErases(QVActionState actionState, bool optionKeyPressed) {
    // The two conditions are combined as an exclusive or. Brush alone gives false != false, so it
    // paints; brush with Option gives false != true and erases; another state with Option gives
    // true != true and paints.
    return (actionState != QVActionState::Brush) != optionKeyPressed;
}

// The undo manager's group is opened before the mask's and closed after it, so mask groups started
// in mid-stroke still fall inside one undo step. `undo` may be null; a missing mask or controller
// makes the call do nothing.
void draw(QVStrokePhase phase, QVPoint point, double brushScale, double pressure, QVActionState actionState,
          bool optionKeyPressed, const QVLayerController::Ref& controller, qv::UndoManager* undo) {
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    const QVMask::Ref mask = layer ? layer->mask() : nullptr;
    if (!mask || !controller) return;
    switch (phase) {
    case QVStrokePhase::Begins:
        controller->setLayerBeingChanged(layer);
        if (undo) undo->beginUndoGrouping();
        mask->beginGrouping();
        break;
    case QVStrokePhase::Continues: {
        const bool erase = strokeErases(actionState, optionKeyPressed);
        // The mode changes between groups, never inside one. The beginning of a stroke does not
        // set the mode, so the first point may close the group just opened and start another;
        // later points in the same mode skip this.
        if (mask->eraseMode() != erase) {
            mask->endGrouping();
            mask->setEraseMode(erase);
            mask->beginGrouping();
        }
        mask->updateAtRelativePoint(point, brushScale, pressure);
        break;
    }
    case QVStrokePhase::Ends:
        mask->endGrouping();
        // The level is checked so that a group is not closed when none is open.
        if (undo && undo->groupingLevel() > 0) undo->endUndoGrouping();
        controller->setLayerBeingChanged(nullptr);
        controller->setNeedsDisplay();
        break;
    default:
        break;
    }
}

bool duplicateLayer(const QVLayerController::Ref& controller) {
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    // The active layer is passed both as the one to copy and as the place to insert; a null result
    // is reported as false.
    return controller && layer && controller->insertCopiedLayer(layer, layer) != nullptr;
}

// The flipped mark is returned even without an active layer, since only the source change depends
// on one.
bool useOriginalSource(bool itemOn) {
    const bool on = !itemOn;
    if (const QVLayer::Ref layer = QVLayerCoordinator::activeLayer())
        layer->setOriginalSourceIndex(on ? QVOriginalSourceOriginalImage : QVOriginalSourceNone, true);
    return on;
}

void sourceChanged(std::int64_t tag) {
    QVStatistics::usingBracketInLayer();
    if (const QVLayer::Ref layer = QVLayerCoordinator::activeLayer()) layer->setOriginalSourceIndex(tag, true);
}

// The casts keep the low 32 bits of the tag: 5 stays 5, and -1 stays -1.
void selectBlendMode(std::int64_t tag) {
    if (const QVLayer::Ref layer = QVLayerCoordinator::activeLayer())
        layer->setBlendMode(std::int32_t(std::uint32_t(tag)), true);
}

void selectLayerTextureScaleMode(std::int64_t tag) {
    // Without this test the cast below would turn -1 into 18446744073709551615 and store it as a
    // mode.
    if (tag == -1) return;
    if (const QVLayer::Ref layer = QVLayerCoordinator::activeLayer()) layer->setTextureScaleMode(std::uint64_t(tag), true);
}

// The null test comes first so that choosing nothing neither counts as a use nor drops the active
// preset.
void applyTexture(const QVTexture::Ref& texture) {
    if (!texture) return;
    QVStatistics::usingTexture();
    QVLayerCoordinator::activatePreset(nullptr);
    if (const QVLayer::Ref layer = QVLayerCoordinator::activeLayer()) layer->setTexture(texture, true);
}

void smartEraseSwitch(bool on, const QVLayerController::Ref& controller) {
    if (!controller) return;
    // Layers without a mask are skipped.
    for (const auto& layer : controller->layers())
        if (const QVMask::Ref mask = layer->mask()) mask->setSmartMode(on);
}

void showClipping(QVLayerController& controller) {
    // With one overlay on, the first call turns both on and the next turns both off.
    const bool on = !(controller.showHighlightsClipping() && controller.showShadowsClipping());
    controller.setShowHighlightsClipping(on);
    controller.setShowShadowsClipping(on);
}

std::int32_t rotatedOrientation(std::int32_t orientation, int step) {
    // The code is converted to an orientation, turned and converted back; with step +1, 6 becomes
    // 3 and 8 wraps to 1. The `qv::` prefix is needed because this function has the same name.
    return qv::exifCode(qv::rotatedOrientation(qv::orientationOrNormal(orientation), step));
}

void rotateBy(QVLayerController& controller, int step) {
    controller.setOrientation(rotatedOrientation(controller.orientation(), step));
}

// All model changes happen between the opening and closing of one undo group, so a new step
// belongs inside it. Missing hooks are skipped.
void revertDocument(const QVLayerController::Ref& controller, qv::UndoManager& undo, const RevertHooks& hooks) {
    if (!controller) return;
    auto setMessage = [&](std::optional<std::string> m) {
        if (hooks.setOverriddenProgressMessage) hooks.setOverriddenProgressMessage(std::move(m));
    };
    // The crop reset announces its start at once: its progress sheet takes this title.
    setMessage(QVLocalizedString("Reverting..."));
    undo.beginUndoGrouping();
    QVLayerCoordinator::sharedCoordinator().resetAllPresets();
    controller->setOrientation(1);
    controller->resetParameters();
    controller->resetCropDescription();
    // The crop is applied on the next turn of the main queue: the crop bar shows it once it is.
    if (const auto show = hooks.showCropDescription) {
        // The task holds a weak reference and its own copy of the hook: it does not keep a closed
        // document's controller alive, and `hooks` may be gone when it runs.
        std::weak_ptr<QVLayerController> weak = controller;
        QVLayersMainQueue().async([weak, show] {
            if (const auto c = weak.lock()) show(c->cropDescription());
        });
    }
    if (hooks.resetGradientView) hooks.resetGradientView();
    const std::vector<QVLayer::Ref> layers = controller->layers();
    // Walks a copy of the list, as removal changes the controller's own. With three layers it
    // removes indices 2 and 1, then stops at 1 > 1; with one or none it removes nothing.
    for (std::size_t i = layers.size(); i-- > 1;) controller->removeLayer(layers[i]);
    if (!controller->layers().empty()) {
        const QVLayer::Ref first = controller->layers().front();
        // Activated after the removals, because the layer active before may have been among those
        // removed.
        QVLayerCoordinator::activateLayer(first);
        if (const QVMask::Ref mask = first->mask()) mask->fillMask();
    }
    if (hooks.navigate) hooks.navigate();
    // Undoing the revert restores the crop under this title (the message stays after the undo).
    const auto restoreTitle = hooks.setOverriddenProgressMessage;
    const std::string processing = QVLocalizedString("Processing...");
    // Registered after the other changes and before the group closes, so an undo running newest
    // first sets the title before it restores the crop. The strings and the hook are captured by
    // value because the action outlives this call.
    undo.registerUndo([restoreTitle, processing] {
        if (restoreTitle) restoreTitle(processing);
    });
    undo.endUndoGrouping();
    setMessage(std::nullopt);
}

}  // namespace QVMainWindowCommands
