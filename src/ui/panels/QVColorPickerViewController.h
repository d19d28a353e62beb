#pragma once
// The colour picker popover of a colour parameter's slider cell: the hue and saturation wheel and
// a swatch of the picked colour. Every picked colour (and the starting one) is shown in the
// swatch and handed to `selectedColorCallback`.

#include <QColor>
#include <functional>

#include "ui/services/QVPopoverViewController.h"

class QVBackgroundView;
class QVRoundColorPicker;

class QVColorPickerViewController : public QVPopoverViewController {
    Q_OBJECT

public:
    explicit QVColorPickerViewController(QObject* owner = nullptr, qv::MainQueue* queue = nullptr);

    void setSelectedColor(const QColor& colour);
    const QColor& selectedColor() const { return selectedColor_; }
    void setSelectedColorCallback(std::function<void(const QColor&)> callback) { callback_ = std::move(callback); }

    QVRoundColorPicker* roundColorPicker() const { return wheel_; }
    QVBackgroundView* selectedColorView() const { return swatch_; }

private:
    QColor selectedColor_;
    std::function<void(const QColor&)> callback_;
    QVRoundColorPicker* wheel_;
    QVBackgroundView* swatch_;
};
