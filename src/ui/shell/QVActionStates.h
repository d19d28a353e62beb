#pragma once
// The action states of the editing area and what each of them shows around the canvas.
//
//   navigate   look, zoom and pan; the EXIF bar is up
//   brush      paint the active layer's mask
//   erase      erase the active layer's mask
//   gradient   place the gradient mask tool (special)
//   crop       edit the crop in the crop bar (special)
//
// The special states have no undo or redo and disable the general controls. Everything that
// depends only on a state is a pure function here, so it can be read (and tested) as a table;
// `QVActionStateMachine` runs the switching rules over the window through `Host`, which the
// main window implements.

#include <cstdint>

#include "ui/canvas/QVEditingModes.h"

bool QVIsValidActionState(QVActionState state);
// Exactly gradient and crop.
bool QVIsActionStateSpecial(QVActionState state);

// What the window looks like in a state, with the remembered values already filled in.
struct QVActionStateConfiguration {
    bool exifBarVisible = false;
    bool brushBarVisible = false;
    bool cropBarVisible = false;
    bool eraseMask = false;
    bool gradientMode = false;
    // Quick and detailed compare, the layers button and panel controls, share, undo and redo,
    // the navigator button and the apply/cancel and preview buttons.
    bool generalControlsEnabled = false;
    // The side panel's adjusters and styles, and its histogram controls.
    bool adjustersEnabled = false;
    bool layerControlsExpanded = false;
    bool navigatorVisible = false;
    bool showMask = false;

    bool operator==(const QVActionStateConfiguration&) const = default;
};

// What a state keeps from before it was entered.
struct QVActionStateMemory {
    bool layerControlsWereExpanded = false;  // the layers panel when a special state was entered
    bool zoomPreviewWasVisible = false;      // the navigator when a special state was entered
    bool showMaskEnabled = false;            // the mask overlay now
};

// The row of the configuration table for `state`; an unknown state is configured as navigate.
QVActionStateConfiguration QVConfigurationForActionState(QVActionState state, const QVActionStateMemory& memory);

// The tool buttons that show a state: erase shares the brush button; the gradient button is
// the caller's (it follows the gradient tool itself).
struct QVToolButtons {
    bool move = false;
    bool draw = false;
    bool crop = false;
    bool operator==(const QVToolButtons&) const = default;
};
QVToolButtons QVToolButtonsForActionState(QVActionState state);

// Undo (or redo) is offered only when the history has a step and no special state is on.
bool QVUndoRedoEnabled(bool historyHasStep, QVActionState state);

// Detailed compare when a state is entered: navigate follows the compare button again, crop
// keeps it as it is, the mask tools switch it off.
enum class QVDetailedCompareOnEntry { FollowButton, Keep, Off };
QVDetailedCompareOnEntry QVDetailedCompareOnEntering(QVActionState state);

// The state to come back to after leaving `current`: never a special one.
QVActionState QVPreviousActionStateLeaving(QVActionState current);

class QVActionStateMachine {
public:
    // The window around the canvas, as the state machine drives it. Every call is made on the
    // main thread; a view that does not exist (yet) is simply left alone by the implementation.
    struct Host {
        virtual ~Host() = default;
        virtual QVActionState actionState() const = 0;  // held by the canvas
        virtual void setCanvasActionState(QVActionState state) = 0;

        virtual void discardGradient() = 0;  // of the active layer's mask
        virtual void hideBrushContextController() = 0;
        virtual void resetCenterPickCallback() = 0;
        virtual void dismissAllBrushPopups() = 0;
        // Crop: the crop bar and the canvas each get their own copy of the applied crop.
        virtual void beginCropEditing() = 0;

        virtual bool isZoomPreviewVisible() const = 0;
        virtual void setZoomPreviewVisible(bool visible) = 0;
        virtual bool layerControlsExpanded() const = 0;
        virtual void setLayerControlsExpanded(bool expanded) = 0;
        virtual bool isShowMaskEnabled() const = 0;
        virtual void setShowMaskEnabled(bool enabled) = 0;

        virtual void setToolButtons(const QVToolButtons& buttons) = 0;
        virtual void setGeneralControlButtonsEnabled(bool enabled) = 0;
        virtual void setGradientModeEnabled(bool enabled) = 0;
        virtual void setEraseMaskEnabled(bool enabled) = 0;
        virtual void setExifViewVisible(bool visible) = 0;
        virtual void setBrushViewVisible(bool visible) = 0;
        virtual void setCropBarVisible(bool visible) = 0;
        virtual void setQuickCompareEnabled(bool enabled) = 0;
        virtual void setDetailedCompareEnabled(bool enabled) = 0;
        virtual void setLayerControlsEnabled(bool enabled) = 0;
        virtual void setAdjustersEnabled(bool enabled) = 0;
        virtual void setHistogramControlsEnabled(bool enabled) = 0;
        virtual void updateModeSelectView() = 0;

        virtual bool detailedComparePushed() const = 0;
        virtual void setDetailedCompareActive(bool active) = 0;

        virtual bool canUndo() const = 0;
        virtual bool canRedo() const = 0;
        virtual void setUndoRedoEnabled(bool undo, bool redo) = 0;

        // "QVOverlayChangedNotification" (object: the window controller).
        virtual void postOverlayChanged() = 0;
    };

    explicit QVActionStateMachine(Host& host) : host_(host) {}

    QVActionState actionState() const { return host_.actionState(); }
    QVActionState previousActionState() const { return previousActionState_; }
    void setPreviousActionState(QVActionState state) { previousActionState_ = QVPreviousActionStateLeaving(state); }
    bool specialModeActive() const { return QVIsActionStateSpecial(host_.actionState()); }
    bool layerControlsWereExpanded() const { return memory_.layerControlsWereExpanded; }
    void setLayerControlsWereExpanded(bool v) { memory_.layerControlsWereExpanded = v; }
    bool zoomPreviewWasVisible() const { return memory_.zoomPreviewWasVisible; }
    void setZoomPreviewWasVisible(bool v) { memory_.zoomPreviewWasVisible = v; }

    // Switches to `state`. Asking for the current state (or an unknown one) does nothing at all.
    void toggleActionState(QVActionState state);
    // Makes the window show `state` without switching (window set-up).
    void configureForActionState(QVActionState state);
    // Undo and redo buttons from the history and the state.
    void validateUndoRedo();

    // A tool button was clicked; `pushedAfterClick` is its state now. Clicking the active tool
    // keeps it pushed and changes nothing. Answers whether the button must be pushed again.
    bool toolButtonClicked(bool pushedAfterClick, QVActionState state);
    // The crop button (or the crop command, which first flips the button) now reads `pushed`.
    // Answers whether the button must be pushed again.
    bool cropButtonChanged(bool pushed);
    // Detailed compare wished on or off from the button or the View menu.
    void toggleDetailedCompare(bool wish);
    // Leaves a tool (crop or gradient applied or cancelled).
    void returnToPreviousActionState() { toggleActionState(previousActionState_); }

private:
    Host& host_;
    QVActionState previousActionState_ = QVActionState::Navigate;
    QVActionStateMemory memory_;
};
