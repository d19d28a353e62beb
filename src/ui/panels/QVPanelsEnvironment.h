#pragma once
// What the panels need of the window around them. The main window fills these hooks when it
// puts the adjustment and layers panels into its side containers; the panels never reach for
// the main window themselves. Every hook is optional: an empty one behaves as "no main window"
// (no tool active, no pick under way, the active layer's own controller, the shared library).
//
// The main window also posts "QVOverlayChangedNotification" (object: itself) on the default
// notification centre whenever its canvas tool changes; cells that depend on `isOverlayActive`
// re-read it then.

#include <functional>
#include <memory>
#include <string>

class QWidget;
class QVLayer;
class QVLayerController;
class QVPresetManager;

inline constexpr const char* QVOverlayChangedNotification = "QVOverlayChangedNotification";

struct QVPanelsEnvironment {
    // The current document's layer controller; empty: the active layer's own controller.
    std::function<std::shared_ptr<QVLayerController>()> layerController;
    // The preset library; empty: the shared one.
    std::function<QVPresetManager*()> presetManager;

    // Canvas tools of the main window: crop, the gradient mask tool, and the gradient tool's
    // overlay button pushed.
    std::function<bool()> isCropMode;
    std::function<bool()> isGradientMode;
    std::function<bool()> isOverlayActive;

    // The centre pick of the vignette and zoom-blur cells. With a callback: arms a one-shot click
    // on the canvas and calls back once with the point as fractions of the uncropped image, x
    // from its left edge and y from its bottom edge (what the effects read). With an empty
    // callback: ends the pick. `isCenterPickUnderWay` tells whether a callback is kept.
    using CenterPick = std::function<void(double x, double y)>;
    std::function<void(CenterPick)> pickCenter;
    std::function<bool()> isCenterPickUnderWay;

    // The brush tool's mask overlay switch; empty: the layer controller's `showMask` is flipped.
    std::function<void()> toggleShowMask;

    // The preset name panel: a sheet on `window` with a title, the initial text and the OK
    // button's title; `done(cancelled, name)` is called once.
    using NamePanelDone = std::function<void(bool cancelled, const std::string& name)>;
    std::function<void(QWidget* window, const std::string& title, const std::string& text,
                       const std::string& okButtonTitle, NamePanelDone done)>
        runPresetNamePanel;
};
