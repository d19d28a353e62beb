#pragma once
// The row of swatch buttons of an effect's colour presets: one button per preset of the custom
// parameter's values, drawn with the preset's colour. A click applies the preset's values to the
// effect (one undo step) and drops the layer's preset. The button of every preset whose values
// equal the effect's current values is shown pressed, so the pressed states follow slider moves,
// undo and presets; several presets with equal values are pressed together. A swatch can be
// clicked only while its parameter and the cell are enabled.
//
// The effect's value changes may come from any thread; the matching runs on the main thread's
// next turn.

#include <QImage>
#include <QPointer>
#include <vector>

#include "effects/QVCustomCellParameter.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningPreset.h"
#include "ui/panels/QVCellView.h"

class QVButton;

class QVColorFilterPresetsCell : public QVCellView {
    Q_OBJECT

public:
    static constexpr const char* kClassName = "QVColorFilterPresetsCell";
    static constexpr int kCellHeight = 30;

    explicit QVColorFilterPresetsCell(QWidget* parent = nullptr);
    ~QVColorFilterPresetsCell() override;
    static QVColorFilterPresetsCell* cell() { return new QVColorFilterPresetsCell; }

    void setItem(std::shared_ptr<QVObservable> item) override;
    std::shared_ptr<QVCustomCellParameter> parameter() const { return itemAs<QVCustomCellParameter>(); }

    // Recomputes every preset's `selected` flag; the buttons follow the flags they observe.
    void selectCorrespondingPreset();
    void presetClick(QVButton* button);
    // The swatch of a preset for a button's normal or pressed state.
    virtual QImage imageForPreset(const QVColorFilterPreset& preset, bool pushed) const;

    const std::vector<QPointer<QVButton>>& buttons() const { return buttons_; }
    std::vector<std::shared_ptr<QVColorFilterPreset>> presets() const;

    double colorFilterPresetButtonWidth = 31;
    double colorFilterPresetButtonHeight = 24;
    double colorButtonsLeftMargin = 35;
    double colorButtonsTopMargin = 0;
    double colorButtonsDistanceBetweenButtons = 8;

protected:
    void cellEnabledDidChange() override { validateButtons(); }
    // The frame of button i (top-down coordinates).
    QRect buttonFrame(int i) const;

private:
    void buildButtons();
    void removeButtons();
    void startKVOOfItem();
    void stopKVOOfItem();
    void validateButtons();
    void scheduleMatching();
    void subscribePresets();
    void unsubscribePresets();

    std::vector<QPointer<QVButton>> buttons_;
    std::vector<std::pair<std::weak_ptr<QVObservable>, QVObserverToken>> tokens_;
    std::vector<std::pair<std::weak_ptr<QVColorFilterPreset>, QVObserverToken>> presetTokens_;
    std::vector<const qv::Archivable*> shownValues_;
};
