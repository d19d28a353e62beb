#pragma once
// The cell of the "Layer" group's custom parameter: the layer's blend mode (the eight offered
// modes), its source (the layers below, a bracket frame of the merged image, or a texture the
// user picks) and, with a texture, how the texture is mapped. Every change goes to the layer
// with undo, one step per choice. The cell is disabled for the bottom layer.
//
// Menus carry their tag in each item's data; check marks are set when a menu is about to show
// (`validateMenuItem`).

#include <QPointer>
#include <memory>

#include "layers/QVLayer.h"
#include "ui/panels/QVCellView.h"
#include "ui/panels/QVCustomCell.h"

class QAction;
class QLabel;
#include <QMenu>
class QVPopUpButton;
class QVSPopUpButton;

class QVLayerPropertiesCellView : public QVCellView, public QVLayerCell, public QVEnvironmentCell {
    Q_OBJECT

public:
    static constexpr const char* kClassName = "QVLayerPropertiesCellView";
    static constexpr int kCellHeight = 92;

    explicit QVLayerPropertiesCellView(QWidget* parent = nullptr);
    ~QVLayerPropertiesCellView() override;
    static QVLayerPropertiesCellView* cell() { return new QVLayerPropertiesCellView; }

    void setCurrentLayer(const std::shared_ptr<QVLayer>& layer) override;
    const std::shared_ptr<QVLayer>& currentLayer() const { return layer_; }
    void setPanelsEnvironment(const QVPanelsEnvironment* environment) override { environment_ = environment; }

    // The base's enabled state, and the layer is not the bottom layer of its stack.
    bool isLayerEditable() const;
    void validateUI();
    // Check marks by action; every item stays enabled.
    bool validateMenuItem(QAction* item);
    QString titleForSourceWithTag(std::int64_t tag) const;

    // The actions of the menus (the argument is the chosen item).
    void selectBlendMode(QAction* item);
    void sourceChanged(QAction* item, bool wasChecked);
    void selectTextureScaleMode(QAction* item);
    void selectTexture(QAction* item);
    // 0: the merged image, anything else: the layers below.
    void setUseOriginalSource(int tag);

    QVPopUpButton* blendModeButton() const { return blendModeButton_; }
    QVPopUpButton* useOriginalSourceButton() const { return sourceButton_; }
    QVSPopUpButton* textureMappingButton() const { return mappingButton_; }
    QLabel* blendModeLabel() const { return blendLabel_; }
    QLabel* useOriginalSourceLabel() const { return sourceLabel_; }
    QLabel* textureMappingLabel() const { return mappingLabel_; }
    QMenu* blendModeMenu() const { return blendMenu_; }
    QMenu* sourceMenu() const { return sourceMenu_; }
    QMenu* textureMappingMenu() const { return mappingMenu_; }

protected:
    void cellEnabledDidChange() override { validateUI(); }

private:
    void setupBlendModeButton();
    void setupOriginalSourceButton();
    void setupTextureMappingButton();
    void startKVOforLayer();
    void stopKVOforLayer();
    void validateMenu(QMenu* menu);

    std::shared_ptr<QVLayer> layer_;
    const QVPanelsEnvironment* environment_ = nullptr;
    QVPopUpButton* blendModeButton_;
    QVPopUpButton* sourceButton_;
    QVSPopUpButton* mappingButton_;
    QLabel *blendLabel_, *sourceLabel_, *mappingLabel_;
    QPointer<QMenu> blendMenu_, sourceMenu_, mappingMenu_;
    std::vector<QVObserverToken> tokens_;
    qv::ScopedObserver textureObserver_;
};
