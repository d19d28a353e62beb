/*
 * Builds the popover's wheel and swatch and passes each colour picked on the wheel to the swatch,
 * the stored selection and the owner's callback, in that order.
 */
#include "ui/panels/QVColorPickerViewController.h"

#include <QPointer>

#include "ui/controls/QVBackgroundView.h"
#include "ui/panels/QVRoundColorPicker.h"

namespace {
// The heights add up to 186: margin 10, wheel 140, gap 8, swatch 18, margin 10.
QWidget* makeContent() {
    auto* content = new QWidget;
    content->setFixedSize(160, 186);
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    content->setPalette(palette);
    auto* wheel = new QVRoundColorPicker(content);
    wheel->setGeometry(10, 10, 140, 140);
    auto* swatch = new QVBackgroundView(content);
    swatch->setGeometry(10, 158, 140, 18);
    return content;
}
}  // namespace

QVColorPickerViewController::QVColorPickerViewController(QObject* owner, qv::MainQueue* queue)
    : QVPopoverViewController(makeContent(), queue) {
    // The content is made in the base class initialiser, before the members exist, so its children
    // are looked up afterwards.
    wheel_ = window()->findChild<QVRoundColorPicker*>();
    swatch_ = window()->findChild<QVBackgroundView*>();
    if (owner) setParent(owner);
    QPointer<QVColorPickerViewController> self(this);
    wheel_->setColorSelectedCallback([self](const QColor& colour) {
        if (!self) return;
        self->swatch_->setBackgroundColor(colour);
        self->setSelectedColor(colour);
        if (self->callback_) self->callback_(colour);
    });
}

// Converted to RGB first, since QColor's equality also compares the colour model. The colour is
// stored before the wheel is told, so the same colour reported back stops at the check.
void QVColorPickerViewController::setSelectedColor(const QColor& given) {
    const QColor colour = given.toRgb();
    if (colour == selectedColor_ && selectedColor_.isValid()) return;
    selectedColor_ = colour;
    wheel_->setSelectedColor(colour);
}
