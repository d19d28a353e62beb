#pragma once
// The layer and mask commands, each once: its id and when each of the three places that offer it
// allows it (the main menu's Layers menu, the layers panel's menu, the brush bar). The places
// differ on purpose: the panel acts on the layer of its row and has no menu at all while its
// controls are off (cropping, the gradient); the bar offers only the mask commands and acts on
// the active layer's mask; the main menu acts on the active layer and refuses most commands while
// cropping or with the gradient. The main menu's command table names which of its commands these are.

enum class QVLayerCommand {
    InvertMask,
    ClearMask,
    FillMask,
    LuminosityMask,
    CopyMask,
    PasteMask,
    CopySettings,
    PasteSettings,
    DuplicateLayer,
};

enum class QVCommandPlace { MainMenu, LayersPanel, BrushBar };

// What the rules read.
struct QVLayerCommandState {
    bool cropping = false;
    bool gradient = false;              // the gradient tool of the brush bar
    bool firstLayer = true;             // the layer acted on is the base layer (or there is none)
    bool canAddLayer = false;           // the stack has room for another layer
    bool canPasteMask = false;          // a copied mask waits
    bool canPasteSettings = false;      // copied settings wait
    bool panelControlsEnabled = true;   // the layers panel's controls are on
};

bool QVLayerCommandAllowed(QVLayerCommand command, QVCommandPlace place, const QVLayerCommandState& state);

