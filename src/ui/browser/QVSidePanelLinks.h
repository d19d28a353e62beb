#pragma once
// Links the side panel to the child panels that exist: each child's widget goes into its area,
// and the panel's switches (single-view mode, the colour temperature group, the create-preset and
// reset buttons, the layers panel's and the histogram's switches, the document's layer
// controller) reach it; the layers panel's height changes stack the areas again. The side panel itself knows none of
// their classes; the main window calls these once it has made the children. A link holds its
// child weakly: once the child is gone the switches do nothing again.
//
class QVAdjustController;
class QVHistogramViewController;
class QVLayersViewController;
class QVPresetManager;
class QVPresetsAdjustController;

// Also gives the adjustment panel the preset name sheet for "Create New Preset" when its
// environment has none (`library` decides which names are free; the shared one when null).
void QVLinkAdjustmentPanel(QVPresetsAdjustController& panel, QVAdjustController& adjustments,
                           QVPresetManager* library = nullptr);
void QVLinkHistogram(QVPresetsAdjustController& panel, QVHistogramViewController& histogram);
void QVLinkLayersPanel(QVPresetsAdjustController& panel, QVLayersViewController& layers);
