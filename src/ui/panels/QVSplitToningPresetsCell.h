#pragma once
// The swatch row of the colour toning effect: two-colour swatches, the highlights' colour on the
// left half and the shadows' on the right, set closer together.

#include "ui/panels/QVColorFilterPresetsCell.h"

class QVSplitToningPresetsCell : public QVColorFilterPresetsCell {
    Q_OBJECT

public:
    static constexpr const char* kClassName = "QVSplitToningPresetsCell";
    explicit QVSplitToningPresetsCell(QWidget* parent = nullptr);
    static QVSplitToningPresetsCell* cell() { return new QVSplitToningPresetsCell; }

    QImage imageForPreset(const QVColorFilterPreset& preset, bool pushed) const override;
};
