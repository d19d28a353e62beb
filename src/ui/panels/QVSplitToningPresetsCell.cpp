/*
 * Sets the button metrics inherited from the base row and paints each preset as a swatch split
 * between its first and last gradient colours.
 */
#include "ui/panels/QVSplitToningPresetsCell.h"

#include <QPainter>

#include "ui/panels/QVPanelsSupport.h"

QVSplitToningPresetsCell::QVSplitToningPresetsCell(QWidget* parent) : QVColorFilterPresetsCell(parent) {
    colorFilterPresetButtonWidth = 34;
    colorFilterPresetButtonHeight = 24;
    colorButtonsLeftMargin = 4;
    colorButtonsTopMargin = 0;
    colorButtonsDistanceBetweenButtons = 1;
}

// At 34 by 24 the outer two pixels are orange when pushed and otherwise transparent, then comes a
// black frame one pixel wide. Each half is (34 - 6) / 2 = 14 wide, at columns 3 to 16 and 17 to
// 30.
QImage QVSplitToningPresetsCell::imageForPreset(const QVColorFilterPreset& preset, bool pushed) const {
    const int w = static_cast<int>(colorFilterPresetButtonWidth), h = static_cast<int>(colorFilterPresetButtonHeight);
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (pushed) p.fillRect(QRect(0, 0, w, h), QColor(252, 114, 3));
    p.fillRect(QRect(2, 2, w - 4, h - 4), Qt::black);
    const auto* split = dynamic_cast<const QVSplitToningPreset*>(&preset);
    // A preset of another type, or one without colours, stays a plain black plate; front() and
    // back() need at least one colour.
    if (!split || split->gradientColors().empty()) return image;
    const int half = (w - 6) / 2;
    p.fillRect(QRect(3, 3, half, h - 6), QVQColorOf(split->gradientColors().front()));
    p.fillRect(QRect(3 + half, 3, half, h - 6), QVQColorOf(split->gradientColors().back()));
    return image;
}
