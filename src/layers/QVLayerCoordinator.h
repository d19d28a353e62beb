#pragma once
// QVLayerCoordinator: the one place that knows which layer of the open document the user works
// on, which preset each layer carries, and what was copied with the copy-settings and copy-mask
// commands. One shared instance; main thread. Presets of layers are not archived.

#include <memory>
#include <mutex>

#include <map>
#include <optional>
#include <vector>

#include "layers/QVLayer.h"
#include "presets/QVPreset.h"

class QVLayerController;

extern const char* const QVActiveLayerDidChangeNotification;   // object nil; "current_layer", "prev_layer"
extern const char* const QVActivePresetDidChangeNotification;  // object nil

class QVLayerCoordinator {
public:
    static QVLayerCoordinator& sharedCoordinator();

    static void activateLayer(const QVLayer::Ref& layer) { sharedCoordinator().setActiveLayer(layer); }
    static QVLayer::Ref activeLayer() { return sharedCoordinator().currentLayer(); }

    // Posts the active-layer notification (user info entries only for non-null layers), then the
    // active-preset one. Nothing when it is already the active layer.
    void setActiveLayer(const QVLayer::Ref& layer);
    QVLayer::Ref currentLayer() const;

    // ---- presets ----
    static void activatePreset(const QVPreset::Ref& preset) { sharedCoordinator().setActivePreset(preset); }
    static QVPreset::Ref activePreset();
    // Asks the preset library; nothing when it does not know the preset.
    static void activatePresetWithName(const std::string& name, const std::string& presetID);
    void setActivePreset(const QVPreset::Ref& preset);
    // Undoable (unless the old preset was deleted from the library); applies the values. True when
    // the layer's preset changed.
    bool setPreset(const QVPreset::Ref& preset, const QVLayer::Ref& layer);
    QVPreset::Ref presetForLayer(const QVLayer::Ref& layer) const;
    // Values only: presettable parameters take the preset's value or their default, every group is
    // switched on. A null preset only recalculates the layer's final value.
    void applyPreset(const QVPreset::Ref& preset, const QVLayer::Ref& layer);
    // Export-only denoise values, without undo; nullptr resets the export-only parameters.
    void activateDenoisePreset(const QVPreset::Ref& preset);
    // Forgets every layer's preset (undoably, through restorePresets).
    void resetAllPresets();
    using LayerPresets = std::map<const QVLayer*, std::pair<std::weak_ptr<QVLayer>, QVPreset::Ref>>;
    void restorePresets(LayerPresets presets);
    void resetActiveParameters();
    // The modified presettable parameters of the active layer's enabled groups, in preset form.
    QVPresetParameterMap preparePresetParameters() const;

    // ---- copy and paste of layer settings; nullptr means the active layer ----
    void copyLayerParametersFromLayer(const QVLayer::Ref& layer);
    void pasteLayerParametersIntoLayer(const QVLayer::Ref& layer);
    bool canPasteParameters() const;

    // Copy and paste of a layer's mask; nullptr means the active layer.
    void copyLayerMaskFromLayer(const QVLayer::Ref& layer);
    void pasteLayerMaskIntoLayer(const QVLayer::Ref& layer);
    bool canPasteMask() const;
    QVMask::Ref copiedLayerMask() const;

    // Fills the layer's mask from the luminance of the layer's source: the merged image, the
    // uncropped full-size render of the stack up to the layer, or a bracket frame. For a source
    // other than the merged image the work runs on a worker and `done` (optional) is called on the
    // main queue afterwards with the outcome; that work shows the modal "Processing..." sheet on
    // `window` meanwhile. False when it cannot start (no mask, no image).
    bool generateLuminanceMaskForLayer(const QVLayer::Ref& layer, const std::shared_ptr<QVLayerController>& controller,
                                       std::function<void(bool)> done = {}, const void* window = nullptr);

    // Forgets the active layer (without notification), the layers' presets and the copied mask;
    // copied layer settings stay.
    void reset();

private:
    mutable std::mutex mutex_;
    QVLayer::Ref activeLayer_;
    QVMask::Ref copiedMask_;
    LayerPresets layerPresets_;
    // Copied settings: a preset, or copies of every parameter (preset form) of every group.
    std::optional<QVPreset::Ref> copiedPreset_;
    std::optional<std::vector<QVParameter::Ref>> copiedParameters_;
};
